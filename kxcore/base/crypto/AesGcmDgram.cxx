/*
 * Plugs an AES-GCM sealer into the datagram wrapper and forwards keys to it; the downcast holds
 * because the constructor installs that sealer.
 */
#include "crypto/AesGcmDgram.h"

namespace crypto {

AesGcmDgram::AesGcmDgram(const plat::SharedPtr<io::Dgram>& inner)
    : TaggedDgram(inner, std::make_unique<AesGcmDgramSealer>(initialBufferSize(inner.get()))) {}

void AesGcmDgram::setKey(const plat::MBuf<unsigned char>& key, const unsigned char nonce[12],
                         DgramDirection direction) {
  static_cast<AesGcmDgramSealer&>(sealer()).setKey(key, nonce, direction);
}

}  // namespace crypto
