/*
 * Sends one form-encoded POST per call and reports how it ended through the callback. post() asks
 * the callback for the address and starts the request; the HTTP layer then drives statusReceived,
 * requestComplete and requestFailed. request_ holds the request in flight, so emptying it is how a
 * check is cancelled.
 */
#include "updatenotification/UpdateNotificationClient.h"

#include <string.h>

#include "http/NativeHttpClient.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "ssl/SslConnFactory.h"

namespace updatenotification {

namespace {

plat::LogSrc vlog("UpdateNotificationRequest");

constexpr int kMaxReplyBytes = 1024 * 1024;

}  // namespace

UpdateNotificationRequestCallback::~UpdateNotificationRequestCallback() = default;

UpdateNotificationClient::UpdateNotificationClient(UpdateNotificationRequestCallback* callback,
                                                   ssl::SslCertLookup* lookup)
    : callback_(callback), http_(ssl::SslConnFactory::createDefault(lookup)) {}

UpdateNotificationClient::~UpdateNotificationClient() {
  request_.reset();
}

void UpdateNotificationClient::post(int length, const char* body) {
  plat::String url = callback_->getServiceUrl();
  if (url.isNull()) throw plat::Exception("No update notification service address configured.");
  if (strncmp(url.get(), "https://", 8) != 0)
    throw plat::Exception("Invalid protocol. URL must begin with 'https://'");
  // Both address checks throw before this point, so a refused address leaves an earlier request
  // running.
  request_.reset();
  request_ = http_->newRequest("POST", url.get());
  request_->setBody(
      "application/x-www-form-urlencoded",
      plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(body), length));
  request_->setTimeout(15000);
  // A notification is a small JSON document: a larger body is refused as it
  // arrives, not gathered up to the HTTP limit.
  request_->setMaxBodySize(kMaxReplyBytes);
  request_->closeNewConnection();
  request_->start(this);
}

void UpdateNotificationClient::cancel() {
  request_.reset();
}

bool UpdateNotificationClient::statusReceived(http::HttpRequest*, int status) {
  return status == 200;
}

void UpdateNotificationClient::requestComplete(http::HttpRequest* request) {
  http::HttpBody body = request->responseBody();
  int length = body.get() ? body->length() : 0;
  vlog.debug("Success (%d bytes)", length);
  const char* type = request->responseHeaders().get("Content-Type");
  // An empty body passes with any type and is reported as a success with length 0 and a null body.
  // A non-empty body that is not JSON ends here with neither callback.
  if ((!type || !strstr(type, "application/json")) && length > 0) {
    vlog.error("Unexpected content: %s", type ? type : "undefined");
    request_.reset();
    return;
  }
  // The body stays valid after the request goes.
  std::unique_ptr<http::HttpRequest> done = std::move(request_);
  // request_ is already empty here, so inFlight() is false and the callback may post() again; done
  // keeps the finished request alive until it returns.
  callback_->updateCheckSucceeded(this, length, length ? body->data() : nullptr);
}

void UpdateNotificationClient::requestFailed(http::HttpRequest*, const plat::Exception& e) {
  vlog.debug("Error (%s)", e.str());
  plat::Exception copy(e);
  std::unique_ptr<http::HttpRequest> done = std::move(request_);
  callback_->updateCheckFailed(this, copy);
}

}  // namespace updatenotification
