#include "vlm/VlmApiClient.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "crypto/Sha.h"
#include "http/HttpHelpers.h"
#include "http/NativeHttpClient.h"
#include "io/getLocalAddresses.h"
#include "os/HostName.h"
#include "os/SystemInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TransactedFile.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonValue.h"
#include "plat/textUtils.h"
#include "rdr/MemOutStream.h"
#include "rdr/StrWriter.h"
#include "ssl/SslConnFactory.h"
#include "vlm/SslCertLookupVlm.h"
#include "vlm/VlmParams.h"

namespace vlm {

plat::IntParameter vlmRequestDump("_VlmRequestDump", "", 0, false, nullptr, 0, 2147483647);

namespace {

plat::LogSrc clientLog("VlmApiClient");
plat::LogSrc vlog("VlmApiRequest");
plat::LogSrc joinLog("DeviceJoinRequest");
plat::LogSrc caLog("HostCARequest");

constexpr char kMask[] = "********";

bool startsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

plat::SharedPtr<plat::JsonValue> jsonText(const char* text) {
  return plat::SharedPtr<plat::JsonValue>(new plat::JsonString(text));
}

std::string writeJson(const plat::JsonObject& object) {
  rdr::MemOutStream mem;
  rdr::StrWriter writer(mem);
  object.write(writer, 0);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

plat::MBuf<unsigned char> bytesOf(const std::string& text) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                   int(text.size()));
}

std::string renewDocument() {
  plat::JsonObject object;
  DeviceInfo().write(object);
  return writeJson(object);
}

}  // namespace

DeviceInfo::DeviceInfo()
    : name(os::getPrettyHostName()), version(http::versionText()), os(os::getOsName()) {
  for (int family : {AF_INET, AF_INET6}) {
    io::IpInfoList list = io::getLocalAddresses(family);
    if (!list.addresses.empty()) addresses.emplace_back(list.addresses.front().getHostStr());
  }
}

void DeviceInfo::write(plat::JsonObject& object) const {
  object.set("name", jsonText(os::getPrettyHostName().str()));
  object.set("version", jsonText(http::versionText()));
  object.set("os", jsonText(os::getOsName().str()));
  plat::SharedPtr<plat::JsonArray> list(new plat::JsonArray);
  for (const std::string& a : addresses)
    list->append(jsonText(a.c_str()));
  object.set("ipAddresses", list);
  object.set("applications", jsonText("WebRTC"));
}

VlmApiClient::VlmApiClient()
    : http_(ssl::createHttpClient(std::make_unique<ssl::SslConnFactory>(new SslCertLookupVlm))),
      releaseTimer_(this) {
  // The CA fetch is plain http; its answer counts only through its digest.
  http_->allowHttp = true;
}

VlmApiClient::~VlmApiClient() = default;

std::string VlmApiClient::secureUrl(const char* host, const char* path) {
  std::string url = std::string(host) + "/api/1.0/" + path;
  if (!startsWithNoCase(url, "https://")) url = "https://" + url;
  return url;
}

std::string VlmApiClient::plainUrl(const char* host, const char* path) {
  std::string rest = host;
  if (startsWithNoCase(rest, "https://")) rest.erase(0, 8);
  std::string url = rest + "/api/1.0/" + path;
  if (!startsWithNoCase(url, "http://")) url = "http://" + url;
  return url;
}

std::unique_ptr<http::HttpRequest> VlmApiClient::makeUrl(const char* method, const char* path) {
  return http_->newRequest(method, secureUrl(vlmHost.getValueStr().str(), path).c_str());
}

std::unique_ptr<http::HttpRequest> VlmApiClient::makeUrlPlain(const char* method,
                                                              const char* path) {
  return http_->newRequest(method, plainUrl(vlmHost.getValueStr().str(), path).c_str());
}

void VlmApiClient::addActive(std::shared_ptr<VlmApiRequest> request) {
  active_.push_back(std::move(request));
}

void VlmApiClient::finish(VlmApiRequest* request) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const std::shared_ptr<VlmApiRequest>& r) { return r.get() == request; });
  if (it == active_.end()) return;
  finished_.push_back(std::move(*it));
  active_.erase(it);
  releaseTimer_.start(0);
}

bool VlmApiClient::handleTimeout(plat::Timer*) {
  // A release may destroy a request whose destructor does nothing here.
  std::vector<std::shared_ptr<VlmApiRequest>> done;
  done.swap(finished_);
  done.clear();
  return false;
}

VlmApiRequest::VlmApiRequest(VlmApiClient* client) : client_(client), startFailureTimer_(this) {}

VlmApiRequest::~VlmApiRequest() = default;

void VlmApiRequest::start() {
  client_->addActive(shared_from_this());
  noResponse_ = false;
  reported_ = false;
  try {
    request_.reset();
    request_ = buildRequest();
    const int dump = vlmRequestDump.getValue();
    if (dump == 2 || (dump == 1 && request_->requestBody().length() > 0))
      vlog.status("[%p] Request data", static_cast<void*>(request_.get()));
    if (dump == 2) {
      for (const auto& [name, value] : request_->requestHeaders()) {
        const bool secret = strcasecmp(name.c_str(), "Authorization") == 0;
        vlog.status("%s: %s", name.c_str(), secret ? kMask : value.c_str());
      }
    }
    request_->start(this);
  } catch (const plat::Exception& e) {
    vlog.error("Failed to start request: %s", e.str());
    startFailureTimer_.start(0);
  }
}

bool VlmApiRequest::statusReceived(http::HttpRequest*, int status) {
  return isSuccessStatus(status);
}

void VlmApiRequest::requestComplete(http::HttpRequest* request) {
  requestSucceeded(request);
}

void VlmApiRequest::requestFailed(http::HttpRequest* request, const plat::Exception& e) {
  // Only a refused status carries one; every other failure came before a
  // complete answer.
  const auto* error = dynamic_cast<const http::HttpError*>(&e);
  noResponse_ = !error || error->status() < 0;
  requestFailed(request);
}

void VlmApiRequest::requestSucceeded(http::HttpRequest* request) {
  const int dump = vlmRequestDump.getValue();
  if (dump > 0) {
    http::HttpBody body = request->responseBody();
    const bool hasBody = body && body->length() > 0;
    if (dump == 2 || (dump == 1 && hasBody))
      vlog.status("[%p] Response data for %s (%d):", static_cast<void*>(request), request->url(),
                  request->status());
    if (dump == 2) {
      for (const auto& [name, value] : request->responseHeaders())
        vlog.status("%s: %s", name.c_str(), value.c_str());
    }
  }
  // An answer that cannot be read is a failed attempt: it must still end
  // with an outcome and a finish, or its caller waits for ever.
  try {
    if (request->state() != http::HttpRequest::kComplete) throw plat::Exception("Invalid response");
    onResponse(request);
  } catch (const plat::Exception& e) {
    if (reported_) throw;
    vlog.error("Unreadable answer from %s: %s", request->url(), e.str());
    onConnectionError();
  }
  finish();
}

void VlmApiRequest::requestFailed(http::HttpRequest* request) {
  if (noResponse_) {
    onConnectionError();
  } else {
    if (vlmRequestDump.getValue() > 0)
      vlog.status("[%p] Error response for %s (%d)", static_cast<void*>(request), request->url(),
                  request->status());
    onErrorStatus(request->status());
  }
  finish();
}

bool VlmApiRequest::handleTimeout(plat::Timer*) {
  onConnectionError();
  finish();
  return false;
}

void VlmApiRequest::onConnectionError() {
  vlog.error("Velmara connection error!");
}

void VlmApiRequest::finish() {
  client_->finish(this);
}

// Join.

DeviceJoinRequest::Callback::~Callback() = default;

std::shared_ptr<DeviceJoinRequest> DeviceJoinRequest::create(VlmApiClient* client,
                                                             Callback* callback,
                                                             const char* token) {
  return std::shared_ptr<DeviceJoinRequest>(new DeviceJoinRequest(client, callback, token));
}

DeviceJoinRequest::DeviceJoinRequest(VlmApiClient* client, Callback* callback, const char* token)
    : VlmApiRequest(client), callback_(callback) {
  plat::JsonObject object;
  object.set("token", jsonText(token ? token : ""));
  DeviceInfo().write(object);
  document_ = writeJson(object);
}

DeviceJoinRequest::~DeviceJoinRequest() {
  plat::secureZero(document_.data(), document_.size());
}

std::unique_ptr<http::HttpRequest> DeviceJoinRequest::buildRequest() {
  std::unique_ptr<http::HttpRequest> request = client_->makeUrl("POST", "devices/join");
  request->setBody("application/json", bytesOf(document_));
  return request;
}

void DeviceJoinRequest::onConnectionError() {
  VlmApiRequest::onConnectionError();
  markReported();
  if (callback_) callback_->deviceJoinFailed(false);
}

void DeviceJoinRequest::onErrorStatus(int) {
  markReported();
  if (callback_) callback_->deviceJoinFailed(true);
}

void DeviceJoinRequest::onResponse(http::HttpRequest* request) {
  http::HttpBody body = request->responseBody();
  DeviceRecord record = body ? readDeviceRecord(body->data(), body->length())
                             : readDeviceRecord("", 0);
  markReported();
  if (callback_) callback_->deviceJoined(record);
}

// Renew.

DeviceRenewRequest::Callback::~Callback() = default;

std::shared_ptr<DeviceRenewRequest> DeviceRenewRequest::create(VlmApiClient* client,
                                                               Callback* callback,
                                                               const char* deviceId,
                                                               const char* password) {
  return std::shared_ptr<DeviceRenewRequest>(
      new DeviceRenewRequest(client, callback, deviceId, password));
}

DeviceRenewRequest::DeviceRenewRequest(VlmApiClient* client, Callback* callback,
                                       const char* deviceId, const char* password)
    : VlmApiRequest(client), callback_(callback), deviceId_(deviceId), password_(password) {}

DeviceRenewRequest::~DeviceRenewRequest() {
  password_.assign(nullptr);
}

std::unique_ptr<http::HttpRequest> DeviceRenewRequest::buildRequest() {
  plat::DString path;
  path.appendf("devices/%s/renew", deviceId_.str());
  std::unique_ptr<http::HttpRequest> request = client_->makeUrl("POST", path.str());
  request->setBasicAuth(deviceId_.str(), password_.str());
  request->setBody("application/json", bytesOf(renewDocument()));
  return request;
}

void DeviceRenewRequest::onConnectionError() {
  VlmApiRequest::onConnectionError();
  markReported();
  if (callback_) callback_->deviceRenewFailed(true);
}

void DeviceRenewRequest::onErrorStatus(int status) {
  markReported();
  // A console that is overloaded or restarting has not refused the device:
  // the renewal is retried as when it cannot be reached.
  const bool unreachable = status >= 500 || status == 429;
  if (callback_) callback_->deviceRenewFailed(unreachable);
}

void DeviceRenewRequest::onResponse(http::HttpRequest* request) {
  if (!callback_) return;
  http::HttpBody body = request->responseBody();
  DeviceRecord record = body ? readDeviceRecord(body->data(), body->length())
                             : readDeviceRecord("", 0);
  markReported();
  callback_->deviceRenewed(record);
}

// Remove.

DeviceRemoveRequest::Callback::~Callback() = default;

std::shared_ptr<DeviceRemoveRequest> DeviceRemoveRequest::create(VlmApiClient* client,
                                                                 Callback* callback,
                                                                 const char* deviceId,
                                                                 const char* password) {
  return std::shared_ptr<DeviceRemoveRequest>(
      new DeviceRemoveRequest(client, callback, deviceId, password));
}

DeviceRemoveRequest::DeviceRemoveRequest(VlmApiClient* client, Callback* callback,
                                         const char* deviceId, const char* password)
    : VlmApiRequest(client), callback_(callback), deviceId_(deviceId), password_(password) {}

DeviceRemoveRequest::~DeviceRemoveRequest() {
  password_.assign(nullptr);
}

std::unique_ptr<http::HttpRequest> DeviceRemoveRequest::buildRequest() {
  plat::DString path;
  path.appendf("devices/%s", deviceId_.str());
  std::unique_ptr<http::HttpRequest> request = client_->makeUrl("DELETE", path.str());
  request->setBasicAuth(deviceId_.str(), password_.str());
  return request;
}

void DeviceRemoveRequest::onConnectionError() {
  VlmApiRequest::onConnectionError();
  markReported();
  if (callback_) callback_->deviceRemoveResult('c');
}

void DeviceRemoveRequest::onErrorStatus(int) {
  markReported();
  if (callback_) callback_->deviceRemoveResult('f');
}

void DeviceRemoveRequest::onResponse(http::HttpRequest*) {
  markReported();
  if (callback_) callback_->deviceRemoveResult('r');
}

// CA fetch.

HostCARequest::Callback::~Callback() = default;

std::shared_ptr<HostCARequest> HostCARequest::create(VlmApiClient* client, Callback* callback,
                                                     const char* expectedDigest) {
  return std::shared_ptr<HostCARequest>(new HostCARequest(client, callback, expectedDigest));
}

HostCARequest::HostCARequest(VlmApiClient* client, Callback* callback, const char* expectedDigest)
    : VlmApiRequest(client), callback_(callback), expected_(expectedDigest ? expectedDigest : "") {}

HostCARequest::~HostCARequest() = default;

std::unique_ptr<http::HttpRequest> HostCARequest::buildRequest() {
  std::unique_ptr<http::HttpRequest> request = client_->makeUrlPlain("GET", "certificate/ca.pem");
  request->setTimeout(kTimeoutMs);
  return request;
}

void HostCARequest::onConnectionError() {
  VlmApiRequest::onConnectionError();
  markReported();
  if (callback_) callback_->hostCAFetchFailed(false);
}

void HostCARequest::onErrorStatus(int) {
  markReported();
  if (callback_) callback_->hostCAFetchFailed(true);
}

void HostCARequest::onResponse(http::HttpRequest* request) {
  http::HttpBody body = request->responseBody();
  const unsigned char* data = body ? body->data() : nullptr;
  const int length = body ? body->length() : 0;

  crypto::Sha sha(256);
  sha.update(size_t(length), data);
  unsigned char digest[32];
  sha.final(digest, sizeof(digest));
  char actual[65];
  for (int i = 0; i < 32; i++)
    snprintf(actual + 2 * i, 3, "%02x", digest[i]);

  markReported();
  if (strcasecmp(actual, expected_.c_str()) != 0) {
    caLog.error("Host CA SHA256 mismatch. expected=%s actual=%s", expected_.c_str(), actual);
    if (callback_) callback_->hostCAFetchFailed(true);
    return;
  }

  const plat::String configured = vlmCerts.getValueStr();
  try {
    plat::DString path;
    plat::expandEnvVars(path, configured.str(), nullptr, true);
    // The console's trust anchor: written owner-only beside the target and
    // renamed over it, so nobody sees or swaps in a half-written CA.
    plat::TransactedFile file(path.str(), plat::File::kWrite | plat::File::kPrivate);
    if (length > 0 && fwrite(data, 1, size_t(length), file.get()) != size_t(length))
      throw plat::Exception("Failed to write host CA data");
    if (fchmod(file.fd(), 0644) != 0) throw plat::Exception("Failed to write host CA data");
    file.commit();
  } catch (const plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    caLog.error("Failed to save host CA file %s: %s", configured.str(), full);
    if (callback_) callback_->hostCAFetchFailed(true);
    return;
  }
  if (callback_)
    callback_->hostCAFetched(std::string(reinterpret_cast<const char*>(data), size_t(length)));
}

}  // namespace vlm
