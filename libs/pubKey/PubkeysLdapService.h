#pragma once

// The directory source of public keys: the certificates of a local
// account's LDAP entries, verified against the configured roots, as
// registered keys that carry a revocation checker. It also owns what those
// checkers share: the cached LDAP connection, the HTTP client that trusts
// the roots, and the cache of CRLs and OCSP responses.

#include <vector>

#include "plat/ParameterChangedCallback.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "pubKey/AuthorizedKey.h"
#include "pubKey/RevocationSources.h"
#include "ssl/RevocationCache.h"
#include "ssl/SslCertificate.h"

namespace ssl {
class MbedTlsTrustManager;
}

namespace pubKey {

struct LdapKeys {
  std::vector<AuthorizedKey> keys;
  // The DNs of the entries found, each in double quotes, joined with ", ";
  // null when no entry came back.
  plat::String detail;
};

class PubkeysLdapService : public RevocationSources,
                           private plat::ParameterChangedCallback,
                           private plat::Timer::Callback {
 public:
  // LdapCertificateUserStore is set and the LDAP library can be loaded.
  static bool isAvailable();
  // The default values of the three store URLs from the host's DNS domain.
  static void setDirectoryDefaults();

  // Loads the trusted roots and intermediates; raises plat::Exception when
  // they cannot be loaded (no store is left then).
  PubkeysLdapService();
  ~PubkeysLdapService() override;
  PubkeysLdapService(const PubkeysLdapService&) = delete;
  PubkeysLdapService& operator=(const PubkeysLdapService&) = delete;

  // The keys of the account's certificates. Raises plat::Exception on any
  // LDAP, URL, parameter or trust-store failure.
  LdapKeys readKeys(const char* account, long uid);

  // What the revocation checkers of this store share.
  plat::SharedPtr<http::NativeHttpClient> httpClient() override;
  ssl::RevocationCache& revocationCache() override;
  int strictProfile() override;
  const char* userStoreUrl() override;
  LdapConnection& connection(const LdapUrl& url) override;
  void connectionUsed(LdapConnection& conn) override;
  // A search over conn failed: the cached connection goes now.
  void connectionFailed(LdapConnection& conn);

 private:
  // Either store parameter changed: the next lookup reloads.
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // The idle timer: the cached connection goes.
  bool handleTimeout(plat::Timer* timer) override;

  void refreshIfStale();
  void reloadTrustStore();
  void reloadIntermediates();
  // The certificates a store parameter's value names.
  ssl::SslCertList loadCertificates(const char* name, const char* value);
  void addCertificateKeys(const ssl::SslCertList& certs, std::vector<AuthorizedKey>& out);
  ssl::MbedTlsTrustManager& chainVerifier();

  plat::Timer idleTimer_;
  plat::Timer refreshTimer_;
  ssl::SslCertList intermediates_;
  plat::SharedPtr<http::NativeHttpClient> httpClient_;
  ssl::RevocationCache revocationCache_;
  plat::SharedPtr<LdapConnection> connection_;
  // What connection_ was bound with; wiped when replaced.
  plat::String connectionUser_;
  plat::String connectionPassword_;
};

}  // namespace pubKey
