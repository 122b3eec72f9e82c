/*
 * Finds a user's certificates in a directory and turns those that chain to the configured roots
 * into key ids, each with a revocation checker unless the mode is Ignore. readKeys does this while
 * the caller waits; beginReadKeys leaves store loading and searching to workers and finishes in
 * callbacks that update the service. One connection is cached with the identity it was bound as
 * and closed by idleTimer_; a worker takes it out of the cache for the time of its search. A
 * running refreshTimer_ means that roots and intermediates are fresh, and whatever stops it makes
 * the next lookup load them again.
 */
#include "pubKey/PubkeysLdapService.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "http/NativeHttpClient.h"
#include "io/EndpointUri.h"
#include "io/OffLoopCall.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "pubKey/KeyId.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"
#include "pubKey/LdapRevocationChecker.h"
#include "pubKey/ldapStoreForTests.h"
#include "pubKey/pubKeyMessages.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/SslConnFactory.h"

namespace pubKey {

namespace {

// The descriptions below are keys of these texts.
const int kTextsRegistered = (registerMessages(), 0);

plat::LogSrc vlog("PubkeysLdap");

// The URLs may carry a bind password, which the configuration's log lines
// leave out.
const char* const kUrlFlags = "hideUrlPassword";
plat::StringParameter userStore("LdapCertificateUserStore", plat::LocKey("pubKey_param_ldaphost"),
                                "", false, nullptr, kUrlFlags);
plat::StringParameter trustStore("LdapCertificateTrustStore",
                                 plat::LocKey("pubKey_param_ldaptrust"), "", false, nullptr,
                                 kUrlFlags);
plat::StringParameter intermediateStore("LdapCertificateIntermediateStore",
                                        plat::LocKey("pubKey_param_ldapintermediate"), "", false,
                                        nullptr, kUrlFlags);

const char* const kNameMappings[] = {"ActiveDirectory", "RFC2307", nullptr};
enum { kActiveDirectory = 0, kRfc2307 = 1 };
plat::EnumParameter nameMapping("LdapCertificateNameMapping",
                                plat::LocKey("pubKey_param_ldapnamemapping"), "ActiveDirectory",
                                kNameMappings);

// Numbered as LdapRevocationChecker's modes, and Ignore after them.
const char* const kRevocationModes[] = {"EnforceOcsp", "Enforce", "CheckIfAvailable", "Ignore",
                                        nullptr};
constexpr int kIgnore = 3;
plat::EnumParameter revocationMode("LdapCertificateRevocation",
                                   plat::LocKey("pubKey_param_ldaprevocation"), "Enforce",
                                   kRevocationModes);

// 26214400 bytes are 25 MiB. The checker uses the value both as the cap on a download's size and
// as the base of its time limit.
plat::IntParameter crlLimit("LdapCertificateCrlLimit", plat::LocKey("pubKey_param_ldapcrllimit"),
                            26214400, false, nullptr, 16384, 1073741824);

// In milliseconds: an unused connection lasts 15 seconds, loaded certificates 15 minutes.
constexpr int kIdleMs = 15000;
constexpr int kRefreshMs = 900000;
constexpr int kMaxFileBytes = 2147483647;

plat::String& hostNameOverride() {
  static plat::String name;
  return name;
}

// An override that is set wins, even an empty one. When the system has no name to give, the result
// is empty and the default URLs carry no domain.
std::string fullHostName() {
  const plat::String& o = hostNameOverride();
  if (!o.isNull()) return o.str();
  plat::String name = os::getFullHostName();
  return name.isNull() ? std::string() : std::string(name.str());
}

// "DC=d1,DC=d2" for the labels after the first.
std::string domainComponents(const std::string& host) {
  // "srv.example.org" gives "DC=example,DC=org"; a name without a dot gives an empty text.
  std::string out;
  size_t dot = host.find('.');
  while (dot != std::string::npos) {
    size_t next = host.find('.', dot + 1);
    // For the last label next is npos, which as a count takes the rest. In "a.bc.d" the first dot
    // is at 1 and the next at 4, so the label is substr(2, 2), "bc".
    std::string label = host.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    // A trailing or doubled dot yields an empty label, which would make a malformed "DC="
    // component.
    if (!label.empty()) {
      if (!out.empty()) out += ',';
      out += "DC=" + label;
    }
    dot = next;
  }
  return out;
}

// The container, and the domain after a comma when there is one: a DN
// never ends in a comma.
std::string defaultUrl(const char* container, const std::string& dcs) {
  std::string url = std::string("ldap://GSSAPI@/") + container;
  if (!dcs.empty()) url += "," + dcs;
  return url;
}

// Both null, or equal texts.
bool sameText(const char* a, const plat::String& b) {
  if (!a || b.isNull()) return !a && b.isNull();
  return strcmp(a, b.str()) == 0;
}

bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool isDirectoryUrl(const char* value) {
  return startsWithNoCase(value, "ldap:") || startsWithNoCase(value, "ldaps:");
}

// Touches no state of the service, so both the loop and a worker can call it.
ssl::SslCertList readFileStore(const char* value) {
  plat::String path = io::pathFromFileUrl(value);
  plat::File file(path.str(), plat::File::kRead, 0);
  // An empty file holds no certificates, which is no error.
  if (file.getSize() == 0) return {};
  plat::MBuf<unsigned char> bytes = file.readAll(kMaxFileBytes);
  return ssl::readPemCertificates(bytes.length(), reinterpret_cast<const char*>(bytes.data()));
}

// A store read off the loop: a directory store over a connection of its
// own.
ssl::SslCertList readStoreOffLoop(const char* name, const char* value) {
  if (startsWithNoCase(value, "file:")) return readFileStore(value);
  if (isDirectoryUrl(value)) {
    LdapUrl url;
    url.parse(value);
    LdapConnection conn(strcmp(url.scheme.str(), "ldaps") == 0, url.host.get(), url.port,
                        url.user.get(), url.password.get());
    LdapCertSearch search(conn, url.dn.str(), "(cACertificate=*)", false);
    return search.certs;
  }
  throw plat::Exception(plat::kFmt, "Unsupported scheme in %s", name);
}

// The stores' values taken on the loop (a URL may carry a bind password,
// wiped when the load goes) and what a worker read from them.
struct StoreLoad {
  ~StoreLoad() {
    // strlen needs a real text, hence the null check on each buffer.
    for (plat::String* v : {&trustValue, &interValue})
      if (v->buf()) plat::secureZero(v->buf(), strlen(v->buf()));
  }
  plat::String trustValue, interValue;
  ssl::SslCertList trust, inter;
  // The intermediates' failure after roots that loaded: those still count.
  std::exception_ptr interError;
};

}  // namespace

void setFullHostNameForTests(const char* name) {
  hostNameOverride().assign(name);
}

// Needs both a user store to search and an LDAP library to search with.
bool PubkeysLdapService::isAvailable() {
  return !userStore.getTypedValue().empty() && LdapApi::isAvailable();
}

// Derives the three default URLs from the host name, read anew on each call, so a reload follows a
// name that changed.
void PubkeysLdapService::setDirectoryDefaults() {
  const std::string dcs = domainComponents(fullHostName());
  userStore.setParam(defaultUrl("CN=Users", dcs).c_str(), plat::kPriorityDefault);
  intermediateStore.setParam(
      defaultUrl("CN=AIA,CN=Public Key Services,CN=Services,CN=Configuration", dcs).c_str(),
      plat::kPriorityDefault);
  trustStore.setParam(
      defaultUrl("CN=NTAuthCertificates,CN=Public Key Services,CN=Services,CN=Configuration", dcs)
          .c_str(),
      plat::kPriorityDefault);
}

PubkeysLdapService::PubkeysLdapService()
    : idleTimer_(this), refreshTimer_(this), revocationCache_(25, 43200000, 25, 300000) {
  (void)kTextsRegistered;
  setDirectoryDefaults();
  // One directory store is enough to put off both loads, since the first lookup reloads the two
  // together.
  if (isDirectoryUrl(trustStore.getTypedValue().str()) ||
      isDirectoryUrl(intermediateStore.getTypedValue().str())) {
    // A directory is searched at the first lookup (off the loop for
    // beginReadKeys); only the URLs are checked here, and no root is
    // trusted till then.
    checkStore(trustStore.getName(), trustStore.getTypedValue().str());
    if (!intermediateStore.getTypedValue().empty())
      checkStore(intermediateStore.getName(), intermediateStore.getTypedValue().str());
    // An empty root set still builds the client that chainVerifier needs. refreshTimer_ stays
    // stopped, which is what makes the first lookup load the stores.
    applyTrustStore({});
  } else {
    reloadTrustStore();
    reloadIntermediates();
    refreshTimer_.start(kRefreshMs);
  }
  // Registered last: if a load above throws, the destructor does not run and could not take the
  // callbacks away again.
  trustStore.addCallback(this);
  intermediateStore.addCallback(this);
}

PubkeysLdapService::~PubkeysLdapService() {
  trustStore.removeCallback(this);
  intermediateStore.removeCallback(this);
}

// Only marks the certificates as stale; the next lookup does the loading, so a change of several
// parameters costs one reload.
void PubkeysLdapService::parameterChanged(plat::ConfigParameter*, int) {
  refreshTimer_.stop();
}

// Acts for the idle timer alone. When the refresh timer runs out nothing needs doing, because
// lookups test whether it is still running.
bool PubkeysLdapService::handleTimeout(plat::Timer* timer) {
  if (timer == &idleTimer_) {
    vlog.debug("Closing idle LDAP connection");
    connection_.reset();
    connectionUser_.assign(nullptr);
    connectionPassword_.assign(nullptr);
  }
  return false;
}

// The timer starts after both loads succeeded. If one throws, it stays stopped and the next lookup
// tries again.
void PubkeysLdapService::refreshIfStale() {
  if (refreshTimer_.isRunning()) return;
  vlog.debug("Reloading trusted and intermediate certificates");
  setDirectoryDefaults();
  reloadTrustStore();
  reloadIntermediates();
  refreshTimer_.start(kRefreshMs);
}

// Raises what is wrong with a store's value without contacting a directory: a directory URL is
// only parsed, anything else is loaded for its errors.
void PubkeysLdapService::checkStore(const char* name, const char* value) {
  if (isDirectoryUrl(value)) {
    LdapUrl url;
    url.parse(value);
    return;
  }
  loadCertificates(name, value);
}

// Reads a store while the caller waits, a directory through the cached connection, whose idle time
// starts over after the search.
ssl::SslCertList PubkeysLdapService::loadCertificates(const char* name, const char* value) {
  if (startsWithNoCase(value, "file:")) return readFileStore(value);
  if (isDirectoryUrl(value)) {
    LdapUrl url;
    url.parse(value);
    LdapConnection& conn = connection(url);
    LdapCertSearch search(conn, url.dn.str(), "(cACertificate=*)", false);
    connectionUsed(conn);
    return search.certs;
  }
  throw plat::Exception(plat::kFmt, "Unsupported scheme in %s", name);
}

// The load comes first, so when it throws the roots in use stay in place.
void PubkeysLdapService::reloadTrustStore() {
  applyTrustStore(loadCertificates(trustStore.getName(), trustStore.getTypedValue().str()));
}

void PubkeysLdapService::applyTrustStore(const ssl::SslCertList& certs) {
  // The new roots take over only once they are loaded: checkers of keys
  // already handed out keep finding a client.
  std::unique_ptr<ssl::SslCertLookupCustom> roots(new ssl::SslCertLookupCustom);
  for (const ssl::SslCertPtr& cert : certs)
    roots->addCertificate(cert);
  // release hands the roots over to the factory, which in turn goes to the client; later access
  // leads through httpClient_, as in chainVerifier.
  std::unique_ptr<ssl::SslConnFactory> factory(new ssl::SslConnFactory(roots.release()));
  // strictProfile reads this value back, so the checkers apply the same setting to CRLs and OCSP
  // responses.
  factory->trustManager().strict = 0;
  std::unique_ptr<http::NativeHttpClient> client = ssl::createHttpClient(std::move(factory));
  // The revocation checkers send their requests through this client and accept http as well as
  // https URLs.
  client->allowHttp = true;
  httpClient_.reset(client.release());
}

// Cleared first, so a failed load leaves no intermediates instead of old ones. An empty parameter
// is valid and means there are none.
void PubkeysLdapService::reloadIntermediates() {
  intermediates_.clear();
  const plat::String& value = intermediateStore.getTypedValue();
  if (value.empty()) return;
  intermediates_ = loadCertificates(intermediateStore.getName(), value.str());
}

// The trust manager sits in the connector factory of the HTTP client, so user chains and the
// client's connections share one set of roots. applyTrustStore must have run before; the
// constructor sees to that on both of its paths.
ssl::MbedTlsTrustManager& PubkeysLdapService::chainVerifier() {
  auto* factory = httpClient_
                      ? dynamic_cast<ssl::SslConnFactory*>(httpClient_->sslConnectorFactory())
                      : nullptr;
  PLAT_ASSERT(factory);
  return factory->trustManager();
}

// Parses the user store's URL into url and returns the filter that finds the account there. The
// account is escaped wherever it enters the filter: "a*" becomes "a\2a" and matches literally
// instead of as a wildcard.
std::string PubkeysLdapService::userSearch(const char* account, long uid, LdapUrl& url) {
  const plat::String& store = userStore.getTypedValue();
  // An empty URL would name the library's default server anonymously.
  if (store.empty())
    throw plat::Exception(plat::kFmt, "Unsupported scheme in %s", userStore.getName());
  url.parse(store.str());
  std::string filter;
  if (nameMapping.getValue() == kRfc2307) {
    // For "ann" with uid 1001 this gives "(&(objectClass=posixAccount)(uid=ann)(uidNumber=1001))",
    // so name and number must both match.
    filter = std::string("(&(objectClass=posixAccount)(uid=") + escapeFilterValue(account).str() +
             ")(uidNumber=" + std::to_string(uid) + "))";
  } else {
    filter = "(&(objectClass=user)(objectCategory=person)";
    if (strchr(account, '@')) {
      filter += std::string("(userPrincipalName=") + escapeFilterValue(account).str() + ")";
    } else {
      const char* slash = strchr(account, '\\');
      filter += std::string("(sAMAccountName=") +
                escapeFilterValue(slash ? slash + 1 : account).str() + ")";
    }
    filter += ")";
  }
  return filter;
}

// Runs where the service's state may be used, not on a worker, since checking the chains needs
// intermediates_ and the trust manager. The DNs found are quoted and joined by commas into detail,
// which stays unset when no entry matched.
LdapKeys PubkeysLdapService::keysOf(const LdapCertSearch& search) {
  LdapKeys result;
  addCertificateKeys(search.certs, result.keys);
  if (!search.dns.empty()) {
    std::string detail;
    for (const std::string& dn : search.dns) {
      if (!detail.empty()) detail += ", ";
      detail += "\"" + dn + "\"";
    }
    result.detail = plat::String(detail.c_str());
  }
  return result;
}

LdapKeys PubkeysLdapService::readKeys(const char* account, long uid) {
  // Must come before connection(url): a reload from a directory may replace the cached connection,
  // and the reference taken below would then dangle.
  refreshIfStale();
  LdapUrl url;
  const std::string filter = userSearch(account, uid, url);
  LdapConnection& conn = connection(url);
  vlog.debug("Searching for user certificates with filter %s", filter.c_str());
  std::unique_ptr<LdapCertSearch> search;
  try {
    search = std::make_unique<LdapCertSearch>(conn, url.dn.str(), filter.c_str(), true);
  } catch (...) {
    // A failed search may leave the connection dead: the next lookup opens
    // another instead of failing on this one until the idle timer ends it.
    connectionFailed(conn);
    throw;
  }
  connectionUsed(conn);
  return keysOf(*search);
}

namespace {

// What the worker of one lookup hands back; touched by one thread at a time.
struct ReadJob {
  std::unique_ptr<LdapUrl> url;
  std::string filter;
  plat::SharedPtr<LdapConnection> conn;
  std::unique_ptr<LdapCertSearch> search;
};

// Owns the worker call, so dropping the handle drops the call with it.
class OffLoopRead : public PubkeysLdapService::ReadRequest {
 public:
  explicit OffLoopRead(std::unique_ptr<io::OffLoopCall> call) : call_(std::move(call)) {}

 private:
  std::unique_ptr<io::OffLoopCall> call_;
};

// The stores reloaded off the loop, then the search.
class ReloadThenRead : public PubkeysLdapService::ReadRequest {
 public:
  // reload stays in place after it has ended, because the function that fills read is owned by it
  // and still running at that moment.
  std::unique_ptr<io::OffLoopCall> reload;
  std::unique_ptr<PubkeysLdapService::ReadRequest> read;
};

}  // namespace

// With fresh certificates this is just beginSearch. Otherwise a worker loads the stores, and
// finish installs them and starts the search, so done is told once, by the search or by the catch
// in finish.
std::unique_ptr<PubkeysLdapService::ReadRequest> PubkeysLdapService::beginReadKeys(
    const char* account, long uid, ReadDone done) {
  if (refreshTimer_.isRunning()) return beginSearch(account, uid, std::move(done));
  vlog.debug("Reloading trusted and intermediate certificates");
  setDirectoryDefaults();
  {
    // What the search would raise is raised here, before any reload.
    LdapUrl url;
    userSearch(account, uid, url);
  }
  auto load = std::make_shared<StoreLoad>();
  load->trustValue.assign(trustStore.getTypedValue().str());
  load->interValue.assign(intermediateStore.getTypedValue().str());
  auto work = [load, trustName = std::string(trustStore.getName()),
               interName = std::string(intermediateStore.getName())] {
    // A failure of the roots ends the work and reaches finish as error, where it keeps the old
    // roots. A failure of the intermediates is kept aside instead, so that the new roots still get
    // installed.
    load->trust = readStoreOffLoop(trustName.c_str(), load->trustValue.str());
    if (load->interValue.empty()) return;
    try {
      load->inter = readStoreOffLoop(interName.c_str(), load->interValue.str());
    } catch (...) {
      load->interError = std::current_exception();
    }
  };
  auto request = std::make_unique<ReloadThenRead>();
  // A plain pointer is enough: the request owns the call, which owns finish. A shared pointer
  // captured there would keep the request alive through itself.
  ReloadThenRead* r = request.get();
  auto finish = [this, r, load, name = std::string(account), uid,
                 done = std::move(done)](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
      applyTrustStore(load->trust);
      // Thrown after the roots were applied but before the timer starts: this lookup fails, the
      // former intermediates stay, and the next lookup loads again.
      if (load->interError) std::rethrow_exception(load->interError);
      intermediates_ = std::move(load->inter);
      refreshTimer_.start(kRefreshMs);
      // done is passed as a copy because the catch below still needs it if beginSearch throws.
      r->read = beginSearch(name.c_str(), uid, done);
    } catch (...) {
      // done may destroy the request, and this with it.
      ReadDone tell = done;
      tell(LdapKeys(), std::current_exception());
    }
  };
  request->reload = std::make_unique<io::OffLoopCall>(std::move(work), std::move(finish));
  return request;
}

std::unique_ptr<PubkeysLdapService::ReadRequest> PubkeysLdapService::beginSearch(
    const char* account, long uid, ReadDone done) {
  auto job = std::make_shared<ReadJob>();
  job->url = std::make_unique<LdapUrl>();
  job->filter = userSearch(account, uid, *job->url);
  // Taken out of the cache, so the loop and the worker do not share a connection. It is null when
  // another search has it or it was bound for a different server or identity; the worker then
  // opens its own, and lookups can overlap.
  job->conn = takeConnection(*job->url);
  auto work = [job] {
    const LdapUrl& url = *job->url;
    if (!job->conn)
      job->conn.reset(new LdapConnection(strcmp(url.scheme.str(), "ldaps") == 0, url.host.get(),
                                         url.port, url.user.get(), url.password.get()));
    vlog.debug("Searching for user certificates with filter %s", job->filter.c_str());
    try {
      job->search =
          std::make_unique<LdapCertSearch>(*job->conn, url.dn.str(), job->filter.c_str(), true);
    } catch (...) {
      // A failed search may leave the connection dead: it goes here, and
      // the next lookup opens another.
      vlog.debug("Closing failed LDAP connection");
      job->conn.reset();
      throw;
    }
  };
  auto finish = [this, job, done = std::move(done)](std::exception_ptr error) {
    // The work has already dropped a connection whose search failed, so there is nothing to return
    // here.
    if (error) {
      done(LdapKeys(), error);
      return;
    }
    returnConnection(std::move(job->conn), job->url->user.get(), job->url->password.get());
    LdapKeys keys;
    // Only the evaluation is inside the try. With the final done call in it as well, an exception
    // thrown by done would have done called a second time.
    try {
      keys = keysOf(*job->search);
    } catch (...) {
      done(LdapKeys(), std::current_exception());
      return;
    }
    done(std::move(keys), nullptr);
  };
  return std::make_unique<OffLoopRead>(
      std::make_unique<io::OffLoopCall>(std::move(work), std::move(finish)));
}

// Appends a key for each distinct certificate with a valid chain and an RSA or EC key. A failure
// skips that one certificate and is logged, so one bad entry does not hide the user's other keys.
void PubkeysLdapService::addCertificateKeys(const ssl::SslCertList& certs,
                                            std::vector<AuthorizedKey>& out) {
  // An entry may hold one certificate many times: each is checked once.
  std::set<std::string> seen;
  for (const ssl::SslCertPtr& cert : certs) {
    const ssl::DerView& der = cert->derCertificate();
    // The DER bytes serve as the set's key, with their length given because they may contain
    // zeros.
    if (!seen.emplace(reinterpret_cast<const char*>(der.bytes), size_t(der.length)).second)
      continue;
    const int mode = revocationMode.getValue();
    const int limit = crlLimit.getValue();
    try {
      ssl::SslCertList chain = chainVerifier().verifyChain(cert, &intermediates_, plat::timeNow());
      AuthorizedKey key;
      if (cert->keyType == ssl::SslCertificate::kRsa) {
        std::unique_ptr<crypto::RsaPublicKey> k(cert->rsaPublicKey());
        key.sha256Id = sha256KeyId(*k);
      } else if (cert->keyType == ssl::SslCertificate::kEc) {
        std::unique_ptr<crypto::EcKey> k(cert->ecdsaPublicKey());
        key.sha256Id = sha256KeyId(*k);
      } else {
        continue;
      }
      key.advertize = true;
      // In Ignore mode the key carries no checker. Otherwise the checker keeps this service as an
      // unowned pointer to its sources, so the service must outlive the keys it hands out.
      if (mode != kIgnore)
        key.revocationChecker.reset(new LdapRevocationChecker(chain, mode, this, limit));
      out.push_back(std::move(key));
    } catch (const plat::Exception& e) {
      vlog.debug("Skipping certificate (subject=\"%s\"): %s", cert->subjectName.str(), e.message());
    }
  }
}

plat::SharedPtr<http::NativeHttpClient> PubkeysLdapService::httpClient() {
  return httpClient_;
}

ssl::RevocationCache& PubkeysLdapService::revocationCache() {
  return revocationCache_;
}

int PubkeysLdapService::strictProfile() {
  return chainVerifier().strict;
}

const char* PubkeysLdapService::userStoreUrl() {
  return userStore.getTypedValue().str();
}

// Returns the cached connection when scheme, host, port, user and password all match, else opens
// another. The reference is good until the cache is next replaced or emptied.
LdapConnection& PubkeysLdapService::connection(const LdapUrl& url) {
  const bool ldaps = strcmp(url.scheme.str(), "ldaps") == 0;
  if (connection_ && connection_->isLdaps() == ldaps && sameText(connection_->host(), url.host) &&
      connection_->port() == url.port &&
      // A connection bound as one identity never serves another.
      sameText(connectionUser_.get(), url.user) &&
      sameText(connectionPassword_.get(), url.password))
    return *connection_;
  // Opened before the cache is touched, so when this throws the old connection and its identity
  // remain.
  plat::SharedPtr<LdapConnection> conn(
      new LdapConnection(ldaps, url.host.get(), url.port, url.user.get(), url.password.get()));
  connection_ = conn;
  connectionUser_.assign(url.user.get());
  connectionPassword_.assign(url.password.get());
  idleTimer_.start(kIdleMs);
  return *connection_;
}

// Gives the cached connection away when it fits the URL, and null otherwise, leaving a connection
// that does not fit in place. Identity and timer go with it, since nothing is left for them to
// describe or close.
plat::SharedPtr<LdapConnection> PubkeysLdapService::takeConnection(const LdapUrl& url) {
  plat::SharedPtr<LdapConnection> taken;
  const bool ldaps = strcmp(url.scheme.str(), "ldaps") == 0;
  if (connection_ && connection_->isLdaps() == ldaps && sameText(connection_->host(), url.host) &&
      connection_->port() == url.port && sameText(connectionUser_.get(), url.user) &&
      sameText(connectionPassword_.get(), url.password)) {
    taken = std::move(connection_);
    connection_.reset();
    connectionUser_.assign(nullptr);
    connectionPassword_.assign(nullptr);
    idleTimer_.stop();
  }
  return taken;
}

// Takes back a lent connection, with the user and password it was bound as, since later matches
// rely on them. When two lookups overlapped, the first to return fills the cache and the second
// connection is let go.
void PubkeysLdapService::returnConnection(plat::SharedPtr<LdapConnection> conn, const char* user,
                                          const char* password) {
  if (!conn || connection_) return;
  connection_ = std::move(conn);
  connectionUser_.assign(user);
  connectionPassword_.assign(password);
  idleTimer_.start(kIdleMs);
}

void PubkeysLdapService::returnConnection(plat::SharedPtr<LdapConnection> conn,
                                          const LdapUrl& url) {
  returnConnection(std::move(conn), url.user.get(), url.password.get());
}

// Starts the idle period over from the end of a search. The comparison leaves the timer alone when
// the cache holds a different connection.
void PubkeysLdapService::connectionUsed(LdapConnection& conn) {
  if (connection_.get() == &conn) idleTimer_.start(kIdleMs);
}

// Empties the cache if it still holds the failed connection, and stops the timer that would have
// closed it.
void PubkeysLdapService::connectionFailed(LdapConnection& conn) {
  if (connection_.get() != &conn) return;
  vlog.debug("Closing failed LDAP connection");
  idleTimer_.stop();
  connection_.reset();
}

}  // namespace pubKey
