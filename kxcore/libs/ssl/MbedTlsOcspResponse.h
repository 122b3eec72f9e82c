#pragma once

#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509.h>

#include <vector>

#include "plat/NonCopyable.h"
#include "ssl/OcspResponse.h"
#include "ssl/SslCertificate.h"

namespace ssl {

class MbedTlsOcspResponse : public OcspResponse, private plat::NonCopyable {
 public:
  // Copies the bytes; nothing is left behind by a failed parse.
  MbedTlsOcspResponse(int length, const unsigned char* bytes);
  ~MbedTlsOcspResponse() override;

  int64_t nextUpdate(const SslCertificate& cert, const SslCertificate& issuer) const override;
  void checkResponseStatus() const override;
  void verify(const SslCertificate& ca, const plat::MBuf<unsigned char>& expectedNonce,
              int64_t now) const override;
  void checkCertStatus(const SslCertificate& cert, const SslCertificate& issuer,
                       int64_t now) const override;

  struct SingleResponse {
    DerView certId;           // the whole CertID element
    int hashBits = 0;         // of the CertID's hash algorithm; 0 for another one
    int status = 2;           // 0 good, 1 revoked, 2 unknown
    int64_t thisUpdate = -1;  // system time
    int64_t nextUpdate = -1;  // -1 when absent
  };

  int64_t producedAt = -1;
  int responseStatus = -1;
  SslCertList certs;
  std::vector<SingleResponse> singleResponses;
  DerView responderName;     // byName: the Name element
  DerView responderKeyHash;  // byKey: the 20-byte hash
  DerView nonce;             // the extnValue content of the response's nonce

 private:
  void parse();
  void parseBasic(unsigned char* p, const unsigned char* end);
  const SingleResponse& find(const SslCertificate& cert, const SslCertificate& issuer) const;
  bool signedBy(const SslCertificate& cert) const;
  void checkNonce(const plat::MBuf<unsigned char>& expected) const;

  std::vector<unsigned char> der_;  // every view points into it
  DerView tbs_;
  mbedtls_x509_buf sigOid_{};
  mbedtls_x509_buf sigParams_{};
  mbedtls_x509_buf signature_{};
  mbedtls_md_type_t sigMd_ = MBEDTLS_MD_NONE;
  mbedtls_pk_type_t sigPk_ = MBEDTLS_PK_NONE;
  void* sigOpts_ = nullptr;  // owned, freed with mbedtls_free
};

}  // namespace ssl
