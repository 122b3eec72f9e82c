#pragma once

#include "crypto/HmacShaDgramSealer.h"
#include "crypto/TaggedDgram.h"

namespace crypto {

// Datagrams authenticated with truncated HMAC-SHA; the payload travels in
// clear.
class HmacShaDgram : public TaggedDgram {
 public:
  // Both directions start unkeyed.
  HmacShaDgram(const plat::SharedPtr<io::Dgram>& inner, int digestBits);

  // key: the hash's block size.
  void setKey(const plat::MBuf<unsigned char>& key, const unsigned char counter[16],
              DgramDirection direction);
};

}  // namespace crypto
