/*
 * Gives the base class a sealer that does the HMAC work and forwards keys to it.
 */
#include "crypto/HmacShaDgram.h"

namespace crypto {

HmacShaDgram::HmacShaDgram(const plat::SharedPtr<io::Dgram>& inner, int digestBits)
    : TaggedDgram(
          inner, std::make_unique<HmacShaDgramSealer>(digestBits, initialBufferSize(inner.get()))) {
}

void HmacShaDgram::setKey(const plat::MBuf<unsigned char>& key, const unsigned char counter[16],
                          DgramDirection direction) {
  // The cast holds because the constructor creates the sealer with this type.
  static_cast<HmacShaDgramSealer&>(sealer()).setKey(key, counter, direction);
}

}  // namespace crypto
