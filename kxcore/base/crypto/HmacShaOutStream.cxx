/*
 * Appends an HMAC tag to each outgoing record and leaves the body readable. seal hashes counter,
 * length header and body in the order the reading side repeats, then prepares hmac_ for the next
 * record.
 */
#include "crypto/HmacShaOutStream.h"

#include <cstring>

#include "crypto/impl/Counter.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "rdr/OutStream.h"

namespace crypto {

HmacShaOutStream::HmacShaOutStream(rdr::OutStream* underlying, int digestBits, int bufSize)
    : TaggedOutStream(underlying, bufSize, digestBits / 8), hmac_(digestBits) {
  memset(counter_, 0, sizeof(counter_));
}

HmacShaOutStream::~HmacShaOutStream() {
  plat::secureZero(counter_, sizeof(counter_));
}

void HmacShaOutStream::setKey(const plat::MBuf<unsigned char>& key,
                              const unsigned char counter[16]) {
  const int correctKeyLen = hmac_.blockLen();
  PLAT_ASSERT(key.length() == correctKeyLen);
  // A new key in the middle of a record would cover plaintext gathered under the old one.
  PLAT_ASSERT(!plainLen());
  hmac_.setKey(key.data(), key.length());
  memcpy(counter_, counter, sizeof(counter_));
}

void HmacShaOutStream::seal(const unsigned char* header, unsigned char* body, int length,
                            unsigned char* tag) {
  // No reset is needed first: setKey, or the reset ending the previous seal, has already fed the
  // inner pad.
  hmac_.update(counter_, sizeof(counter_));
  incrementLe(counter_, sizeof(counter_));
  hmac_.update(header, 2);
  hmac_.update(body, length);
  // The digest goes straight into the record, which works because tagLen() is the full digest
  // length.
  hmac_.finish(tag, tagLen());
  hmac_.reset();
}

void HmacShaOutStream::serializeCipher(rdr::OutStream& out) {
  out.writeBytes(counter_, sizeof(counter_));
  hmac_.serialize(out);
}

void HmacShaOutStream::unserializeCipher(rdr::InStream& in) {
  readExactly(in, counter_, sizeof(counter_));
  hmac_.unserialize(in);
}

}  // namespace crypto
