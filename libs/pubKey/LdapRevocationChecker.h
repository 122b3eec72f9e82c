#pragma once

// Revocation checking of a verified chain by OCSP (HTTP POST) and CRLs
// (HTTP GET or LDAP), from the certificate below the trusted root down to
// the user certificate. Downloads are asynchronous: the walk goes on from
// the HTTP client's callbacks on the main thread, and LDAP searches run on
// a worker, the walk going on from their end on the main thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "http/HttpClient.h"
#include "http/NativeHttpClient.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "pubKey/PubkeyRevocationChecker.h"
#include "ssl/SslCertificate.h"

namespace ssl {
class OcspResponse;
class SslRevocationList;
}  // namespace ssl

namespace io {
class OffLoopCall;
}

namespace pubKey {

class RevocationSources;
struct LdapUrl;

// The endpoint of an LDAP distribution point: crlUrl parsed, with the
// store's server when it names no host, and the store's credentials only
// when scheme, host and port are the store's. storeUrl may be null or bad.
// Raises plat::Exception for a bad crlUrl, one without a DN or without
// exactly one attribute.
void resolveLdapCrlUrl(const char* crlUrl, const char* storeUrl, LdapUrl& out);

class LdapRevocationChecker : public PubkeyRevocationChecker, private http::HttpCallback {
 public:
  enum Mode { kEnforceOcsp = 0, kEnforce = 1, kCheckIfAvailable = 2 };
  static constexpr int kOcspMaxBody = 16384;
  static constexpr int kOcspTimeoutMs = 20000;
  // Bytes of CRL per second of download time.
  static constexpr int kCrlBytesPerSecond = 622592;

  // chain: verified, user certificate first, trusted root last. store: not
  // owned; outlives the checker. Nothing is fetched here.
  LdapRevocationChecker(const ssl::SslCertList& chain, int mode, RevocationSources* store,
                        int crlLimit);
  // Drops the download or search in flight; no callback follows.
  ~LdapRevocationChecker() override;

  void check(PubkeyRevocationCheckerCallback* callback) override;

  int fetchTimeLimit() const { return fetchTimeLimit_; }

 private:
  static bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
  bool statusReceived(http::HttpRequest*, int status) override { return isSuccessStatus(status); }
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, const plat::Exception& e) override;

  // Each returns true when the certificate passed and the walk may go on,
  // false when a download is in flight or the callback was called.
  void checkNextCertificate();
  bool startOcsp();
  bool tryNextOcspResponder();
  bool startCrls();
  bool tryNextCrl();
  // Starts the search off the loop; the walk goes on from crlSearched.
  bool fetchCrlFromLdap();
  struct CrlSearch;
  void crlSearched(const std::shared_ptr<CrlSearch>& job, std::exception_ptr error);
  bool applyCrl(const ssl::SslRevocationList& crl);
  bool applyOcspResponse(const ssl::OcspResponse& response);
  bool revoked();
  bool failed(const plat::Exception& e);
  bool failNoRevocationInfo();
  bool continueAfterFailure();
  void answer(const plat::Exception* e);
  plat::SharedPtr<http::NativeHttpClient> client();

  ssl::SslCertList chain_;
  ssl::SslCertPtr issuer_;
  int mode_;
  RevocationSources* store_;  // not owned; outlives this
  int crlLimit_;
  int fetchTimeLimit_;
  PubkeyRevocationCheckerCallback* callback_ = nullptr;  // not owned
  std::deque<std::string> pendingUrls_;
  bool ocspTried_ = false;
  std::string currentUrl_;
  std::string lastError_;
  plat::MBuf<unsigned char> nonce_;
  bool ocspPhase_ = false;
  plat::SharedPtr<http::NativeHttpClient> httpClient_;
  std::unique_ptr<http::HttpRequest> request_;
  std::unique_ptr<io::OffLoopCall> search_;  // an LDAP CRL search under way
};

}  // namespace pubKey
