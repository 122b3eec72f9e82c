#pragma once

// A private key read from PEM text with an optional password, usable as a
// TLS client key and convertible to the key objects of the crypto library.

#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"

namespace crypto {
class EcKey;
class RsaPrivateKey;
}  // namespace crypto

namespace ssl {

class SslPrivateKey : private plat::NonCopyable {
 public:
  enum KeyType { kRsa = 0, kEc = 1, kOtherKey = 2 };

  virtual ~SslPrivateKey();

  // pem: NUL-terminated; password: null for none. Empty when the key needs
  // a password and none or a wrong one was given; other failures raise
  // SslException kind 17.
  static plat::SharedPtr<SslPrivateKey> fromPem(const char* pem, const char* password);

  // Caller owns. Raise plat::Exception for another key type or curve.
  virtual crypto::RsaPrivateKey* rsaPrivateKey() const = 0;
  virtual crypto::EcKey* ecdsaPrivateKey() const = 0;

  int keyType = kOtherKey;

 protected:
  SslPrivateKey() = default;
};

}  // namespace ssl
