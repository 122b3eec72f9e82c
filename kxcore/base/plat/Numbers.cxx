/*
 * Turns C strings into 32-bit and 64-bit integers through strtoCall, the single place that calls
 * the strtol family and handles errno. Each integer type has one plain parser that adds its own
 * range or sign rule. The throwing and checked forms are built on that parser and turn its false
 * into BadNum. The checked forms advance a local cursor and then require it to stand at the
 * terminator.
 */
#include "plat/Numbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

const char kIntMessage[] = "Failed to parse integer";
const char kS64Message[] = "Failed to parse S64 integer";
const char kU64Message[] = "Failed to parse U64 integer";

// Runs one strtol-family call with errno saved around it. Returns false when
// no digit was read (the cursor stays) or on a range error (the cursor moves
// behind the digits).
template <typename V, typename Fn>
bool strtoCall(V& value, const char*& cursor, int base, Fn fn) {
  value = 0;
  if (!cursor) return false;
  int savedErrno = errno;
  // The strtol family sets errno on overflow but does not clear it on success, so an old ERANGE
  // would make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  V v = fn(cursor, &end, base);
  int err = errno;
  errno = savedErrno;
  if (!end || end == cursor) return false;
  // Moved before the range test: "99999999999999999999,5" fails, yet the cursor then stands at the
  // ','.
  cursor = end;
  if (err == ERANGE) return false;
  value = v;
  return true;
}

// strtoul and friends negate a number written with '-'; we refuse it.
bool hasMinus(const char* from, const char* to) {
  // Searches the whole span that was read, since white space may precede the sign: in " -5" the
  // '-' is the second character.
  return std::memchr(from, '-', to - from) != nullptr;
}

bool atEnd(const char* cursor) {
  return cursor && *cursor == '\0';
}

}  // namespace

BadNum::BadNum(const char* message) noexcept : Exception(message ? message : kIntMessage) {}

bool parseInt(int& out, const char*& cursor, int base) {
  out = 0;
  long v;
  if (!strtoCall(v, cursor, base, strtol)) return false;
  // Where long has 64 bits, 2147483648 converts without ERANGE and is refused only here, with the
  // cursor already behind it.
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

int parseIntOrThrow(const char*& cursor, int base) {
  int v;
  if (!parseInt(v, cursor, base)) throw BadNum(kIntMessage);
  return v;
}

int parseIntChecked(const char* text, int base, const char* message, int minimum, int maximum) {
  const char* cursor = text;
  int v;
  // "12ab" parses as 12 but leaves the cursor at 'a', so it raises BadNum. A null text already
  // fails in strtoCall.
  if (!parseInt(v, cursor, base) || !atEnd(cursor) || v < minimum || v > maximum)
    throw BadNum(message ? message : kIntMessage);
  return v;
}

bool parseUInt(unsigned& out, const char*& cursor, int base) {
  out = 0;
  const char* start = cursor;
  unsigned long v;
  if (!strtoCall(v, cursor, base, strtoul)) return false;
  if (hasMinus(start, cursor) || v > 0xFFFFFFFFul) return false;
  out = static_cast<unsigned>(v);
  return true;
}

unsigned parseUIntOrThrow(const char*& cursor, int base) {
  unsigned v;
  if (!parseUInt(v, cursor, base)) throw BadNum(kIntMessage);
  return v;
}

unsigned parseUIntChecked(const char* text, int base, const char* message, unsigned minimum,
                          unsigned maximum) {
  const char* cursor = text;
  unsigned v;
  if (!parseUInt(v, cursor, base) || !atEnd(cursor) || v < minimum || v > maximum)
    throw BadNum(message ? message : kIntMessage);
  return v;
}

bool parseS64(int64_t& out, const char*& cursor, int base) {
  long long v;
  bool ok = strtoCall(v, cursor, base, strtoll);
  out = ok ? v : 0;
  return ok;
}

int64_t parseS64OrThrow(const char*& cursor, int base) {
  int64_t v;
  if (!parseS64(v, cursor, base)) throw BadNum(kS64Message);
  return v;
}

int64_t parseS64Checked(const char* text, int base) {
  const char* cursor = text;
  int64_t v;
  if (!parseS64(v, cursor, base) || !atEnd(cursor)) throw BadNum(kS64Message);
  return v;
}

bool parseU64(uint64_t& out, const char*& cursor, int base) {
  out = 0;
  const char* start = cursor;
  unsigned long long v;
  if (!strtoCall(v, cursor, base, strtoull)) return false;
  // strtoull turns "-1" into 18446744073709551615 without reporting ERANGE, so only the text
  // itself reveals the sign.
  if (hasMinus(start, cursor)) return false;
  out = v;
  return true;
}

uint64_t parseU64OrThrow(const char*& cursor, int base) {
  uint64_t v;
  if (!parseU64(v, cursor, base)) throw BadNum(kU64Message);
  return v;
}

uint64_t parseU64Checked(const char* text, int base) {
  const char* cursor = text;
  uint64_t v;
  if (!parseU64(v, cursor, base) || !atEnd(cursor)) throw BadNum(kU64Message);
  return v;
}

}  // namespace plat
