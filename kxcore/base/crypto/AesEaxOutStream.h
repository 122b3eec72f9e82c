#pragma once

#include "crypto/EaxContext.h"
#include "crypto/TaggedOutStream.h"

namespace crypto {

// Records encrypted with AES-EAX: nonce = the 16-byte per-record counter,
// header = the length bytes, 16-byte tag.
class AesEaxOutStream : public TaggedOutStream {
 public:
  // A non-empty key keys the stream at once (zero counter). bufSize 0
  // means 6600.
  AesEaxOutStream(rdr::OutStream* underlying, const plat::MBuf<unsigned char>& key, int bufSize);
  ~AesEaxOutStream() override;

  // key: 16 or 32 bytes; counter: none (zero) or 16 bytes. Only between
  // records.
  void setKey(const plat::MBuf<unsigned char>& key, const plat::MBuf<unsigned char>* counter);

 protected:
  void seal(const unsigned char* header, unsigned char* body, int length,
            unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char counter_[16];  // wiped on destruction
  EaxContext eax_;
};

}  // namespace crypto
