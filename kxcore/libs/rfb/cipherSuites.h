#pragma once

#include <cstdint>

#include "plat/String.h"

// The cipher-suite ids of generations 5 and 6 and what their bits say.
// Bits 0-2 the record class (1 no record encryption, 2 AES-GCM-128 with
// SHA-256, 3 AES-GCM-256 with SHA-512, 4 AES-GCM-128 that may fall to
// NULL-HMAC-SHA1 after authentication), bits 8-9 the key exchange, bit 10
// a pre-shared key, bit 11 Curve448.

namespace rfb {

// The suite's name; "[unknown cipherSuite 0x%04x]" for an id not known.
plat::String cipherSuiteName(uint32_t suite);
// The algorithms of the suite; the same unknown text for an id not known.
plat::String cipherSuiteAlgorithms(uint32_t suite);
// The first suite whose name equals name ignoring ASCII case; 0 for none
// (and for a null or empty name).
uint32_t cipherSuiteNum(const char* name);

// 128 for record class 2, 256 for class 3, else 0: classes 1 and 4 count as
// unencrypted.
int cipherSuiteKeyBits(uint32_t suite);
// The AES key size of the first protection level: 256 for class 3, 128 for
// classes 2 and 4, else 0.
int cipherSuiteRecordKeyBits(uint32_t suite);
// The hash of the key schedule: 512 for class 3, else 256.
int cipherSuiteHashBits(uint32_t suite);
bool cipherSuiteUsesPsk(uint32_t suite);
bool cipherSuiteUsesCurve448(uint32_t suite);
// The localised level text ("128-bit AES encryption", "256-bit AES
// encryption", "no encryption").
const char* cipherSuiteLevelText(uint32_t suite);
// The record algorithm of one direction at a protection level, for logs:
// "[unknown]" for an unknown class, "[invalid]" for a level the class has
// not.
plat::String cipherSuiteRecordAlgorithm(uint32_t suite, unsigned level);

}  // namespace rfb
