/*
 * Walks a chain from just below the root to the user certificate and settles each one through
 * cached or fetched OCSP responses and CRLs. The step methods return true when the current
 * certificate passed, and checkNextCertificate then moves on; false means that a download is under
 * way or that the callback was told, after which no member may be touched because the callback may
 * have destroyed the checker. Fetched data comes back through requestComplete, requestFailed or
 * crlSearched, which resume the walk. The queue pendingUrls_ serves OCSP first and CRLs later, and
 * ocspPhase_ says which of the two it holds.
 */
#include "pubKey/LdapRevocationChecker.h"

#include <climits>
#include <cstring>

#include "io/OffLoopCall.h"
#include "kxauth/AuthFailure.h"
#include "loc/Localize.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "pubKey/LdapConnection.h"
#include "pubKey/RevocationSources.h"
#include "pubKey/revocationMessages.h"
#include "ssl/OcspRequest.h"
#include "ssl/OcspResponse.h"
#include "ssl/RevocationCache.h"
#include "ssl/SslException.h"
#include "ssl/SslRevocationList.h"

namespace pubKey {

namespace {

plat::LogSrc vlog("RevocationChecker");
// Initialised for the side effect of the call; the constructor mentions it so that it counts as
// used.
const int kTextsRegistered = registerRevocationMessages();

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

bool isHttpUrl(const std::string& url) {
  return startsWith(url, "http://") || startsWith(url, "https://");
}

// Chooses the word for the log by exception type: an SslException counts as trouble with the data,
// anything else as trouble getting it.
const char* verb(const plat::Exception& e) {
  return dynamic_cast<const ssl::SslException*>(&e) ? "process" : "fetch";
}

// -1 stands for an exception that is no SslException, so callers can compare the result with a
// kind without casting themselves.
int sslKind(const plat::Exception& e) {
  auto* s = dynamic_cast<const ssl::SslException*>(&e);
  return s ? s->kind() : -1;
}

}  // namespace

PubkeyRevocationCheckerCallback::~PubkeyRevocationCheckerCallback() = default;
PubkeyRevocationChecker::~PubkeyRevocationChecker() = default;
RevocationSources::~RevocationSources() = default;

// The time limit in seconds follows from the size limit by integer division: 26214400 bytes /
// 622592 give 42 seconds. A small limit such as 16384 would give 0 and is raised to 1.
LdapRevocationChecker::LdapRevocationChecker(const ssl::SslCertList& chain, int mode,
                                             RevocationSources* store, int crlLimit)
    : chain_(chain),
      mode_(mode),
      store_(store),
      crlLimit_(crlLimit),
      fetchTimeLimit_(crlLimit / kCrlBytesPerSecond > 0 ? crlLimit / kCrlBytesPerSecond : 1) {
  (void)kTextsRegistered;
}

LdapRevocationChecker::~LdapRevocationChecker() {
  // Before the rest goes: a search still running answers nobody.
  search_.reset();
}

// The callback can run before this returns, for instance when the cache answers everything, so
// nothing may follow checkNextCertificate here.
void LdapRevocationChecker::check(PubkeyRevocationCheckerCallback* callback) {
  callback_ = callback;
  vlog.debug("[%p] Checking revocation of chain \"%s\" up to \"%s\"...", this,
             chain_.empty() ? "" : chain_.front()->subjectName.str(),
             chain_.empty() ? "" : chain_.back()->issuerName.str());
  checkNextCertificate();
}

// Each round takes the last certificate off as the issuer and checks the one before it. With user,
// intermediate and root, the first round checks the intermediate against the root and the second
// the user against the intermediate; the loop then ends with one certificate left. The root itself
// is not checked, and a chain of fewer than two passes at once.
void LdapRevocationChecker::checkNextCertificate() {
  while (chain_.size() >= 2) {
    issuer_ = chain_.back();
    chain_.pop_back();
    vlog.debug("[%p]   Checking revocation of certificate \"%s\"", this,
               chain_.back()->subjectName.str());
    // URLs, errors and the OCSP mark belong to one certificate; a leftover ocspTried_ would make a
    // later certificate without any source fail.
    pendingUrls_.clear();
    ocspTried_ = false;
    currentUrl_.clear();
    lastError_.clear();
    if (!startOcsp()) return;
  }
  vlog.debug("[%p]   Chain not revoked", this);
  answer(nullptr);
}

void LdapRevocationChecker::answer(const plat::Exception* e) {
  // The callback may destroy this checker: nothing may follow it.
  PubkeyRevocationCheckerCallback* cb = callback_;
  // Cleared before the call, so a second answer would reach nobody.
  callback_ = nullptr;
  if (cb) cb->revocationResult(e);
}

// Collects the responders of the current certificate. One that names none goes on to CRLs in every
// mode, kEnforceOcsp included.
bool LdapRevocationChecker::startOcsp() {
  ocspPhase_ = true;
  std::vector<plat::String> urls;
  try {
    urls = chain_.back()->ocspUrls();
  } catch (const plat::Exception& e) {
    // An unreadable extension counts as a tried source. Otherwise a certificate that also names no
    // CRL would pass under kEnforce as one without any revocation source.
    ocspTried_ = true;
    vlog.debug("[%p]   Bad authorityInfoAccess, %s (%s)", this, e.message(),
               mode_ == kEnforceOcsp ? "aborting" : "skipping OCSP");
    if (mode_ == kEnforceOcsp) {
      answer(&e);
      return false;
    }
    return startCrls();
  }
  if (urls.empty()) return startCrls();
  for (const plat::String& u : urls)
    pendingUrls_.emplace_back(u.str());
  ocspTried_ = true;
  return tryNextOcspResponder();
}

// Takes URLs off the queue until one is answered from the cache or a request is started. A URL is
// removed before it is tried, so a failure cannot bring it up again and the calls back into this
// method from applyOcspResponse come to an end.
bool LdapRevocationChecker::tryNextOcspResponder() {
  const ssl::SslCertificate& cert = *chain_.back();
  while (!pendingUrls_.empty()) {
    currentUrl_ = pendingUrls_.front();
    pendingUrls_.pop_front();
    plat::SharedPtr<ssl::OcspResponse> cached =
        store_->revocationCache().findOcsp(cert, *issuer_, currentUrl_.c_str());
    if (cached) {
      vlog.debug("[%p]     Using cached OCSP response: %s", this, currentUrl_.c_str());
      return applyOcspResponse(*cached);
    }
    if (!isHttpUrl(currentUrl_)) {
      vlog.debug("[%p]     Skipping unsupported OCSP responder: %s", this, currentUrl_.c_str());
      continue;
    }
    try {
      vlog.debug("[%p]     Trying OCSP responder: %s", this, currentUrl_.c_str());
      std::unique_ptr<ssl::OcspRequest> ocsp(ssl::OcspRequest::create(cert, *issuer_));
      // Kept until the answer arrives: requestComplete hands it to verify together with the
      // issuer.
      nonce_ = ocsp->nonce;
      request_ = client()->newRequest("POST", currentUrl_.c_str());
      request_->setBody("application/ocsp-request", ocsp->der);
      request_->setMaxBodySize(kOcspMaxBody);
      request_->setTimeout(kOcspTimeoutMs);
      request_->start(this);
      // The request is in flight; requestComplete or requestFailed goes on from here.
      return false;
    } catch (const plat::Exception& e) {
      vlog.debug("[%p]     Failed to %s OCSP response: %s", this, verb(e), e.message());
      lastError_ = e.message();
      // Drops a request that was created but could not be set up or started, before the next URL
      // is tried.
      request_.reset();
    }
  }
  vlog.debug("[%p]     Ran out of OCSP responders to try (%s)", this,
             mode_ == kEnforceOcsp ? "aborting" : "trying CRLs");
  return mode_ == kEnforceOcsp ? failNoRevocationInfo() : startCrls();
}

// Switches the callbacks and continueAfterFailure over to CRLs. It is reached when no responder is
// named or, outside kEnforceOcsp, when OCSP gave no usable answer.
bool LdapRevocationChecker::startCrls() {
  ocspPhase_ = false;
  std::vector<plat::String> urls;
  try {
    urls = chain_.back()->crlUrls();
  } catch (const plat::Exception& e) {
    vlog.debug("[%p]   Bad cRLDistributionPoints, %s (%s)", this, e.message(),
               mode_ == kCheckIfAvailable ? "skipping" : "aborting");
    if (mode_ != kCheckIfAvailable) {
      answer(&e);
      return false;
    }
    urls.clear();
  }
  if (!urls.empty()) {
    pendingUrls_.clear();
    for (const plat::String& u : urls)
      pendingUrls_.emplace_back(u.str());
    return tryNextCrl();
  }
  // A certificate naming no revocation source at all passes in every mode.
  if (!ocspTried_) return true;
  // Here OCSP was named but settled nothing, and there is no CRL to fall back on, so the mode
  // decides.
  return mode_ == kCheckIfAvailable ? true : failNoRevocationInfo();
}

// The CRL counterpart of tryNextOcspResponder. The cache is asked before the scheme is looked at,
// and a URL that cannot be started gives way to the next.
bool LdapRevocationChecker::tryNextCrl() {
  while (!pendingUrls_.empty()) {
    currentUrl_ = pendingUrls_.front();
    pendingUrls_.pop_front();
    plat::SharedPtr<ssl::SslRevocationList> cached =
        store_->revocationCache().findCrl(*issuer_, currentUrl_.c_str());
    if (cached) {
      vlog.debug("[%p]     Using cached CRL: %s", this, currentUrl_.c_str());
      return applyCrl(*cached);
    }
    bool http = isHttpUrl(currentUrl_);
    bool ldap = startsWith(currentUrl_, "ldap://") || startsWith(currentUrl_, "ldaps://");
    if (!http && !ldap) {
      vlog.debug("[%p]     Skipping unsupported CRL: %s", this, currentUrl_.c_str());
      continue;
    }
    try {
      vlog.debug("[%p]     Trying CRL: %s", this, currentUrl_.c_str());
      // A URL that resolveLdapCrlUrl rejects throws before any search starts and lands in the
      // catch below, like a failed HTTP start.
      if (ldap) return fetchCrlFromLdap();
      // Multiplied in 64 bits and capped, since the timeout is an int of milliseconds; 42 seconds
      // become 42000.
      int64_t ms = int64_t(fetchTimeLimit_) * 1000;
      request_ = client()->newRequest("GET", currentUrl_.c_str());
      request_->setMaxBodySize(crlLimit_);
      request_->setTimeout(ms > INT_MAX ? INT_MAX : int(ms));
      request_->start(this);
      return false;
    } catch (const plat::Exception& e) {
      vlog.debug("[%p]     Failed to %s CRL: %s", this, verb(e), e.message());
      lastError_ = e.message();
      request_.reset();
    }
  }
  vlog.debug("[%p]     Ran out of CRLs to try (%s)", this,
             mode_ == kCheckIfAvailable ? "skipping" : "aborting");
  return mode_ == kCheckIfAvailable ? true : failNoRevocationInfo();
}

namespace {

// Null equals only null, so an absent host, meaning the library's default server, is not taken for
// an empty one.
bool sameText(const plat::String& a, const plat::String& b) {
  if (!a.get() || !b.get()) return !a.get() && !b.get();
  return strcmp(a.get(), b.get()) == 0;
}

}  // namespace

// Fills out from the CRL's URL and completes it from the store's. A null or unreadable store URL
// leaves the parsed CRL URL as it is.
void resolveLdapCrlUrl(const char* crlUrl, const char* storeUrl, LdapUrl& out) {
  out.parse(crlUrl);
  if (!out.dn.get() || !*out.dn.get()) throw plat::Exception("Distinguished name missing");
  if (out.attributes.size() != 1) throw plat::Exception("One attribute name required");
  LdapUrl store;
  try {
    if (!storeUrl) return;
    store.parse(storeUrl);
  } catch (const plat::Exception&) {
    return;
  }
  if (!out.host.get()) {
    out.scheme = store.scheme;
    out.host = store.host;
    out.port = store.port;
  }
  // The bind credentials go to the store's own server only.
  if (sameText(out.scheme, store.scheme) && sameText(out.host, store.host) &&
      out.port == store.port) {
    out.user = store.user;
    out.password = store.password;
  }
}

// What the worker of one search hands back; touched by one thread at a
// time.
struct LdapRevocationChecker::CrlSearch {
  LdapUrl url;
  int timeLimit = 0;
  // Null when the store had no matching connection to lend; the worker then opens one.
  plat::SharedPtr<LdapConnection> conn;
  std::unique_ptr<LdapAttrSearch> search;
};

// Prepares everything that touches the store on the calling thread and leaves connecting and
// searching, which block, to the worker. The job is shared by both functions, so it lives as long
// as either of them.
bool LdapRevocationChecker::fetchCrlFromLdap() {
  auto job = std::make_shared<CrlSearch>();
  resolveLdapCrlUrl(currentUrl_.c_str(), store_->userStoreUrl(), job->url);
  job->timeLimit = fetchTimeLimit_;
  job->conn = store_->takeConnection(job->url);
  auto work = [job] {
    const LdapUrl& url = job->url;
    if (!job->conn)
      job->conn.reset(new LdapConnection(strcmp(url.scheme.str(), "ldaps") == 0, url.host.get(),
                                         url.port, url.user.get(), url.password.get()));
    try {
      job->search =
          std::make_unique<LdapAttrSearch>(*job->conn, url.dn.get(), url.attributes[0].c_str(),
                                           url.scope, url.filter.get(), job->timeLimit);
    } catch (...) {
      // A failed search may leave the connection dead: it goes here.
      job->conn.reset();
      throw;
    }
  };
  // The raw this is good because the destructor resets search_ first, after which the end function
  // is no longer called.
  search_ = std::make_unique<io::OffLoopCall>(
      std::move(work), [this, job](std::exception_ptr error) { crlSearched(job, error); });
  return false;
}

void LdapRevocationChecker::crlSearched(const std::shared_ptr<CrlSearch>& job,
                                        std::exception_ptr error) {
  // Moved to a local because continueAfterFailure may put a new search into search_, and the
  // callback may destroy the checker, while the function owned by this call is still running.
  std::unique_ptr<io::OffLoopCall> ended = std::move(search_);
  bool ok;
  try {
    if (error) std::rethrow_exception(error);
    // Handed back before the result is examined: an empty or bad CRL says nothing against the
    // connection.
    store_->returnConnection(std::move(job->conn), job->url);
    if (job->search->values.empty()) throw plat::Exception("LDAP search returned empty");
    const std::vector<uint8_t>& der = job->search->values[0];
    plat::SharedPtr<ssl::SslRevocationList> crl(
        ssl::SslRevocationList::create(int(der.size()), der.data()));
    crl->strictProfile = store_->strictProfile();
    crl->verify(*issuer_);
    // Added after verify, so a CRL that fails verification is not served from the cache later.
    store_->revocationCache().addCrl(*issuer_, currentUrl_.c_str(), crl);
    ok = applyCrl(*crl);
  } catch (const plat::Exception& e) {
    vlog.debug("[%p]     Failed to %s CRL: %s", this, verb(e), e.message());
    lastError_ = e.message();
    ok = continueAfterFailure();
  }
  // ok is a local: after false the checker may be gone, and only true allows members to be used
  // again.
  if (ok) checkNextCertificate();
}

bool LdapRevocationChecker::revoked() {
  vlog.debug("[%p]     Certificate revoked (\"%s\")", this, chain_.back()->subjectName.str());
  kxauth::AuthFailure e(loc::translate("pubKey_auth_cert_revoked"));
  answer(&e);
  return false;
}

// Ends the whole check with the error as it is, without trying the remaining URLs.
bool LdapRevocationChecker::failed(const plat::Exception& e) {
  vlog.debug("[%p]     Failed to check certificate revocation (\"%s\"): %s", this,
             chain_.back()->subjectName.str(), e.message());
  answer(&e);
  return false;
}

// Settles the certificate by one CRL. A revoked entry becomes an AuthFailure; any other error from
// checkCertificate is passed on unchanged and is final too.
bool LdapRevocationChecker::applyCrl(const ssl::SslRevocationList& crl) {
  try {
    crl.checkCertificate(*chain_.back());
  } catch (const plat::Exception& e) {
    return sslKind(e) == ssl::SslException::kRevoked ? revoked() : failed(e);
  }
  vlog.debug("[%p]     Certificate not revoked", this);
  return true;
}

// One outcome is not final here: the kind kOcspWrongResponder moves on to the next responder, and
// from there possibly to CRLs. Revocation and other errors end the check.
bool LdapRevocationChecker::applyOcspResponse(const ssl::OcspResponse& response) {
  try {
    response.checkCertStatus(*chain_.back(), *issuer_, plat::timeNow());
  } catch (const plat::Exception& e) {
    int kind = sslKind(e);
    if (kind == ssl::SslException::kRevoked) return revoked();
    if (kind != ssl::SslException::kOcspWrongResponder) return failed(e);
    vlog.debug("[%p]     OCSP responder returned 'Unknown' status", this);
    return tryNextOcspResponder();
  }
  vlog.debug("[%p]     Certificate not revoked", this);
  return true;
}

namespace {

// Kind 11 with the last error after a full stop rather than the usual ": ".
class NotFetched : public ssl::SslException {
 public:
  explicit NotFetched(const std::string& lastError) noexcept
      : ssl::SslException(kRevocationNotFetched) {
    // Empty when no fetch failed, for instance because the URLs were all skipped as unsupported;
    // the kind's own text then stands alone.
    if (lastError.empty()) return;
    std::string text = std::string(kindText(kRevocationNotFetched)) + ". Last error: " + lastError;
    setMessage(text.c_str());
  }
};

}  // namespace

bool LdapRevocationChecker::failNoRevocationInfo() {
  NotFetched e(lastError_);
  answer(&e);
  return false;
}

// Asked for once and then held, so a reload that gives the store a new client does not take this
// one away in mid-walk.
plat::SharedPtr<http::NativeHttpClient> LdapRevocationChecker::client() {
  if (!httpClient_) httpClient_ = store_->httpClient();
  return httpClient_;
}

// Parses, verifies, caches and applies a finished download, in that order. The body is taken
// before the request is moved into a local, which keeps the request alive to the end of this call
// and leaves request_ free for the next one.
void LdapRevocationChecker::requestComplete(http::HttpRequest* request) {
  http::HttpBody body = request->responseBody();
  std::unique_ptr<http::HttpRequest> done = std::move(request_);
  const ssl::SslCertificate& cert = *chain_.back();
  bool ok;
  try {
    // A missing body is handed on as zero bytes with a null pointer, and it is up to create to
    // judge it.
    int length = body ? body->length() : 0;
    const unsigned char* bytes = body ? body->data() : nullptr;
    if (ocspPhase_) {
      plat::SharedPtr<ssl::OcspResponse> response(ssl::OcspResponse::create(length, bytes));
      response->strictProfile = store_->strictProfile();
      response->checkResponseStatus();
      response->verify(*issuer_, nonce_, plat::timeNow());
      store_->revocationCache().addOcsp(cert, *issuer_, currentUrl_.c_str(), response);
      ok = applyOcspResponse(*response);
    } else {
      plat::SharedPtr<ssl::SslRevocationList> crl(ssl::SslRevocationList::create(length, bytes));
      crl->strictProfile = store_->strictProfile();
      crl->verify(*issuer_);
      store_->revocationCache().addCrl(*issuer_, currentUrl_.c_str(), crl);
      ok = applyCrl(*crl);
    }
  } catch (const plat::Exception& e) {
    vlog.debug("[%p]     Failed to process %s: %s", this, ocspPhase_ ? "OCSP response" : "CRL",
               e.message());
    lastError_ = e.message();
    // Data that cannot be parsed or verified costs only this URL; the next one gets its turn.
    ok = continueAfterFailure();
  }
  if (ok) checkNextCertificate();
}

void LdapRevocationChecker::requestFailed(http::HttpRequest*, const plat::Exception& e) {
  vlog.debug("[%p]     Failed to fetch %s: %s", this, ocspPhase_ ? "OCSP response" : "CRL",
             e.message());
  lastError_ = e.message();
  // e may belong to the request: it is not used after this.
  std::unique_ptr<http::HttpRequest> done = std::move(request_);
  if (continueAfterFailure()) checkNextCertificate();
}

// Resumes with the next URL of the current phase. When none is left, OCSP gives way to CRLs unless
// kEnforceOcsp forbids it, and the CRL phase ends in a pass under kCheckIfAvailable or a failure
// otherwise.
bool LdapRevocationChecker::continueAfterFailure() {
  if (!pendingUrls_.empty()) return ocspPhase_ ? tryNextOcspResponder() : tryNextCrl();
  if (ocspPhase_) {
    vlog.debug("[%p]     Ran out of OCSP responders to try (%s)", this,
               mode_ == kEnforceOcsp ? "aborting" : "trying CRLs");
    return mode_ == kEnforceOcsp ? failNoRevocationInfo() : startCrls();
  }
  vlog.debug("[%p]     Ran out of CRLs to try (%s)", this,
             mode_ == kCheckIfAvailable ? "skipping" : "aborting");
  return mode_ == kCheckIfAvailable ? true : failNoRevocationInfo();
}

}  // namespace pubKey
