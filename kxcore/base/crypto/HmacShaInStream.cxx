/*
 * Checks the HMAC of each incoming record while its data passes through unchanged. For one record
 * startMessage must come first, then addData for the body in order, then checkTag. The counter is
 * not sent with the data, so both ends must start from the same value and handle the same records
 * in the same order.
 */
#include "crypto/HmacShaInStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

// The tag is the whole digest, for example 160 / 8 = 20 bytes for SHA-1.
HmacShaInStream::HmacShaInStream(rdr::InStream* underlying, int digestBits, int bufSize)
    : TaggedInStream(underlying, digestBits / 8, bufSize, false), hmac_(digestBits) {
  memset(counter_, 0, sizeof(counter_));
}

HmacShaInStream::~HmacShaInStream() {
  plat::secureZero(counter_, sizeof(counter_));
}

void HmacShaInStream::setKey(const plat::MBuf<unsigned char>& key,
                             const unsigned char counter[16]) {
  const int correctKeyLen = hmac_.blockLen();
  PLAT_ASSERT(key.length() == correctKeyLen);
  PLAT_ASSERT(!inMsg());
  hmac_.setKey(key.data(), key.length());
  memcpy(counter_, counter, sizeof(counter_));
}

void HmacShaInStream::startMessage(const unsigned char* header, int length) {
  hmac_.reset();
  hmac_.update(counter_, sizeof(counter_));
  // From here counter_ belongs to the next record, while hmac_ has already absorbed the current
  // value.
  incrementLe(counter_, sizeof(counter_));
  hmac_.update(header, length);
}

void HmacShaInStream::addData(unsigned char* data, int length) {
  hmac_.update(data, length);
}

bool HmacShaInStream::checkTag(const unsigned char* tag) {
  unsigned char mac[64];
  hmac_.finish(mac, sizeof(mac));
  const bool ok = plat::memEqualConstTime(mac, tag, tagLen());
  plat::secureZero(mac, sizeof(mac));
  // A mismatch leaves by exception, so a false result never reaches the caller.
  if (!ok) throw plat::Exception("HMAC authentication failure");
  return true;
}

void HmacShaInStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(counter_, sizeof(counter_));
  hmac_.serialize(out);
}

void HmacShaInStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, counter_, sizeof(counter_));
  hmac_.unserialize(in);
}

}  // namespace crypto
