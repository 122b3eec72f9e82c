#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Per-message counters and nonces are unsigned little-endian integers
// (byte 0 least significant) that wrap at their width.
inline void incrementLe(unsigned char* counter, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (++counter[i] != 0) break;
}

// out = base + n, both length bytes wide.
inline void addLe(unsigned char* out, const unsigned char* base, size_t length, uint64_t n) {
  unsigned carry = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned sum = base[i] + unsigned(n & 0xff) + carry;
    out[i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
    n >>= 8;
  }
}

}  // namespace crypto
