/*
 * Encrypts outgoing records with AES-EAX in place and produces their tags. TaggedOutStream
 * supplies the framing around seal; the counter and the EAX state live here and are saved and
 * restored in the same order, counter first.
 */
#include "crypto/AesEaxOutStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

AesEaxOutStream::AesEaxOutStream(rdr::OutStream* underlying, const plat::MBuf<unsigned char>& key,
                                 int bufSize)
    : TaggedOutStream(underlying, bufSize, 16) {
  memset(counter_, 0, sizeof(counter_));
  if (!key.empty()) setKey(key, nullptr);
}

AesEaxOutStream::~AesEaxOutStream() {
  plat::secureZero(counter_, sizeof(counter_));
}

void AesEaxOutStream::setKey(const plat::MBuf<unsigned char>& key,
                             const plat::MBuf<unsigned char>* counter) {
  // Buffered plaintext would otherwise be sealed under the new key, so the buffer must be empty
  // here.
  PLAT_ASSERT(!plainLen());
  PLAT_ASSERT((key.length() == 16) || (key.length() == 32));
  PLAT_ASSERT(!counter || counter->length() == 16);
  eax_.setKey(key.data(), key.length());
  if (counter)
    memcpy(counter_, counter->data(), sizeof(counter_));
  else
    memset(counter_, 0, sizeof(counter_));
}

void AesEaxOutStream::seal(const unsigned char* header, unsigned char* body, int length,
                           unsigned char* tag) {
  // Uses the current counter as nonce, then advances it, so the next record gets a different one.
  // The 2 header bytes are authenticated but not encrypted.
  eax_.start(counter_, sizeof(counter_));
  incrementLe(counter_, sizeof(counter_));
  eax_.header(header, 2);
  eax_.encrypt(body, length);
  eax_.finish(tag, 16);
}

void AesEaxOutStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(counter_, sizeof(counter_));
  eax_.serialize(out);
}

void AesEaxOutStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, counter_, sizeof(counter_));
  eax_.unserialize(in);
}

}  // namespace crypto
