#pragma once

#include "crypto/DgramSealer.h"
#include "crypto/Hmac.h"

namespace crypto {

// Datagrams authenticated with truncated HMAC-SHA (payload in clear): the
// tag is the first tagLen bytes of HMAC(key, (counter + seq) as 16 bytes ||
// header || payload); tagLen is digestBits / 16 from 256 bits up, else 16.
class HmacShaDgramSealer : public DgramSealer {
 public:
  HmacShaDgramSealer(int digestBits, int initialBufferSize);
  ~HmacShaDgramSealer() override;

  // key: the hash's block size. Keying DIR_OUT again after some datagrams
  // still gives counter + seq for every later one.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char counter[16],
              DgramDirection direction);

 protected:
  void sealPayload(int nBuffers, const DgramBuffer* buffers, int headerLen,
                   const unsigned char* header, unsigned char* dataOut,
                   unsigned char* tagOut) override;
  bool openPayload(int length, const unsigned char* data, int headerLen,
                   const unsigned char* header, unsigned char* out, int tagLen,
                   const unsigned char* tag, uint64_t seq) override;

 private:
  unsigned char counter_[2][16];  // wiped on destruction
  bool keySet[2] = {false, false};
  Hmac hmac_[2];
};

}  // namespace crypto
