#pragma once

namespace crypto {

class RsaPrivateKey;

// Told when a private key is available.
class RsaPrivateKeyReady {
 public:
  // key: valid only during the call; copy what you keep. The callee may
  // destroy the key object that generated it.
  virtual void keyReady(RsaPrivateKey& key) = 0;
  virtual ~RsaPrivateKeyReady();
};

}  // namespace crypto
