#pragma once

#include <mbedtls/pk.h>

#include "ssl/SslPrivateKey.h"

namespace ssl {

class MbedTlsPrivateKey : public SslPrivateKey {
 public:
  // Raises SslException kind 17, of type "BadPassword" for a missing or
  // wrong password.
  MbedTlsPrivateKey(const char* pem, const char* password);
  ~MbedTlsPrivateKey() override;

  crypto::RsaPrivateKey* rsaPrivateKey() const override;
  crypto::EcKey* ecdsaPrivateKey() const override;

  // For the TLS engine.
  mbedtls_pk_context* pk() const { return &pk_; }

 private:
  mutable mbedtls_pk_context pk_;  // wiped by the library when freed
};

}  // namespace ssl
