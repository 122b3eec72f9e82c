#include "http/NativeHttpClient.h"

#include <cstring>

#include "http/HarDocument.h"
#include "http/NativeHttpRequest.h"
#include "http/ProxyConfig.h"
#include "io/EndpointUri.h"
#include "io/IpInfo.h"
#include "io/ProxyError.h"
#include "io/proxy/ProxyFetcher.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "io/endpointName.h"
#include "os/PersistentStore.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace http {

namespace {

plat::LogSrc vlog("HttpClient");

plat::BoolParameter harDump("_HttpHarDump", "", false);

// The connector for a host and port through the proxy the settings choose.
std::unique_ptr<io::IoConnector> proxyAware(const char* host, int port) {
  try {
    return makeProxyConnector(ProxyConfig::globalConfig(), host, port);
  } catch (plat::Exception& e) {
    // Going direct would pass the proxy the administrator set: the
    // connection fails with the error instead.
    vlog.error("Unable to read proxy settings: %s", e.message());
    return std::make_unique<io::ProxyFetcherConnector>(std::make_unique<io::ProxyFetcherSync>(e),
                                                       host, port);
  }
}

}  // namespace

SslConnectorFactory::~SslConnectorFactory() = default;
HttpCallback::~HttpCallback() = default;
HttpRequest::~HttpRequest() = default;
HttpClient::~HttpClient() = default;

NativeHttpClient::NativeHttpClient(std::unique_ptr<SslConnectorFactory> ssl)
    : allowHttp(!ssl), ssl_(std::move(ssl)), pool_(this), created_(plat::timeNow()) {}

NativeHttpClient::~NativeHttpClient() {
  pageId_.clear();
}

std::unique_ptr<HttpRequest> NativeHttpClient::newRequest(const char* method, const char* url) {
  io::EndpointUri uri;
  uri.parse(url);
  const char* scheme = uri.scheme.str();
  int defaultPort;
  if (strcmp(scheme, "http") == 0 && allowHttp) {
    defaultPort = 80;
  } else if (strcmp(scheme, "https") == 0 && ssl_) {
    defaultPort = 443;
  } else {
    throw plat::Exception(plat::kFmt, "URL scheme '%s' not supported by this client", scheme);
  }
  if (!uri.fragment.isNull()) throw plat::Exception("should not send request with fragment");
  plat::String hostText = io::getEndpointHost(uri.host.str(), defaultPort);
  std::string origin = std::string(scheme) + "://" + hostText.str();
  std::string target = uri.path.str();
  if (target.empty() || target[0] != '/') target.insert(0, "/");
  if (!uri.query.empty()) target += std::string("?") + uri.query.str();
  std::string fullUrl = origin + target;
  auto request =
      std::make_unique<NativeHttpRequest>(this, fullUrl.c_str(), hostText.str(), origin.c_str(),
                                          uri.path.get(), uri.query.get(), method);
  if (!uri.user.isNull() && !uri.password.isNull())
    request->setBasicAuth(uri.user.str(), uri.password.str());
  if (pool_.maxIdlePerKey < 1) request->setHeader("Connection", "close");
  return request;
}

void NativeHttpClient::dropIdle() {
  pool_.dropIdle();
}

std::unique_ptr<io::IoConnector> NativeHttpClient::createConnector(const char* origin) {
  io::EndpointUri uri;
  uri.parse(origin);
  if (uri.scheme.empty()) return nullptr;
  const char* scheme = uri.scheme.str();
  plat::String host;
  int port = 0;
  if (strcmp(scheme, "http") == 0) {
    io::parseEndpoint(uri.host.str(), host, &port, 80, 0);
    return proxyAware(io::stripBrackets(host).str(), port);
  }
  if (strcmp(scheme, "https") == 0) {
    PLAT_ASSERT(ssl_);
    io::parseEndpoint(uri.host.str(), host, &port, 443, 0);
    plat::String bare = io::stripBrackets(host);
    bool numeric = true;
    try {
      io::IpInfo info(bare.str(), 0);
    } catch (plat::Exception&) {
      numeric = false;
    }
    std::string name;
    if (!numeric)
      name = std::string(io::bracketIpv6Host(bare.str()).str()) + "::" + std::to_string(port);
    return ssl_->makeConnector(proxyAware(bare.str(), port), numeric ? nullptr : name.c_str());
  }
  return nullptr;
}

void NativeHttpClient::logRequest(HttpRequest* request) {
  if (!harDump.getValue()) return;
  // A diagnostic must not change the outcome of the request.
  try {
    HarDocument& doc = HarDocument::instance();
    if (pageId_.empty()) pageId_ = doc.addPage(created_);
    doc.addEntry(pageId_.c_str(), *request);
    plat::String text = doc.toString();
    plat::MBuf<unsigned char> bytes(reinterpret_cast<const unsigned char*>(text.str()),
                                    text.length());
    os::PersistentStore::instance().set("httpRequests.har", bytes);
  } catch (plat::Exception& e) {
    vlog.error("Unable to write the request log: %s", e.message());
  }
}

}  // namespace http
