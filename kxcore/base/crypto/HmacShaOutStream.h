#pragma once

#include "crypto/Hmac.h"
#include "crypto/TaggedOutStream.h"

namespace crypto {

// Records authenticated (not encrypted) with HMAC-SHA over a 16-byte
// per-record counter, the length header and the plaintext.
class HmacShaOutStream : public TaggedOutStream {
 public:
  // digestBits 160 or a size Sha accepts; the tag is the whole MAC.
  HmacShaOutStream(rdr::OutStream* underlying, int digestBits, int bufSize);
  ~HmacShaOutStream() override;

  // key: exactly the hash's block size. Only between records.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char counter[16]);

 protected:
  void seal(const unsigned char* header, unsigned char* body, int length,
            unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char counter_[16];  // wiped on destruction
  Hmac hmac_;
};

}  // namespace crypto
