#pragma once

#include <mbedtls/platform_util.h>

#include <cstddef>

#include "crypto/Sha.h"

namespace crypto {

// The SHA digest of a message that is about to be signed or verified, in a
// stack area wiped when it goes. The caller has checked shaLen.
struct MessageDigest {
  unsigned char bytes[64];
  int length;

  MessageDigest(int shaLen, int msgLen, const void* msg, bool allowSha1) : length(shaLen / 8) {
    Sha sha(shaLen, allowSha1);
    sha.update(size_t(msgLen > 0 ? msgLen : 0), msg);
    sha.final(bytes, sizeof(bytes));
  }
  ~MessageDigest() { mbedtls_platform_zeroize(bytes, sizeof(bytes)); }
  MessageDigest(const MessageDigest&) = delete;
  MessageDigest& operator=(const MessageDigest&) = delete;
};

}  // namespace crypto
