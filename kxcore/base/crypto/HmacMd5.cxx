/*
 * Computes HMAC-MD5 with one Md5 object that serves the key, the inner and the outer pass in turn.
 * The constructor turns the key into two pads and primes the inner hash, so update may follow
 * directly.
 */
#include "crypto/HmacMd5.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/impl/Check.h"

namespace crypto {

HmacMd5::HmacMd5(const void* key, size_t keyLength) {
  unsigned char k[64] = {};
  if (keyLength > sizeof(k)) {
    md5_.update(keyLength, key);
    // The 16-byte digest replaces the long key; the other 48 bytes of k remain zero.
    md5_.final(k, sizeof(k));
  } else if (keyLength) {
    memcpy(k, key, keyLength);
  }
  for (size_t i = 0; i < sizeof(k); i++) {
    innerPad_[i] = k[i] ^ 0x36;
    outerPad_[i] = k[i] ^ 0x5c;
  }
  mbedtls_platform_zeroize(k, sizeof(k));
  reset();
}

HmacMd5::~HmacMd5() {
  mbedtls_platform_zeroize(innerPad_, sizeof(innerPad_));
  mbedtls_platform_zeroize(outerPad_, sizeof(outerPad_));
}

void HmacMd5::reset() {
  md5_.reset();
  md5_.update(sizeof(innerPad_), innerPad_);
}

void HmacMd5::update(const void* data, size_t length) {
  md5_.update(length, data);
}

void HmacMd5::finish(void* out, size_t outLength) {
  PLAT_ASSERT(outLength >= 16);
  unsigned char inner[16];
  md5_.final(inner, sizeof(inner));
  md5_.reset();
  md5_.update(sizeof(outerPad_), outerPad_);
  md5_.update(sizeof(inner), inner);
  // This leaves the outer hash finished, so the next message needs reset to feed the inner pad
  // again.
  md5_.final(out, outLength);
  mbedtls_platform_zeroize(inner, sizeof(inner));
}

}  // namespace crypto
