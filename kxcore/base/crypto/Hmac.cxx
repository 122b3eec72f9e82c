/*
 * Computes HMAC by running one Sha object twice: over the inner pad and message, then over the
 * outer pad and the inner digest. setKey derives both pads and reset feeds the inner one, so a
 * message is reset, update as often as needed, then finish.
 */
#include "crypto/Hmac.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/impl/Check.h"
#include "crypto/impl/readExactly.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

Hmac::Hmac(int digestBits, const void* key, size_t keyLength) : sha_(digestBits, true) {
  memset(innerPad_, 0x36, sizeof(innerPad_));
  memset(outerPad_, 0x5c, sizeof(outerPad_));
  // Without a key the digest has not absorbed the inner pad yet; a later setKey or reset does
  // that.
  if (key) setKey(key, keyLength);
}

Hmac::~Hmac() {
  mbedtls_platform_zeroize(innerPad_, sizeof(innerPad_));
  mbedtls_platform_zeroize(outerPad_, sizeof(outerPad_));
}

void Hmac::setKey(const void* key, size_t keyLength) {
  unsigned char k[128] = {};
  if (keyLength > size_t(blockLen())) {
    sha_.reset();
    sha_.update(keyLength, key);
    // The bytes of k behind the digest stay zero, which is the padding HMAC requires.
    sha_.final(k, sizeof(k));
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

void Hmac::reset() {
  sha_.reset();
  // The pads hold 128 bytes, but a hash with 64-byte blocks must take in just the first 64.
  sha_.update(blockLen(), innerPad_);
}

void Hmac::update(const void* data, size_t length) {
  sha_.update(length, data);
}

void Hmac::finish(void* out, size_t outLength) {
  PLAT_ASSERT(outLength >= size_t(digestLen()));
  unsigned char inner[64];
  sha_.final(inner, sizeof(inner));
  sha_.reset();
  sha_.update(blockLen(), outerPad_);
  sha_.update(digestLen(), inner);
  sha_.final(out, outLength);
  mbedtls_platform_zeroize(inner, sizeof(inner));
}

void Hmac::serialize(rdr::OutStream& out) const {
  sha_.writeState(out);
  out.writeBytes(innerPad_, sizeof(innerPad_));
  out.writeBytes(outerPad_, sizeof(outerPad_));
}

void Hmac::unserialize(rdr::InStream& in) {
  sha_.readState(in);
  readExactly(in, innerPad_, sizeof(innerPad_));
  readExactly(in, outerPad_, sizeof(outerPad_));
}

}  // namespace crypto
