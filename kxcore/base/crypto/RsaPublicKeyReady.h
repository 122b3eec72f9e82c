#pragma once

namespace crypto {

class RsaPublicKey;

// Told when the public part of a key is available.
class RsaPublicKeyReady {
 public:
  // key: valid only during the call.
  virtual void publicKeyReady(const RsaPublicKey& key) = 0;
  virtual ~RsaPublicKeyReady();
};

}  // namespace crypto
