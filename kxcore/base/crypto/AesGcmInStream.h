#pragma once

#include "crypto/AesGcm.h"
#include "crypto/TaggedInStream.h"

namespace crypto {

// Reads the records of an AesGcmOutStream; a wrong tag raises
// "AES authentication failure". The ciphertext of a record is kept in a
// buffer of its own and decrypted in whole blocks as it arrives.
class AesGcmInStream : public TaggedInStream {
 public:
  AesGcmInStream(rdr::InStream* underlying, int bufSize);
  ~AesGcmInStream() override;

  // key: 16 or 32 bytes. Only between records.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12]);

 protected:
  void startMessage(const unsigned char* header, int length) override;
  void addData(unsigned char* data, int length) override;
  bool checkTag(const unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char nonce_[12];  // wiped on destruction
  AesGcm gcm_;
};

}  // namespace crypto
