#pragma once

#include "crypto/EaxContext.h"
#include "crypto/TaggedInStream.h"

namespace crypto {

// Reads the records of an AesEaxOutStream; a wrong tag raises
// "AES authentication failure".
class AesEaxInStream : public TaggedInStream {
 public:
  // A non-empty key keys the stream at once (zero counter). bufSize 0
  // means 16800.
  AesEaxInStream(rdr::InStream* underlying, const plat::MBuf<unsigned char>& key, int bufSize);
  ~AesEaxInStream() override;

  // key: 16 or 32 bytes; counter: none (zero) or 16 bytes. Only between
  // records.
  void setKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>* counter);

 protected:
  void startMessage(const unsigned char* header, int length) override;
  void addData(unsigned char* data, int length) override;
  bool checkTag(const unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char counter_[16];  // wiped on destruction
  EaxContext eax_;
};

}  // namespace crypto
