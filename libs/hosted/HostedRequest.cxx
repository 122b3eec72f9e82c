#include "hosted/HostedRequest.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "hosted/BedText.h"
#include "hosted/BootstrapClient.h"
#include "hosted/HostedConfig.h"
#include "hosted/SecretText.h"
#include "http/HttpHelpers.h"
#include "http/NativeHttpClient.h"
#include "io/IoConnector.h"
#include "plat/Base64.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/svc/Uuid.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslConnFactory.h"
#include "ssl/SslPrivateKey.h"
#include "ssl/SslVerifier.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedRequest");

plat::IntParameter requestTimeout("HostedRequestTimeout",
                                  "The timeout for requests to Kovalt services (in seconds).", 15,
                                  true, nullptr, 0, INT_MAX);
plat::IntParameter requestDump("_HostedRequestDump", "", 0, false, nullptr, 0, INT_MAX);

// The TLS connectors of the hosted clients: the configuration's roots under
// the public-HTTPS verifier, and its client certificate when it has one.
// Holds the configuration, so it lives as long as the HTTP client.
class HostedSslFactory : public http::SslConnectorFactory {
 public:
  explicit HostedSslFactory(const plat::SharedPtr<HostedConfig>& config)
      : config_(config), tls_(config->vendorConfig()->trustManager(), nullptr) {
    const plat::MBuf<unsigned char>& cert = config->clientCertificate();
    const plat::MBuf<unsigned char>& key = config->clientKey();
    if (cert.empty() || key.empty()) return;
    // PEM texts with their end inside the buffer; a key that needs a pass
    // phrase yields none, and then no certificate is presented.
    std::string certPem(reinterpret_cast<const char*>(cert.data()), size_t(cert.length()));
    plat::MBuf<unsigned char> keyPem(key.length() + 1);
    memcpy(keyPem.data(), key.data(), size_t(key.length()));
    keyPem.data()[key.length()] = 0;
    try {
      tls_.setClientCertificate(ssl::SslCertificate::fromPem(certPem.c_str()),
                                ssl::SslPrivateKey::fromPem(
                                    reinterpret_cast<const char*>(keyPem.data()), nullptr));
    } catch (const plat::Exception& e) {
      vlog.error("Client certificate not usable: %s", e.message());
    }
  }

  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* name) override {
    return tls_.makeConnector(std::move(inner), name);
  }

 private:
  plat::SharedPtr<HostedConfig> config_;
  ssl::SslConnFactory tls_;
};

bool dumpsRequest(int level, bool hasBody) {
  return level == 2 || (level == 1 && hasBody);
}

// The header as dumps show it: the credentials of Authorization by length
// only, after their scheme.
std::string dumpHeader(const std::string& name, const std::string& value) {
  if (strcasecmp(name.c_str(), "Authorization") != 0) return name + ": " + value;
  size_t blank = value.find(' ');
  std::string scheme = blank == std::string::npos ? "" : value.substr(0, blank + 1);
  int secretLen = int(value.size() - scheme.size());
  return name + ": " + scheme + secretText(secretLen).str();
}

void dumpHeaders(const http::HeaderMap& headers) {
  for (const auto& [name, value] : headers)
    vlog.status("%s", dumpHeader(name, value).c_str());
}

void dumpBody(HostedFormatCallback* format, const char* contentType,
              const plat::MBuf<unsigned char>& body) {
  if (!format || body.empty()) return;
  plat::String text = format->format(contentType, body.data(), body.length());
  if (text.get()) vlog.writeLines(30, text.get());
}

std::unique_ptr<http::HttpClient> makeHttpClient(const plat::SharedPtr<HostedConfig>& config) {
  auto client = ssl::createHttpClient(std::make_unique<HostedSslFactory>(config));
  // A bootstrap document may come over plain http: its signature, not the
  // transport, vouches for it. Credentials never go there: a request
  // authenticates only over https.
  client->allowHttp = true;
  return client;
}

}  // namespace

HostedRequestCallback::~HostedRequestCallback() = default;

bool HostedRequestCallback::isSuccessStatus(HostedRequest*, int status) {
  return status == 200;
}

void HostedBedReplyCallback::requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                                              const char* contentType) {
  BedPtr reply;
  try {
    BedDecoder decoder(body->data(), body->length());
    reply = decodeBedBody(decoder, contentType, true);
  } catch (const plat::Exception& e) {
    replyFailed(request, HostedException(service_, "BED", e.message()));
    return;
  }
  replyReceived(request, reply);
}

void HostedBedReplyCallback::requestFailed(HostedRequest* request, const plat::Exception& error) {
  replyFailed(request, HostedException(service_, error, nullptr));
}

HostedClients::HostedClients(const plat::SharedPtr<HostedConfig>& config,
                             HostedFormatCallback* formatCallback)
    : config_(config),
      formatCallback_(formatCallback),
      httpClient_(makeHttpClient(config)),
      bootstrapClient_(std::make_unique<BootstrapClient>(*this, *config_)) {}

HostedClients::~HostedClients() { bootstrapClient_.reset(); }

HostedRequest::HostedRequest(HostedClients& clients, const char* uri,
                             HostedRequestCallback* callback, const HostedConfig& config,
                             bool authenticate, const char* method,
                             const plat::MBuf<unsigned char>* body, const char* contentType)
    : request_(clients.httpClient().newRequest(method, uri)),
      formatCallback_(clients.formatCallback()),
      callback_(callback),
      uri_(uri) {
  PLAT_ASSERT(isSecure() || !authenticate);
  if (body && body->data()) request_->setBody(contentType, *body);

  int seconds = requestTimeout.getValue();
  timeoutMs_ = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
  request_->setTimeout(timeoutMs_);

  if (authenticate) {
    const plat::String& token = config.principalToken();
    const plat::String& password = config.principalPassword();
    if (token.get()) {
      std::string value = std::string("Bearer ") + token.get();
      if (password.get()) {
        char* encoded = plat::base64Encode(int(strlen(password.get())), password.get());
        value += ":";
        value += encoded;
        plat::secureZero(encoded, strlen(encoded));
        delete[] encoded;
      }
      request_->setHeader("Authorization", value.c_str());
      plat::secureZero(value.data(), value.size());
    } else if (password.get()) {
      request_->setBasicAuth(config.principalName().get() ? config.principalName().get() : "",
                             password.get());
    }
  }

  request_->setHeader(kBusinessIdHeader, config.businessId().get());
  plat::String actionId = plat::String::adopt(plat::Uuid::generate().toString());
  vlog.debug("%s: %s [%p]", kActionIdHeader, actionId.get(), static_cast<void*>(this));
  request_->setHeader(kActionIdHeader, actionId.get());
  std::string accept = std::string(kBedMediaType) + ", application/json, */*;q=0.5";
  request_->setHeader("Accept", accept.c_str());
}

HostedRequest::~HostedRequest() = default;

void HostedRequest::start() {
  const int level = requestDump.getValue();
  const plat::MBuf<unsigned char>& body = request_->requestBody();
  if (dumpsRequest(level, !body.empty())) {
    vlog.status("[%p] Request data for %s:", static_cast<void*>(this), uri_.get());
    if (level == 2) dumpHeaders(request_->requestHeaders());
    const char* type = request_->requestHeaders().get("Content-Type");
    if (type) dumpBody(formatCallback_, type, body);
  }
  request_->start(this);
}

void HostedRequest::setLongPollTimeout(int ms) {
  int64_t total = int64_t(ms) + 15000 + std::min(ms / 4, 15000);
  timeoutMs_ = int(std::clamp<int64_t>(total, 0, INT_MAX));
  request_->setTimeout(timeoutMs_);
}

void HostedRequest::setBasicAuth(const char* user, const char* password) {
  request_->setBasicAuth(user, password);
}

void HostedRequest::setHeader(const char* name, const char* value) {
  request_->setHeader(name, value);
}

void HostedRequest::setCloseConnection() {
  request_->closeNewConnection();
}

int64_t HostedRequest::elapsedMs() const {
  int64_t started = request_->startTime();
  if (started < 0) return 0;
  return (plat::monoTime() - started) / 10000;
}

bool HostedRequest::isSecure() const {
  return strncmp(uri_.get() ? uri_.get() : "", "https://", 8) == 0;
}

bool HostedRequest::statusReceived(http::HttpRequest*, int) {
  // Every reply's body is read, so that it can be dumped and handed over.
  return true;
}

void HostedRequest::requestComplete(http::HttpRequest* request) {
  http::HttpBody body = request->responseBody();
  const char* type = request->responseHeaders().get("Content-Type");
  plat::String contentType(type);
  const int status = request->status();
  const int level = requestDump.getValue();
  const bool hasBody = body.get() && !body->empty();
  if (dumpsRequest(level, hasBody)) {
    vlog.status("[%p] Response data for %s (%d):", static_cast<void*>(request), request->url(),
                status);
    if (level == 2) dumpHeaders(request->responseHeaders());
    if (hasBody) dumpBody(formatCallback_, contentType.get(), *body);
  }
  // The callback may delete this: nothing of it is touched afterwards.
  HostedRequestCallback* callback = callback_;
  if (callback->isSuccessStatus(this, status)) {
    if (!body.get()) body = http::HttpBody(new plat::MBuf<unsigned char>());
    callback->requestSucceeded(this, body, contentType.get());
  } else {
    callback->requestFailed(this, http::HttpError(status));
  }
}

void HostedRequest::requestFailed(http::HttpRequest*, const plat::Exception& e) {
  callback_->requestFailed(this, e);
}

plat::String encodePrincipal(const char* text) {
  PLAT_ASSERT(text && "principal");
  bool plain = true;
  for (const char* p = text; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
      plain = false;
  if (plain) return plat::String(text);
  char* encoded = plat::base64Encode(int(strlen(text)), text, true);
  plat::String result = plat::String::adopt(plat::strFormat("_%s", encoded));
  delete[] encoded;
  return result;
}

}  // namespace hosted
