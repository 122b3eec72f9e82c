#pragma once

// The directory source of public keys: the certificates of a local
// account's LDAP entries, verified against the configured roots, as
// registered keys that carry a revocation checker. It also owns what those
// checkers share: the cached LDAP connection, the HTTP client that trusts
// the roots, and the cache of CRLs and OCSP responses.

#include <exception>
#include <functional>
#include <memory>
#include <string>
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

class LdapCertSearch;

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

  // Loads the trusted roots and intermediates from files; stores in a
  // directory wait for the first lookup, only their URLs checked here.
  // Raises plat::Exception when they cannot be loaded (no store is left
  // then).
  PubkeysLdapService();
  ~PubkeysLdapService() override;
  PubkeysLdapService(const PubkeysLdapService&) = delete;
  PubkeysLdapService& operator=(const PubkeysLdapService&) = delete;

  // The keys of the account's certificates. Raises plat::Exception on any
  // LDAP, URL, parameter or trust-store failure.
  LdapKeys readKeys(const char* account, long uid);

  // A lookup under way; destroying it drops the answer.
  class ReadRequest {
   public:
    virtual ~ReadRequest() = default;
  };
  // The keys, or the failure readKeys would raise.
  using ReadDone = std::function<void(LdapKeys keys, std::exception_ptr error)>;
  // readKeys without blocking the loop: a due reload of the stores, the
  // connection and the search run on a worker, which owns the cached
  // connection meanwhile. done runs later on the loop while the request
  // lives (never from inside this call); failures of the user store's URL
  // and the account's filter are raised here.
  std::unique_ptr<ReadRequest> beginReadKeys(const char* account, long uid, ReadDone done);

  // What the revocation checkers of this store share.
  plat::SharedPtr<http::NativeHttpClient> httpClient() override;
  ssl::RevocationCache& revocationCache() override;
  int strictProfile() override;
  const char* userStoreUrl() override;
  LdapConnection& connection(const LdapUrl& url) override;
  void connectionUsed(LdapConnection& conn) override;
  // The cached connection for url taken out of the cache (null when none
  // matches): its new owner may use it on another thread.
  plat::SharedPtr<LdapConnection> takeConnection(const LdapUrl& url) override;
  void returnConnection(plat::SharedPtr<LdapConnection> conn, const LdapUrl& url) override;
  // A search over conn failed: the cached connection goes now.
  void connectionFailed(LdapConnection& conn);

 private:
  // Either store parameter changed: the next lookup reloads.
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // The idle timer: the cached connection goes.
  bool handleTimeout(plat::Timer* timer) override;

  void refreshIfStale();
  void reloadTrustStore();
  void applyTrustStore(const ssl::SslCertList& certs);
  void reloadIntermediates();
  // A file store read, a directory store's URL parsed: what a reload
  // would raise for the URL itself.
  void checkStore(const char* name, const char* value);
  // The user search of beginReadKeys once the stores are loaded.
  std::unique_ptr<ReadRequest> beginSearch(const char* account, long uid, ReadDone done);
  // The certificates a store parameter's value names.
  ssl::SslCertList loadCertificates(const char* name, const char* value);
  void addCertificateKeys(const ssl::SslCertList& certs, std::vector<AuthorizedKey>& out);
  ssl::MbedTlsTrustManager& chainVerifier();
  // The user store's URL parsed, and the search filter for the account.
  std::string userSearch(const char* account, long uid, LdapUrl& url);
  // A connection that served a search: it becomes the cached one unless
  // another took that place meanwhile.
  void returnConnection(plat::SharedPtr<LdapConnection> conn, const char* user,
                        const char* password);
  LdapKeys keysOf(const LdapCertSearch& search);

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
