#pragma once

// An OCSP request for one certificate, to be posted to a responder with
// the content type "application/ocsp-request". The caller keeps a copy of
// the nonce for the check of the response.

#include "plat/MBuf.h"

namespace ssl {

class SslCertificate;

class OcspRequest {
 public:
  virtual ~OcspRequest();

  // Caller owns. A nonce is sent unless the OcspNonce parameter is "None".
  // Raises crypto::MbedTlsException when the DER cannot be written.
  static OcspRequest* create(const SslCertificate& cert, const SslCertificate& issuer);

  plat::MBuf<unsigned char> der;
  // The 32 random bytes of the nonce extension; empty when none was sent.
  plat::MBuf<unsigned char> nonce;

 protected:
  OcspRequest() = default;
};

}  // namespace ssl
