#pragma once

#include "crypto/Hmac.h"
#include "crypto/TaggedInStream.h"

namespace crypto {

// Reads the records of an HmacShaOutStream; a wrong tag raises
// "HMAC authentication failure".
class HmacShaInStream : public TaggedInStream {
 public:
  HmacShaInStream(rdr::InStream* underlying, int digestBits, int bufSize);
  ~HmacShaInStream() override;

  // key: exactly the hash's block size. Only between records.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char counter[16]);

 protected:
  void startMessage(const unsigned char* header, int length) override;
  void addData(unsigned char* data, int length) override;
  bool checkTag(const unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char counter_[16];  // wiped on destruction
  Hmac hmac_;
};

}  // namespace crypto
