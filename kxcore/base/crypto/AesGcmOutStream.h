#pragma once

#include "crypto/AesGcm.h"
#include "crypto/TaggedOutStream.h"

namespace crypto {

// Records encrypted with AES-GCM: IV = the 12-byte per-record nonce,
// additional data = the length header, 16-byte tag.
class AesGcmOutStream : public TaggedOutStream {
 public:
  AesGcmOutStream(rdr::OutStream* underlying, int bufSize);
  ~AesGcmOutStream() override;

  // key: 16 or 32 bytes. Only between records.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12]);

 protected:
  void seal(const unsigned char* header, unsigned char* body, int length,
            unsigned char* tag) override;
  void serializeCipher(rdr::OutStream& out) override;
  void unserializeCipher(rdr::InStream& in) override;

 private:
  unsigned char nonce_[12];  // wiped on destruction
  AesGcm gcm_;
};

}  // namespace crypto
