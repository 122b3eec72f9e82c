/*
 * Wraps the mbedTLS GCM context for one AES key, either for a whole message at once or step by
 * step with start, update and finish. A key must be set first, and the steps of a message share
 * the context, so messages cannot be interleaved on one object. The state can also be written out
 * in the middle of a message and loaded into another object, which then carries on from the same
 * point.
 */
#include "crypto/AesGcm.h"

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/MbedTlsException.h"
#include "crypto/impl/SecretBytes.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

// A keyLength of 0 means no key; otherwise the first keyLength bytes of key are valid.
struct AesGcm::Impl {
  mbedtls_gcm_context gcm;
  unsigned char key[32];  // kept for the state record
  int keyLength = 0;
};

AesGcm::AesGcm() : impl_(new Impl) {
  mbedtls_gcm_init(&impl_->gcm);
}

AesGcm::~AesGcm() {
  mbedtls_gcm_free(&impl_->gcm);  // zeroizes the context
  mbedtls_platform_zeroize(impl_, sizeof(*impl_));
  delete impl_;
}

void AesGcm::setKey(const unsigned char* key, int keyLength) {
  PLAT_ASSERT(keyLength == 16 || keyLength == 32);
  // The library counts key bits: 16 bytes become 128, 32 become 256. The copy below is made only
  // after success, so hasKey does not report a first key that the library refused.
  int ret = mbedtls_gcm_setkey(&impl_->gcm, MBEDTLS_CIPHER_ID_AES, key, 8 * keyLength);
  if (ret != 0) throw MbedTlsException("mbedtls_gcm_setkey", ret);
  memcpy(impl_->key, key, keyLength);
  impl_->keyLength = keyLength;
}

bool AesGcm::hasKey() const {
  return impl_->keyLength != 0;
}

void AesGcm::cryptAndTag(Mode mode, const unsigned char* iv, size_t ivLength,
                         const unsigned char* ad, size_t adLength, const unsigned char* input,
                         unsigned char* output, size_t length, unsigned char* tag,
                         size_t tagLength) {
  // In decrypt mode this computes the tag without comparing it; the caller has to do that.
  int ret = mbedtls_gcm_crypt_and_tag(
      &impl_->gcm, mode == kEncrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT, length, iv,
      ivLength, ad, adLength, input, output, tagLength, tag);
  if (ret != 0) throw MbedTlsException("mbedtls_gcm_crypt_and_tag", ret);
}

void AesGcm::start(Mode mode, const unsigned char* iv, size_t ivLength, const unsigned char* ad,
                   size_t adLength) {
  int ret =
      mbedtls_gcm_starts(&impl_->gcm, mode == kEncrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT,
                         iv, ivLength, ad, adLength);
  if (ret != 0) throw MbedTlsException("mbedtls_gcm_starts", ret);
}

void AesGcm::update(const unsigned char* input, unsigned char* output, size_t length) {
  if (length == 0) return;
  int ret = mbedtls_gcm_update(&impl_->gcm, length, input, output);
  if (ret != 0) throw MbedTlsException("mbedtls_gcm_update", ret);
}

void AesGcm::finish(unsigned char* tag, size_t tagLength) {
  int ret = mbedtls_gcm_finish(&impl_->gcm, tag, tagLength);
  if (ret != 0) throw MbedTlsException("mbedtls_gcm_finish", ret);
}

void AesGcm::serialize(rdr::OutStream& out) const {
  const mbedtls_gcm_context& g = impl_->gcm;
  out.writeU8(uint8_t(impl_->keyLength));
  out.writeBytes(impl_->key, impl_->keyLength);
  out.writeU8(g.mode == MBEDTLS_GCM_ENCRYPT ? kEncrypt : kDecrypt);
  out.writeU64(g.len);
  out.writeU64(g.add_len);
  out.writeBytes(g.y, 16);
  out.writeBytes(g.base_ectr, 16);
  out.writeBytes(g.buf, 16);
}

void AesGcm::unserialize(rdr::InStream& in) {
  int keyLength = in.readU8();
  if (keyLength != 0 && keyLength != 16 && keyLength != 32)
    throw plat::Exception("Bad AES key length in cipher state");
  // The record is read into locals first, so a short or malformed one throws before the current
  // cipher is touched.
  SecretBytes<32> key;
  readExactly(in, key.data(), keyLength);
  int mode = in.readU8();
  if (mode != kEncrypt && mode != kDecrypt) throw plat::Exception("Bad GCM mode in cipher state");
  uint64_t len = in.readU64();
  uint64_t addLen = in.readU64();
  SecretBytes<48> blocks;  // y, base_ectr, buf
  readExactly(in, blocks.data(), 48);

  mbedtls_gcm_free(&impl_->gcm);
  mbedtls_gcm_init(&impl_->gcm);
  mbedtls_platform_zeroize(impl_->key, sizeof(impl_->key));
  impl_->keyLength = 0;
  // Setting the key rebuilds the key schedule and hash tables, which are not in the record. It has
  // to follow the reinitialization above; with length 0 the object stays unkeyed.
  if (keyLength) setKey(key.data(), keyLength);
  mbedtls_gcm_context& g = impl_->gcm;
  g.mode = mode == kEncrypt ? MBEDTLS_GCM_ENCRYPT : MBEDTLS_GCM_DECRYPT;
  g.len = len;
  g.add_len = addLen;
  memcpy(g.y, blocks.data(), 16);
  memcpy(g.base_ectr, blocks.data() + 16, 16);
  memcpy(g.buf, blocks.data() + 32, 16);
}

}  // namespace crypto
