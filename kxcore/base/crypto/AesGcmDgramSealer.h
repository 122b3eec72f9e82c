#pragma once

#include "crypto/AesGcm.h"
#include "crypto/DgramSealer.h"

namespace crypto {

// Datagrams encrypted with AES-GCM: IV = (nonce + seq) as 12 bytes,
// additional data = the 4 header bytes, 16-byte tag.
class AesGcmDgramSealer : public DgramSealer {
 public:
  explicit AesGcmDgramSealer(int initialBufferSize);
  ~AesGcmDgramSealer() override;

  // key: 16 or 32 bytes. Keying DIR_OUT again after some datagrams still
  // gives nonce + seq for every later one.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12],
              DgramDirection direction);

 protected:
  void sealPayload(int nBuffers, const DgramBuffer* buffers, int headerLen,
                   const unsigned char* header, unsigned char* dataOut,
                   unsigned char* tagOut) override;
  bool openPayload(int length, const unsigned char* data, int headerLen,
                   const unsigned char* header, unsigned char* out, int tagLen,
                   const unsigned char* tag, uint64_t seq) override;

 private:
  unsigned char nonce_[2][12];  // wiped on destruction
  bool keySet[2] = {false, false};
  AesGcm gcm_[2];
  unsigned char partial_[16];  // a block carried from one buffer into the next
  int partialFill_ = 0;
};

}  // namespace crypto
