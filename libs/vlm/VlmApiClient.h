#pragma once

// The client side of the Velmara console's REST API: the client forms the
// console URLs and owns the HTTP client (trusting only the CA file named by
// VLMCerts); each request performs one call and reports its outcome once,
// from the event loop of the thread that started it. Requests are shared
// objects kept alive by the client until a later pass of the loop after
// their outcome, so a caller may drop its owner right after start().

#include <memory>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "plat/ConfigParameter.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "vlm/DeviceRecord.h"

namespace http {
class NativeHttpClient;
}

namespace plat {
class JsonObject;
}

namespace vlm {

// 0 logs nothing; 1 the heading lines of exchanges with a body and of error
// answers; 2 every heading and header line; above 2 only error answers.
extern plat::IntParameter vlmRequestDump;

// What the device tells the console about itself on join and renew.
struct DeviceInfo {
  DeviceInfo();
  // "name", "version", "os", "ipAddresses", "applications".
  void write(plat::JsonObject& object) const;

  plat::String name;
  plat::String version;
  plat::String os;
  std::vector<std::string> addresses;  // the first IPv4, then the first IPv6
};

class VlmApiRequest;

class VlmApiClient : private plat::Timer::Callback {
 public:
  VlmApiClient();
  ~VlmApiClient() override;
  VlmApiClient(const VlmApiClient&) = delete;
  VlmApiClient& operator=(const VlmApiClient&) = delete;

  // The console URLs of a path below the API root, from the current VLMHost.
  static std::string secureUrl(const char* host, const char* path);
  static std::string plainUrl(const char* host, const char* path);
  std::unique_ptr<http::HttpRequest> makeUrl(const char* method, const char* path);
  std::unique_ptr<http::HttpRequest> makeUrlPlain(const char* method, const char* path);

  // Moves a started request to the finished list, released from the loop.
  void finish(VlmApiRequest* request);
  void addActive(std::shared_ptr<VlmApiRequest> request);
  size_t activeCount() const { return active_.size(); }
  size_t finishedCount() const { return finished_.size(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;

  std::unique_ptr<http::NativeHttpClient> http_;
  std::vector<std::shared_ptr<VlmApiRequest>> active_;
  std::vector<std::shared_ptr<VlmApiRequest>> finished_;
  plat::Timer releaseTimer_;
};

class VlmApiRequest : public http::HttpCallback,
                      private plat::Timer::Callback,
                      public std::enable_shared_from_this<VlmApiRequest> {
 public:
  ~VlmApiRequest() override;

  // One attempt; a failure to start is reported as unreachable from a later
  // pass of the loop, never from inside start().
  void start();

  virtual bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
  virtual void requestSucceeded(http::HttpRequest* request);
  virtual void requestFailed(http::HttpRequest* request);

  http::HttpRequest* request() const { return request_.get(); }

 protected:
  explicit VlmApiRequest(VlmApiClient* client);

  virtual std::unique_ptr<http::HttpRequest> buildRequest() = 0;
  virtual void onConnectionError();
  virtual void onErrorStatus(int status) = 0;
  // May raise while the answer is read; the outcome must then not have been
  // told yet (reported() false).
  virtual void onResponse(http::HttpRequest* request) = 0;

  // Set by the concrete requests right before they tell their callback.
  void markReported() { reported_ = true; }

  VlmApiClient* client_;  // not owned

 private:
  bool statusReceived(http::HttpRequest* request, int status) override;
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, const plat::Exception& e) override;
  bool handleTimeout(plat::Timer* timer) override;
  void finish();

  std::unique_ptr<http::HttpRequest> request_;
  plat::Timer startFailureTimer_;
  bool noResponse_ = false;
  bool reported_ = false;
};

class DeviceJoinRequest : public VlmApiRequest {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void deviceJoined(DeviceRecord& record) = 0;
    virtual void deviceJoinFailed(bool rejected) = 0;
  };
  static std::shared_ptr<DeviceJoinRequest> create(VlmApiClient* client, Callback* callback,
                                                   const char* token);
  ~DeviceJoinRequest() override;
  const std::string& document() const { return document_; }

 protected:
  std::unique_ptr<http::HttpRequest> buildRequest() override;
  void onConnectionError() override;
  void onErrorStatus(int status) override;
  void onResponse(http::HttpRequest* request) override;

 private:
  DeviceJoinRequest(VlmApiClient* client, Callback* callback, const char* token);
  Callback* callback_;  // not owned, may be null
  std::string document_;
};

class DeviceRenewRequest : public VlmApiRequest {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void deviceRenewed(DeviceRecord& record) = 0;
    virtual void deviceRenewFailed(bool unreachable) = 0;
  };
  static std::shared_ptr<DeviceRenewRequest> create(VlmApiClient* client, Callback* callback,
                                                    const char* deviceId, const char* password);
  ~DeviceRenewRequest() override;
  // The outcome goes nowhere: its callback is about to go.
  void dropCallback() { callback_ = nullptr; }

 protected:
  std::unique_ptr<http::HttpRequest> buildRequest() override;
  void onConnectionError() override;
  void onErrorStatus(int status) override;
  void onResponse(http::HttpRequest* request) override;

 private:
  DeviceRenewRequest(VlmApiClient* client, Callback* callback, const char* deviceId,
                     const char* password);
  Callback* callback_;  // not owned, may be null
  plat::String deviceId_;
  plat::String password_;  // zeroed when freed
};

class DeviceRemoveRequest : public VlmApiRequest {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // 'r' removed, 'f' the console refused, 'c' the console was unreachable.
    virtual void deviceRemoveResult(char code) = 0;
  };
  static std::shared_ptr<DeviceRemoveRequest> create(VlmApiClient* client, Callback* callback,
                                                     const char* deviceId, const char* password);
  ~DeviceRemoveRequest() override;

 protected:
  std::unique_ptr<http::HttpRequest> buildRequest() override;
  void onConnectionError() override;
  void onErrorStatus(int status) override;
  void onResponse(http::HttpRequest* request) override;

 private:
  DeviceRemoveRequest(VlmApiClient* client, Callback* callback, const char* deviceId,
                      const char* password);
  Callback* callback_;  // not owned, may be null
  plat::String deviceId_;
  plat::String password_;  // zeroed when freed
};

// Fetches the console's CA over plain http, checks its SHA-256 against the
// expected digest and only then puts it in place of the VLMCerts file.
class HostCARequest : public VlmApiRequest {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void hostCAFetched(const std::string& pem) = 0;
    virtual void hostCAFetchFailed(bool rejected) = 0;
  };
  static constexpr int kTimeoutMs = 6000;
  static std::shared_ptr<HostCARequest> create(VlmApiClient* client, Callback* callback,
                                               const char* expectedDigest);
  ~HostCARequest() override;

 protected:
  std::unique_ptr<http::HttpRequest> buildRequest() override;
  void onConnectionError() override;
  void onErrorStatus(int status) override;
  void onResponse(http::HttpRequest* request) override;

 private:
  HostCARequest(VlmApiClient* client, Callback* callback, const char* expectedDigest);
  Callback* callback_;  // not owned, may be null
  std::string expected_;
};

}  // namespace vlm
