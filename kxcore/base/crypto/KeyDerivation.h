#pragma once

#include <cstddef>

#include "plat/MBuf.h"

namespace crypto {

// HKDF (RFC 5869) over HMAC-SHA of digestBits; any input may be empty.
// Returns outLength bytes, marked secure.
plat::MBuf<unsigned char> hkdf(int digestBits, int outLength, const void* salt, size_t saltLength,
                               const void* inputKey, size_t inputKeyLength, const void* info,
                               size_t infoLength);

struct Pbkdf2Result {
  plat::MBuf<unsigned char> key;   // secure
  plat::MBuf<unsigned char> salt;  // as used
  int rounds = 0;                  // iterations done
};

// PBKDF2 (RFC 8018) with HMAC-SHA of digestBits; rounds at least 1.
Pbkdf2Result pbkdf2(const void* password, size_t passwordLength, const void* salt,
                    size_t saltLength, int rounds, int outLength, int digestBits);

// PBKDF2 with a random salt of saltLength bytes, iterating in batches of
// 10000 rounds until milliseconds have passed (or 10000000 rounds are done).
Pbkdf2Result pbkdf2Timed(const void* password, size_t passwordLength, int outLength, int saltLength,
                         int milliseconds, int digestBits);

}  // namespace crypto
