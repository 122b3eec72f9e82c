#pragma once

namespace crypto {

class RsaPublicKeyReady;

// Hands out the public part of a key, at once or when it has been generated.
class RsaPublicKeyGetter {
 public:
  // waiter: not owned; it must cancel before it goes away.
  virtual void getPublicKey(RsaPublicKeyReady* waiter) = 0;
  // Nothing happens for a waiter that is not waiting.
  virtual void cancel(RsaPublicKeyReady* waiter) = 0;
  virtual ~RsaPublicKeyGetter();
};

}  // namespace crypto
