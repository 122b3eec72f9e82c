#pragma once

#include "plat/MBuf.h"
#include "plat/String.h"

namespace crypto {

class RsaPublicKey;

// Identity of an RSA public key: SHA-1 of its fixed public form, with a text
// people can compare: the first 8 digest bytes as hex pairs joined by "-"
// (23 characters, e.g. "0a-1b-2c-3d-4e-5f-60-71").
class RsaKeyHash {
 public:
  // Hashes length bytes.
  RsaKeyHash(int length, const void* bytes);
  // Hashes the key's fixed public form (u32 bits, N, E).
  explicit RsaKeyHash(const RsaPublicKey& publicKey);

  // 20 bytes.
  const plat::MBuf<unsigned char>& digest() const { return digest_; }
  const char* text() const { return text_.str(); }

 private:
  void hash(int length, const void* bytes);

  plat::MBuf<unsigned char> digest_;
  plat::String text_;
};

}  // namespace crypto
