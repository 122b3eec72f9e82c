#pragma once

// What a revocation checker takes from the key store that made it: the
// shared HTTP client, the shared revocation cache, the chain verifier's
// signature profile, and its LDAP connections and settings for "ldap"
// distribution points.

#include "http/NativeHttpClient.h"
#include "plat/SharedPtr.h"
#include "ssl/RevocationCache.h"

namespace pubKey {

class LdapConnection;
struct LdapUrl;

class RevocationSources {
 public:
  virtual ~RevocationSources();
  // Made on first use and shared by every checker of the store.
  virtual plat::SharedPtr<http::NativeHttpClient> httpClient() = 0;
  virtual ssl::RevocationCache& revocationCache() = 0;
  // 1: the strict signature profile, 0: the legacy one.
  virtual int strictProfile() = 0;
  // The URL of the user store (LdapCertificateUserStore); may be null.
  virtual const char* userStoreUrl() = 0;
  // An open connection for the URL's scheme, host, port and credentials;
  // owned by the store. Raises plat::Exception when none can be had.
  virtual LdapConnection& connection(const LdapUrl& url) = 0;
  // The search on conn is over.
  virtual void connectionUsed(LdapConnection& conn) = 0;
  // For a search off the loop: the store's connection for url taken out of
  // its cache, for the search alone (null when it has none, and the search
  // opens its own); then, on the loop after a search that worked, the
  // connection handed back.
  virtual plat::SharedPtr<LdapConnection> takeConnection(const LdapUrl& url) = 0;
  virtual void returnConnection(plat::SharedPtr<LdapConnection> conn, const LdapUrl& url) = 0;
};

}  // namespace pubKey
