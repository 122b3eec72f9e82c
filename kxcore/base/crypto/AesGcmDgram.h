#pragma once

#include "crypto/AesGcmDgramSealer.h"
#include "crypto/TaggedDgram.h"

namespace crypto {

// Datagrams encrypted and authenticated with AES-GCM.
class AesGcmDgram : public TaggedDgram {
 public:
  // Both directions start unkeyed.
  explicit AesGcmDgram(const plat::SharedPtr<io::Dgram>& inner);

  // key: 16 or 32 bytes.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12],
              DgramDirection direction);
};

}  // namespace crypto
