#pragma once

// What a revocation checker takes from the key store that made it: the
// shared HTTP client, the shared revocation cache, the chain verifier's
// signature profile and the store's LDAP road for "ldap" distribution
// points.

#include <vector>

#include "http/NativeHttpClient.h"
#include "plat/SharedPtr.h"
#include "ssl/RevocationCache.h"

namespace pubKey {

class RevocationSources {
 public:
  virtual ~RevocationSources();
  // Made on first use and shared by every checker of the store.
  virtual plat::SharedPtr<http::NativeHttpClient> httpClient() = 0;
  virtual ssl::RevocationCache& revocationCache() = 0;
  // 1: the strict signature profile, 0: the legacy one.
  virtual int strictProfile() = 0;
  // The DER of the CRL at an "ldap://" or "ldaps://" URL, searched within
  // timeLimitSeconds; raises plat::Exception on any failure.
  virtual std::vector<unsigned char> readLdapCrl(const char* url, int timeLimitSeconds) = 0;
};

}  // namespace pubKey
