/*
 * Encrypts outgoing records in place with one-shot AES-GCM calls and saves or restores the nonce
 * together with the cipher state. Seal gets the whole record body at once, so it needs no
 * incremental steps.
 */
#include "crypto/AesGcmOutStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

AesGcmOutStream::AesGcmOutStream(rdr::OutStream* underlying, int bufSize)
    : TaggedOutStream(underlying, bufSize, 16) {
  memset(nonce_, 0, sizeof(nonce_));
}

AesGcmOutStream::~AesGcmOutStream() {
  plat::secureZero(nonce_, sizeof(nonce_));
}

void AesGcmOutStream::setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12]) {
  PLAT_ASSERT(plainLen() == 0);
  PLAT_ASSERT((key.length() == 16) || (key.length() == 32));
  gcm_.setKey(key.data(), key.length());
  memcpy(nonce_, nonce, sizeof(nonce_));
}

void AesGcmOutStream::seal(const unsigned char* header, unsigned char* body, int length,
                           unsigned char* tag) {
  gcm_.cryptAndTag(AesGcm::kEncrypt, nonce_, sizeof(nonce_), header, 2, body, body, length, tag,
                   16);
  // Reached only after success, since cryptAndTag throws on failure. GCM must not use a nonce
  // twice under one key, so this step has to follow each sealed record.
  incrementLe(nonce_, sizeof(nonce_));
}

void AesGcmOutStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(nonce_, sizeof(nonce_));
  gcm_.serialize(out);
}

void AesGcmOutStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, nonce_, sizeof(nonce_));
  gcm_.unserialize(in);
}

}  // namespace crypto
