#pragma once

// A certificate revocation list as fetched from a distribution point:
// verify checks that a CA issued and signed it, checkCertificate that it
// applies to a certificate, is current and does not list it.

#include <cstdint>

#include "plat/MBuf.h"
#include "plat/String.h"

namespace ssl {

class SslCertificate;

class SslRevocationList {
 public:
  virtual ~SslRevocationList();

  // Caller owns. Raises SslException kind 12 for bytes that are no CRL.
  static SslRevocationList* create(int length, const unsigned char* bytes);

  // SslException kind 15 (or 7 for a weak signature) unless issuer made it.
  virtual void verify(const SslCertificate& issuer) const = 0;
  // Kinds 12 (another issuer), 13, 14 (against the clock) or 5 (listed).
  virtual void checkCertificate(const SslCertificate& cert) const = 0;

  // 1: the strict profile for the signature; 0: the legacy one.
  int strictProfile = 1;
  plat::String issuerName;
  plat::MBuf<unsigned char> derIssuerName;
  int64_t thisUpdate = -1;  // system time
  // The largest value when the list has none.
  int64_t nextUpdate = -1;

 protected:
  SslRevocationList() = default;
};

}  // namespace ssl
