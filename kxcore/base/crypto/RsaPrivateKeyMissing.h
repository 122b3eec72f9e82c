#pragma once

#include "crypto/MbedTlsException.h"

namespace crypto {

// No key could be loaded and none may be generated: "No RSA private key".
class RsaPrivateKeyMissing : public MbedTlsException {
 public:
  RsaPrivateKeyMissing() noexcept : MbedTlsException("No RSA private key", 0) {
    setType("RsaPrivateKeyMissing");
  }
};

}  // namespace crypto
