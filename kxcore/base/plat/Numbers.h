#pragma once

#include <climits>
#include <cstdint>

#include "plat/Exception.h"

// Integer parsing with the C library's strtol family: leading white space and
// a sign are accepted and, with base 0, the prefixes 0x and 0. errno is left
// as it was. The cursor forms read at *cursor, move it behind the digits and
// never raise; on failure the out value is 0.

namespace plat {

// A number that does not parse.
class BadNum : public Exception {
 public:
  explicit BadNum(const char* message = "Failed to parse integer") noexcept;
};

// Fails when no digit was read or the value is outside the signed 32-bit range.
bool parseInt(int& out, const char*& cursor, int base = 10);
// The same, raising BadNum "Failed to parse integer".
int parseIntOrThrow(const char*& cursor, int base = 10);
// The whole text must be a number within [minimum, maximum]; otherwise
// BadNum with message, or "Failed to parse integer" when it is null.
int parseIntChecked(const char* text, int base = 10, const char* message = nullptr,
                    int minimum = INT_MIN, int maximum = INT_MAX);

// Unsigned 32-bit forms. A '-' anywhere in the number is refused, never
// wrapped, and so is a value above 0xFFFFFFFF.
bool parseUInt(unsigned& out, const char*& cursor, int base = 10);
unsigned parseUIntOrThrow(const char*& cursor, int base = 10);
unsigned parseUIntChecked(const char* text, int base = 10, const char* message = nullptr,
                          unsigned minimum = 0, unsigned maximum = UINT_MAX);

// Signed 64-bit forms; BadNum "Failed to parse S64 integer". The checked form
// requires the whole text.
bool parseS64(int64_t& out, const char*& cursor, int base = 10);
int64_t parseS64OrThrow(const char*& cursor, int base = 10);
int64_t parseS64Checked(const char* text, int base = 10);

// Unsigned 64-bit forms, refusing '-'; BadNum "Failed to parse U64 integer".
bool parseU64(uint64_t& out, const char*& cursor, int base = 10);
uint64_t parseU64OrThrow(const char*& cursor, int base = 10);
uint64_t parseU64Checked(const char* text, int base = 10);

}  // namespace plat
