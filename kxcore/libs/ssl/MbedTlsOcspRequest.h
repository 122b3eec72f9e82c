#pragma once

#include "ssl/OcspRequest.h"

namespace ssl {

class MbedTlsOcspRequest : public OcspRequest {
 public:
  MbedTlsOcspRequest(const SslCertificate& cert, const SslCertificate& issuer);
};

// The DER CertID of cert with a digest of hashBits (160, 224, 256, 384 or
// 512) over the issuer's name and key; the NULL parameters of the hash
// algorithm are always written. Raises crypto::MbedTlsException
// "writeCertId" when it cannot be written.
void writeCertId(int hashBits, const SslCertificate& cert, const SslCertificate& issuer,
                 plat::MBuf<unsigned char>& out);

}  // namespace ssl
