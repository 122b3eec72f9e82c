#pragma once

#include <cstdint>

namespace ssl {

class SslCertificate;

// An OCSP response, as far as the revocation cache needs it.
class OcspResponse {
 public:
  virtual ~OcspResponse();
  // System time of the nextUpdate of the answer for leaf; 0 or less: none.
  virtual int64_t nextUpdate(const SslCertificate& leaf, const SslCertificate& issuer) const = 0;
};

}  // namespace ssl
