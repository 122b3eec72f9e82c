#pragma once

// A parsed OCSP response. verify checks the status, the nonce, the
// responder's identity, the signature and the responder's delegation;
// checkCertStatus checks that the answer for one certificate is current
// and good. A response is trusted only after both.

#include <cstdint>

#include "plat/MBuf.h"

namespace ssl {

class SslCertificate;

class OcspResponse {
 public:
  virtual ~OcspResponse();

  // Caller owns. Raises SslException kind 18 for bytes that are no
  // well-formed response; an unsuccessful status still makes a response.
  static OcspResponse* create(int length, const unsigned char* bytes);

  // After checkResponseStatus, the system time of the nextUpdate of the
  // answer for cert; -1 when it has none.
  virtual int64_t nextUpdate(const SslCertificate& cert, const SslCertificate& issuer) const = 0;
  // SslException kind 22 unless the status is successful.
  virtual void checkResponseStatus() const = 0;
  // ca: the issuer of the certificate being checked; expectedNonce: the
  // nonce of the request sent (empty for none); now: system time.
  virtual void verify(const SslCertificate& ca, const plat::MBuf<unsigned char>& expectedNonce,
                      int64_t now) const = 0;
  // Compares the answer's times with now (system time); nothing else's
  // clock is touched.
  virtual void checkCertStatus(const SslCertificate& cert, const SslCertificate& issuer,
                               int64_t now) const = 0;

  // 1: the strict profile for the signature; 0: the legacy one. Callers
  // copy the trust manager's choice here before use.
  int strictProfile = 1;

 protected:
  OcspResponse() = default;
};

}  // namespace ssl
