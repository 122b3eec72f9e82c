#include "io/proxy/ProxyFetcher.h"

#include "io/EndpointUri.h"
#include "io/endpointName.h"

namespace io {

ProxyCredentials& ProxyCredentials::operator=(const ProxyCredentials& other) {
  if (this != &other) {
    userName = other.userName;
    if (!password.isNull()) plat::secureZero(password.buf(), password.length());
    password = other.password;
  }
  return *this;
}

ProxyCredentials::~ProxyCredentials() {
  if (!password.isNull()) plat::secureZero(password.buf(), password.length());
}

ProxyFetcherCallback::~ProxyFetcherCallback() = default;

ProxyFetcher::~ProxyFetcher() = default;

ProxyFetcherSync::ProxyFetcherSync(const char* url, const ProxyCredentials& credentials)
    : url_(url), credentials_(credentials) {}

ProxyFetcherSync::ProxyFetcherSync(const plat::Exception& error)
    : error_(std::make_unique<plat::Exception>(error)) {}

std::unique_ptr<ProxyFetcherSync> ProxyFetcherSync::direct() {
  return std::make_unique<ProxyFetcherSync>("direct://", ProxyCredentials());
}

std::unique_ptr<ProxyFetcherSync> ProxyFetcherSync::socks(const char* hostPort,
                                                          const ProxyCredentials& credentials) {
  plat::String hp = withDefaultPort(hostPort, 1080);
  plat::String url = plat::String::adopt(plat::strFormat("socks://%s", hp.str()));
  return std::make_unique<ProxyFetcherSync>(url, credentials);
}

std::unique_ptr<ProxyFetcherSync> ProxyFetcherSync::http(const char* hostPort,
                                                         const ProxyCredentials& credentials) {
  plat::String hp = withDefaultPort(hostPort, 80);
  plat::String url = plat::String::adopt(plat::strFormat("http://%s", hp.str()));
  return std::make_unique<ProxyFetcherSync>(url, credentials);
}

std::unique_ptr<ProxyFetcherSync> ProxyFetcherSync::forUrl(const char* server,
                                                           const ProxyCredentials& credentials) {
  EndpointUri uri;
  uri.parse(server);
  if (uri.scheme.empty()) return direct();
  return std::make_unique<ProxyFetcherSync>(server, credentials);
}

void ProxyFetcherSync::fetch(ProxyFetcherCallback* callback) {
  if (error_) {
    plat::Exception e = *error_;
    callback->proxyFetchFailed(this, e);
    return;
  }
  plat::String url = url_;
  ProxyCredentials credentials = credentials_;
  callback->proxyFetched(this, url.str(), credentials);
}

plat::String withDefaultPort(const char* text, int defaultPort) {
  plat::String host;
  int port = 0;
  parseEndpoint(text, host, &port, defaultPort, 0);
  return formatEndpoint(stripBrackets(host), port, -1, 0);
}

}  // namespace io
