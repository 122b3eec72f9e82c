#pragma once

#include <cstdint>

#include "ssl/SslCertificate.h"

namespace ssl {

// Decides whether a certificate chain is trusted.
class SslTrustManager {
 public:
  virtual ~SslTrustManager();
  // The verified chain, completed from the trusted set, leaf first; the
  // validity periods are checked against systemTime. intermediates may be
  // null. Throws SslException.
  virtual SslCertList verifyChain(const SslCertPtr& leaf, const SslCertList* intermediates,
                                  int64_t systemTime) = 0;
};

}  // namespace ssl
