#pragma once

#include <cstddef>

#include "plat/String.h"

namespace crypto {

// Fixed scratch array for key material, wiped however the scope is left.
template <size_t N>
struct SecretBytes {
  unsigned char bytes[N];
  ~SecretBytes() { plat::secureZero(bytes, N); }
  unsigned char* data() { return bytes; }
  static constexpr size_t size() { return N; }
};

}  // namespace crypto
