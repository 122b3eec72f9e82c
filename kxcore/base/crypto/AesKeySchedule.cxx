/*
 * Keeps an AES key in two forms: the expanded schedule that encryptBlock() runs on and the raw
 * bytes that serialize() writes. setKey() and clear() change both, and unserialize() goes through
 * these two, so the schedule is rebuilt from the stored key. A nonzero keyLength marks a key as
 * present, which encryptBlock() requires.
 */
#include "crypto/AesKeySchedule.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/impl/SecretBytes.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

struct AesKeySchedule::Impl {
  mbedtls_aes_context aes;
  unsigned char key[32];
  int keyLength = 0;
};

AesKeySchedule::AesKeySchedule() : impl_(new Impl) {
  mbedtls_aes_init(&impl_->aes);
}

AesKeySchedule::~AesKeySchedule() {
  mbedtls_aes_free(&impl_->aes);  // zeroizes the schedule
  mbedtls_platform_zeroize(impl_, sizeof(*impl_));
  delete impl_;
}

void AesKeySchedule::setKey(const unsigned char* key, int keyLength) {
  PLAT_ASSERT(keyLength == 16 || keyLength == 32);
  int ret = mbedtls_aes_setkey_enc(&impl_->aes, key, 8 * keyLength);
  // Thrown before the key bytes and length are recorded, so a first key that fails leaves hasKey()
  // false.
  if (ret != 0) throw MbedTlsException("mbedtls_aes_setkey_enc", ret);
  memcpy(impl_->key, key, keyLength);
  impl_->keyLength = keyLength;
}

void AesKeySchedule::clear() {
  mbedtls_aes_free(&impl_->aes);
  // The freed context is set up again so that a later setKey() can use it.
  mbedtls_aes_init(&impl_->aes);
  mbedtls_platform_zeroize(impl_->key, sizeof(impl_->key));
  impl_->keyLength = 0;
}

bool AesKeySchedule::hasKey() const {
  return impl_->keyLength != 0;
}
int AesKeySchedule::keyLength() const {
  return impl_->keyLength;
}

void AesKeySchedule::encryptBlock(const unsigned char in[16], unsigned char out[16]) const {
  PLAT_ASSERT(impl_->keyLength != 0);
  // Cannot fail with a key set.
  mbedtls_aes_crypt_ecb(&impl_->aes, MBEDTLS_AES_ENCRYPT, in, out);
}

void AesKeySchedule::serialize(rdr::OutStream& out) const {
  out.writeU8(uint8_t(impl_->keyLength));
  out.writeBytes(impl_->key, impl_->keyLength);
}

void AesKeySchedule::unserialize(rdr::InStream& in) {
  int keyLength = in.readU8();
  // Checked before the read, since the length comes from the stream and the buffer below holds 32
  // bytes.
  if (keyLength != 0 && keyLength != 16 && keyLength != 32)
    throw plat::Exception("Bad AES key length in cipher state");
  if (keyLength == 0) {
    clear();
    return;
  }
  SecretBytes<32> key;
  readExactly(in, key.data(), keyLength);
  setKey(key.data(), keyLength);
}

}  // namespace crypto
