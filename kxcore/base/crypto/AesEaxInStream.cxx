/*
 * Decrypts and authenticates incoming AES-EAX records for the record reader in TaggedInStream. A
 * record passes through startMessage, then addData for its body, then checkTag, and the counter
 * moves on once per record, so it must match the sender's at the start and no record may be
 * skipped.
 */
#include "crypto/AesEaxInStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

AesEaxInStream::AesEaxInStream(rdr::InStream* underlying, const plat::MBuf<unsigned char>& key,
                               int bufSize)
    : TaggedInStream(underlying, 16, bufSize, false) {
  memset(counter_, 0, sizeof(counter_));
  if (!key.empty()) setKey(key, nullptr);
}

AesEaxInStream::~AesEaxInStream() {
  plat::secureZero(counter_, sizeof(counter_));
}

void AesEaxInStream::setKey(const plat::MBuf<unsigned char>& key,
                            const plat::MBuf<unsigned char>* counter) {
  PLAT_ASSERT(!inMsg());
  PLAT_ASSERT((key.length() == 16) || (key.length() == 32));
  PLAT_ASSERT(!counter || counter->length() == 16);
  eax_.setKey(key.data(), key.length());
  if (counter)
    memcpy(counter_, counter->data(), sizeof(counter_));
  else
    memset(counter_, 0, sizeof(counter_));
}

// The context takes the counter as nonce before it is incremented, so a stream keyed without a
// counter uses zero for its first record.
void AesEaxInStream::startMessage(const unsigned char* header, int length) {
  eax_.start(counter_, sizeof(counter_));
  incrementLe(counter_, sizeof(counter_));
  eax_.header(header, length);
}

void AesEaxInStream::addData(unsigned char* data, int length) {
  eax_.decrypt(data, length);
}

// Finishing the context yields the computed tag. A mismatch leaves by exception, so false is never
// returned.
bool AesEaxInStream::checkTag(const unsigned char* tag) {
  unsigned char expected[16];
  eax_.finish(expected, sizeof(expected));
  const bool ok = plat::memEqualConstTime(expected, tag, sizeof(expected));
  plat::secureZero(expected, sizeof(expected));
  if (!ok) throw plat::Exception("AES authentication failure");
  return true;
}

void AesEaxInStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(counter_, sizeof(counter_));
  eax_.serialize(out);
}

void AesEaxInStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, counter_, sizeof(counter_));
  eax_.unserialize(in);
}

}  // namespace crypto
