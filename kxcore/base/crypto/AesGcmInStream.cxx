/*
 * Decrypts AES-GCM records as their bytes arrive. Ciphertext collects in a buffer of the base
 * class, addData turns whole blocks of it into pending plaintext, and checkTag closes the record.
 * startMessage uses up one nonce per record, so both ends must start from the same one.
 */
#include "crypto/AesGcmInStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

AesGcmInStream::AesGcmInStream(rdr::InStream* underlying, int bufSize)
    : TaggedInStream(underlying, 16, bufSize, true) {
  memset(nonce_, 0, sizeof(nonce_));
}

AesGcmInStream::~AesGcmInStream() {
  plat::secureZero(nonce_, sizeof(nonce_));
}

void AesGcmInStream::setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12]) {
  PLAT_ASSERT(!inMsg());
  PLAT_ASSERT((key.length() == 16) || (key.length() == 32));
  gcm_.setKey(key.data(), key.length());
  memcpy(nonce_, nonce, sizeof(nonce_));
}

void AesGcmInStream::startMessage(const unsigned char* header, int length) {
  gcm_.start(AesGcm::kDecrypt, nonce_, sizeof(nonce_), header, length);
  incrementLe(nonce_, sizeof(nonce_));
}

void AesGcmInStream::addData(unsigned char* /*data*/, int length) {
  // Whole blocks from the start of the cipher buffer; a partial block waits
  // for its remaining bytes, except at the end of the body.
  const uint32_t fill = cipherFill();
  // The new bytes are already part of fill, so fill - length rounded down is what earlier calls
  // decrypted. For a 40-byte body arriving as 20 and 20, the first call decrypts bytes 0 to 15;
  // the second starts at 16 and, with nothing remaining, runs to 40.
  const uint32_t decrypted = (fill - uint32_t(length)) & ~15u;
  const uint32_t until = msgRemaining() == 0 ? fill : (fill & ~15u);
  if (until <= decrypted) return;
  const int n = int(until - decrypted);
  // Only a forged state record could leave too little room.
  if (n > plainRoom()) throw plat::Exception("TaggedInStream: message too large");
  gcm_.update(cipherBuffer() + decrypted, plainEnd(), n);
  addPending(n);
}

bool AesGcmInStream::checkTag(const unsigned char* tag) {
  unsigned char expected[16];
  gcm_.finish(expected, sizeof(expected));
  const bool ok = plat::memEqualConstTime(expected, tag, sizeof(expected));
  plat::secureZero(expected, sizeof(expected));
  if (!ok) throw plat::Exception("AES authentication failure");
  return true;
}

void AesGcmInStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(nonce_, sizeof(nonce_));
  gcm_.serialize(out);
}

void AesGcmInStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, nonce_, sizeof(nonce_));
  gcm_.unserialize(in);
}

}  // namespace crypto
