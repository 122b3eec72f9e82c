#pragma once

// One call of a cloud REST service. It finds a node of the service through
// the bootstrap configuration (or goes to the one that answered last), sends
// the request with the provider's credentials, and deals with everything
// between the first attempt and a final answer: Retry-After waits (at most
// 11), other nodes after transport failures, 500 and 503 (at most
// _HostedCapsMaxAttempts nodes), redirects (at most 5 per node; with
// credentials only to the same origin), and finally exactly one succeeded
// or failed for its callback.
//
// States: created; started (waiting for a node, a reply, retryTimer or
// noCredentialsTimer); done after the callback. nodeAttempts and
// retryAfterCount only grow; redirectCount starts again on every node.
// The callback owns the request and may delete it inside succeeded or
// failed; deleting it earlier cancels everything silently.

#include <cstdint>
#include <memory>

#include "hosted/HostedBootstrapInfo.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsCredProvider.h"
#include "http/HeaderMap.h"
#include "http/HttpClient.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace hostedremoteaccess {

class CapsClient;
class CapsRequest;

class CapsRequestCallback {
 public:
  virtual ~CapsRequestCallback();
  // contentType: the reply's, null when absent. The request may be deleted
  // inside either call.
  virtual void succeeded(CapsRequest* request, const http::HttpBody& body,
                         const char* contentType) = 0;
  virtual void failed(CapsRequest* request, const hosted::HostedException& error) = 0;
  // Whether a final status counts as success.
  virtual bool isSuccess(CapsRequest* request, int status) = 0;
  // A Retry-After wait of ms begins.
  virtual void retrying(int ms) = 0;
};

class CapsRequest : private hosted::HostedBootstrapInfoCallback,
                    private hosted::HostedRequestCallback,
                    private plat::Timer::Callback {
 public:
  // Without a provider: no credentials unless set before start. client and
  // callback: not owned; outlive this. body: JSON, may be null.
  CapsRequest(CapsClient* client, int service, const char* path, CapsRequestCallback* callback,
              const char* method = "GET", const plat::MBuf<unsigned char>* body = nullptr);
  // provider (not owned; outlives this) is asked for every attempt; with
  // credentialsRequired a request without credentials fails "CAPSNoCreds"
  // instead of going out.
  CapsRequest(CapsCredProvider* provider, int service, const char* path,
              CapsRequestCallback* callback, bool credentialsRequired, const char* method = "GET",
              const plat::MBuf<unsigned char>* body = nullptr);
  ~CapsRequest() override;
  CapsRequest(const CapsRequest&) = delete;
  CapsRequest& operator=(const CapsRequest&) = delete;

  // Only on a request without provider, before start.
  void setBasicCredentials(const char* user, const char* password);
  void setBearerToken(const char* token);

  void start();

  // Of the judged reply; -1 and empty before one.
  int status() const { return status_; }
  const http::HeaderMap& responseHeaders() const { return responseHeaders_; }
  // The judged reply's body (a refusal's too); null before one.
  const http::HttpBody& responseBody() const { return responseBody_; }
  // Local time minus the reply's Date (100-ns units), 0 without one.
  int64_t clockSkew() const { return clockSkew_; }
  // The reply's Date, else the local time.
  int64_t serverTime() const;
  // serverTime less _CapsResponseFudgeSecs, unless that would not be positive.
  int64_t fudgedServerTime() const;
  // The query parameter of the Link header's next page, or null.
  plat::String nextPageParam(const char* name) const;

  const char* path() const { return path_.str(); }
  int service() const { return service_; }
  int nodeAttempts() const { return nodeAttempts_; }
  int retryAfterCount() const { return retryAfterCount_; }
  const char* fullUrl() const { return fullUrl_.get(); }

 private:
  // The credentials given to a request without a provider. Wiped when freed.
  class DummyCapsCredProvider : public CapsCredProvider {
   public:
    using CapsCredProvider::CapsCredProvider;
    ~DummyCapsCredProvider() override;
    bool getBearerToken(plat::String& token) override;
    bool getBasicCredentials(plat::String& user, plat::String& password) override;
    plat::String token;
    plat::String user;
    plat::String password;
  };

  void parameterValue(const char* uri) override;
  void parameterFailed(const hosted::HostedException& error) override;
  void requestSucceeded(hosted::HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(hosted::HostedRequest* request, const plat::Exception& error) override;
  bool isSuccessStatus(hosted::HostedRequest* request, int status) override;
  bool handleTimeout(plat::Timer* timer) override;

  void askForNode(const hosted::HostedException* error, int delayMs);
  void sendToNode();
  void send(const char* url);
  void storeReply(const http::HttpRequest& reply, const http::HttpBody& body);
  void retryAfter(int ms);
  void retryWithNewNode(const hosted::HostedException& error);
  bool followRedirect(const char* location);
  void finish(bool ok, const hosted::HostedException& error);

  CapsClient* client_;  // not owned
  int service_;
  plat::String path_;
  plat::String method_;
  plat::MBuf<unsigned char> body_;
  CapsRequestCallback* callback_;  // not owned
  CapsCredProvider* provider_;     // not owned, or embeddedProvider_
  DummyCapsCredProvider embeddedProvider_;
  bool credentialsRequired_ = false;
  hosted::HostedBootstrapInfo bootstrapInfo_;
  std::unique_ptr<hosted::HostedRequest> hostedRequest_;
  plat::String baseUrl_;
  plat::String fullUrl_;
  plat::Timer retryTimer_;
  plat::Timer noCredentialsTimer_;
  bool credentialsApplied_ = false;
  int nodeAttempts_ = 0;
  int retryAfterCount_ = 0;
  int redirectCount_ = 0;
  http::HeaderMap responseHeaders_;
  int status_ = -1;
  http::HttpBody responseBody_;
  int64_t clockSkew_ = 0;
};

}  // namespace hostedremoteaccess
