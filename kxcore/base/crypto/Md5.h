#pragma once

#include <cstddef>

namespace crypto {

// MD5, for HMAC-MD5 of legacy protocols (RADIUS) only.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void reset();
  void update(size_t length, const void* bytes);
  // Writes 16 bytes; bufSize must be at least 16.
  void final(void* output, size_t bufSize);

  static constexpr int kDigestLen = 16;

 private:
  void* ctx_;  // owned mbedtls MD5 context
};

}  // namespace crypto
