#pragma once

namespace crypto {

class RsaPrivateKeyReady;

// Hands out a private key, at once or when it has been generated.
class RsaPrivateKeyGetter {
 public:
  // waiter: not owned; it must cancel before it goes away.
  virtual void getPrivateKey(RsaPrivateKeyReady* waiter) = 0;
  // Nothing happens for a waiter that is not waiting.
  virtual void cancel(RsaPrivateKeyReady* waiter) = 0;
  virtual ~RsaPrivateKeyGetter();
};

}  // namespace crypto
