#pragma once

// The certificate over the mbedtls parser, which keeps its own copy of the
// DER bytes for the object's whole life.

#include <memory>

#include "ssl/SslCertificate.h"

struct mbedtls_x509_crt;

namespace ssl {

class MbedTlsCertificate : public SslCertificate {
 public:
  // Raises SslException kind 0 for bytes that are no certificate; nothing
  // is left behind by a failed construction.
  MbedTlsCertificate(int length, const unsigned char* bytes);
  // A second object with its own parsed copy.
  explicit MbedTlsCertificate(const SslCertificate& other);
  ~MbedTlsCertificate() override;

  crypto::RsaPublicKey* rsaPublicKey() const override;
  crypto::EcKey* ecdsaPublicKey() const override;
  void checkValidityAt(int64_t systemTime) const override;
  std::vector<plat::String> crlUrls() const override;
  std::vector<plat::String> ocspUrls() const override;

  // For this library's verification code.
  mbedtls_x509_crt* crt() const { return crt_.get(); }

 private:
  struct CrtDeleter {
    void operator()(mbedtls_x509_crt* crt) const;
  };
  void build(int length, const unsigned char* bytes);

  std::unique_ptr<mbedtls_x509_crt, CrtDeleter> crt_;
};

// Seconds since 1601 of a system time, rounded down.
int64_t systemTimeSeconds(int64_t systemTime);

}  // namespace ssl
