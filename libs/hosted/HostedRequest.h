#pragma once

// One HTTPS call to a hosted service: the system's headers and credentials,
// optional dumps of what goes out and comes back, and the result handed to a
// HostedRequestCallback from the event loop of the thread that made it. The
// HTTP client is asynchronous: nothing here waits.
//
// HostedClients is what every user of one hosted configuration shares: the
// HTTP client whose TLS connectors check servers against the configuration's
// roots and present its client certificate.

#include <cstdint>
#include <memory>

#include "hosted/Bed.h"
#include "hosted/HostedException.h"
#include "http/HttpClient.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace hosted {

class BootstrapClient;
class HostedConfig;
class HostedFormatCallback;
class HostedRequest;

inline constexpr const char* kBusinessIdHeader = "Kovalt-Business-Operation-ID";
inline constexpr const char* kActionIdHeader = "Kovalt-API-Action-ID";

class HostedRequestCallback {
 public:
  virtual ~HostedRequestCallback();
  // contentType: the reply's Content-Type, null when absent. The request may
  // be deleted inside the call.
  virtual void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                                const char* contentType) = 0;
  // error: the transport, TLS or proxy failure, or an http::HttpError for a
  // status isSuccessStatus refused; valid during the call. The request may
  // be deleted inside the call.
  virtual void requestFailed(HostedRequest* request, const plat::Exception& error) = 0;
  // Only 200 by default.
  virtual bool isSuccessStatus(HostedRequest* request, int status);
};

// For clients whose replies are one BED map: decodes the body of a success
// and turns every failure (transport, status, undecodable body) into a
// HostedException of the service, which names the error.
class HostedBedReplyCallback : public HostedRequestCallback {
 public:
  explicit HostedBedReplyCallback(int service) : service_(service) {}

  // The request may be deleted inside either call.
  virtual void replyReceived(HostedRequest* request, const BedPtr& reply) = 0;
  virtual void replyFailed(HostedRequest* request, const HostedException& error) = 0;

  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) final;
  void requestFailed(HostedRequest* request, const plat::Exception& error) final;

  int service() const { return service_; }

 private:
  int service_;
};

class HostedClients {
 public:
  // formatCallback: formats bodies for the dumps; not owned, outlives this;
  // may be null.
  HostedClients(const plat::SharedPtr<HostedConfig>& config,
                HostedFormatCallback* formatCallback);
  ~HostedClients();
  HostedClients(const HostedClients&) = delete;
  HostedClients& operator=(const HostedClients&) = delete;

  http::HttpClient& httpClient() { return *httpClient_; }
  // One GET per bootstrap URL for every attempt that asks meanwhile.
  BootstrapClient& bootstrapClient() { return *bootstrapClient_; }
  HostedFormatCallback* formatCallback() const { return formatCallback_; }
  const plat::SharedPtr<HostedConfig>& config() const { return config_; }

 private:
  plat::SharedPtr<HostedConfig> config_;
  HostedFormatCallback* formatCallback_;  // not owned
  std::unique_ptr<http::HttpClient> httpClient_;
  // Made after the HTTP client and deleted before it: its requests go
  // through it.
  std::unique_ptr<BootstrapClient> bootstrapClient_;
};

class HostedRequest : private http::HttpCallback {
 public:
  // uri: the full text (as a rule HostedUri::toString()); method "GET",
  // "PUT" or "POST"; body: may be null for none; contentType: the body's
  // type, kBedMediaType for BED. clients and callback: not owned, outlive
  // this. An authenticated request must go to an https URI.
  HostedRequest(HostedClients& clients, const char* uri, HostedRequestCallback* callback,
                const HostedConfig& config, bool authenticate, const char* method,
                const plat::MBuf<unsigned char>* body, const char* contentType);
  // Stops a request in progress: the callback hears nothing more.
  ~HostedRequest() override;
  HostedRequest(const HostedRequest&) = delete;
  HostedRequest& operator=(const HostedRequest&) = delete;

  // Dumps the request when asked and sends it; exactly one of the
  // callback's requestSucceeded and requestFailed follows, from the loop.
  void start();

  // For a request the server holds open for ms: ms + 15 s + min(ms / 4,
  // 15 s).
  void setLongPollTimeout(int ms);
  void setBasicAuth(const char* user, const char* password);
  void setHeader(const char* name, const char* value);
  // A new connection made for this request is not kept afterwards.
  void setCloseConnection();

  // Since the HTTP request started (monotonic); 0 before.
  int64_t elapsedMs() const;
  bool isSecure() const;
  const char* uri() const { return uri_.get(); }
  http::HttpRequest& httpRequest() { return *request_; }
  // The time-out given to the HTTP request, in milliseconds.
  int timeoutMs() const { return timeoutMs_; }

 private:
  bool statusReceived(http::HttpRequest* request, int status) override;
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, const plat::Exception& e) override;

  std::unique_ptr<http::HttpRequest> request_;
  HostedFormatCallback* formatCallback_;  // not owned; may be null
  HostedRequestCallback* callback_;       // not owned
  plat::String uri_;
  int timeoutMs_ = 0;
};

// The text itself when it holds only ASCII letters and digits, else "_" and
// its URL-safe base64 form without padding.
plat::String encodePrincipal(const char* text);

}  // namespace hosted
