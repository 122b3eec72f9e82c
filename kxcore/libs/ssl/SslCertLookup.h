#pragma once

// Where a trust manager finds trusted certificates: by subject name, and as
// a whole list for the library's trusted-CA chain.

#include "ssl/SslCertificate.h"

namespace ssl {

class SslCertLookup {
 public:
  // The trusted certificate with exactly this DER subject name, or none.
  virtual SslCertPtr lookup(const unsigned char* derName, int length) = 0;
  virtual ~SslCertLookup();
  // Every trusted certificate, ordered by subject name. Loads first where
  // the store loads lazily; may raise what loading raises.
  virtual SslCertList certificates() = 0;
  // Changes whenever the set of certificates changes, so that a parsed copy
  // of certificates() can tell it is stale.
  virtual unsigned generation() const = 0;
};

}  // namespace ssl
