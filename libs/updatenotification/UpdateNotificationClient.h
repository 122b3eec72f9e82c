#pragma once

// One form-encoded HTTPS POST per update check, its answer handed to the
// module that asked.

#include <memory>

#include "http/HttpClient.h"
#include "plat/String.h"

namespace ssl {
class SslCertLookup;
}

namespace updatenotification {

class UpdateNotificationClient;

class UpdateNotificationRequestCallback {
 public:
  virtual ~UpdateNotificationRequestCallback();
  // The service address, null when none is configured.
  virtual plat::String getServiceUrl() = 0;
  virtual void updateCheckSucceeded(UpdateNotificationClient* client, int length,
                                    const unsigned char* body) = 0;
  virtual void updateCheckFailed(UpdateNotificationClient* client, const plat::Exception& e) = 0;
};

class UpdateNotificationClient : public http::HttpCallback {
 public:
  // callback: not owned. lookup: the trusted certificates (owned; null: the
  // system's trusted set).
  explicit UpdateNotificationClient(UpdateNotificationRequestCallback* callback,
                                    ssl::SslCertLookup* lookup = nullptr);
  ~UpdateNotificationClient() override;

  // Raises "No update notification service address configured." and
  // "Invalid protocol. URL must begin with 'https://'". A request still in
  // flight is dropped without a callback.
  void post(int length, const char* body);
  // Drops the request in flight; nothing is called back.
  void cancel();
  bool inFlight() const { return request_ != nullptr; }

  bool statusReceived(http::HttpRequest* request, int status) override;
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, const plat::Exception& e) override;

 private:
  UpdateNotificationRequestCallback* callback_;  // not owned
  std::unique_ptr<http::HttpClient> http_;
  std::unique_ptr<http::HttpRequest> request_;
};

}  // namespace updatenotification
