/*
 * Declares the revocation list backed by an mbedtls structure that it alone owns.
 */
#pragma once

#include <memory>

#include "plat/NonCopyable.h"
#include "ssl/SslRevocationList.h"

struct mbedtls_x509_crl;

namespace ssl {

class MbedTlsRevocationList : public SslRevocationList, private plat::NonCopyable {
 public:
  MbedTlsRevocationList(int length, const unsigned char* bytes);
  // Defined in the source file, where CrlDeleter's work and the full list type are known.
  ~MbedTlsRevocationList() override;

  void verify(const SslCertificate& issuer) const override;
  void checkCertificate(const SslCertificate& cert) const override;

 private:
  struct CrlDeleter {
    void operator()(mbedtls_x509_crl* crl) const;
  };
  std::unique_ptr<mbedtls_x509_crl, CrlDeleter> crl_;
};

}  // namespace ssl
