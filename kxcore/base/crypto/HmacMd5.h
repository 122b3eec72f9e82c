#pragma once

#include <cstddef>

#include "crypto/Md5.h"

namespace crypto {

// HMAC-MD5, for RADIUS only. After finish(), call reset() before the next
// message.
class HmacMd5 {
 public:
  HmacMd5(const void* key, size_t keyLength);
  ~HmacMd5();
  HmacMd5(const HmacMd5&) = delete;
  HmacMd5& operator=(const HmacMd5&) = delete;

  void reset();
  void update(const void* data, size_t length);
  // outLength must be at least 16.
  void finish(void* out, size_t outLength);

 private:
  Md5 md5_;
  unsigned char innerPad_[64];  // wiped on destruction
  unsigned char outerPad_[64];  // wiped on destruction
};

}  // namespace crypto
