#include "io/proxy/ProxyFetcherConnector.h"

#include <cstring>

#include "io/EndpointUri.h"
#include "io/ProxyError.h"
#include "io/proxy/ProxyTcpConnector.h"
#include "io/TcpConnector.h"
#include "io/ioMessages.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("ProxyFetcherConnector");

const int kIoMessages = registerMessages();

HttpConnectMaker gHttpConnectMaker = nullptr;

}  // namespace

void setHttpConnectMaker(HttpConnectMaker maker) {
  gHttpConnectMaker = maker;
}

ProxyFetcherConnector::ProxyFetcherConnector(std::unique_ptr<ProxyFetcher> fetcher,
                                             const char* host, int port)
    : host_(host ? host : ""), port_(port), fetcher_(std::move(fetcher)) {
  (void)kIoMessages;
}

ProxyFetcherConnector::~ProxyFetcherConnector() {
  cancel();
}

const char* ProxyFetcherConnector::methodName() {
  if (connectedThroughInner_ && inner_) return inner_->methodName();
  return "Direct TCP via proxy settings";
}

plat::String ProxyFetcherConnector::localisedMethodName() {
  if (connectedThroughInner_ && inner_) {
    if (auto* proxy = dynamic_cast<ProxyTcpConnector*>(inner_.get()))
      return proxy->localisedMethodName();
    if (dynamic_cast<TcpConnector*>(inner_.get())) return TcpConnector::localisedMethodName();
    return plat::String(inner_->methodName());
  }
  return messageText("io_proxy_connection_desc");
}

void ProxyFetcherConnector::startConnect() {
  if (fetcher_) fetcher_->fetch(this);
}

void ProxyFetcherConnector::cancel() {
  fetcher_.reset();
  inner_.reset();
}

void ProxyFetcherConnector::proxyFetched(ProxyFetcher* fetcher, const char* url,
                                         const ProxyCredentials& credentials) {
  // url and credentials are the caller's copies.
  if (fetcher == fetcher_.get()) fetcher_.reset();
  try {
    EndpointUri uri;
    uri.parse(url);
    const char* scheme = uri.scheme.str();
    if (!*scheme || strcmp(scheme, "direct") == 0) {
      vlog.debug("Using direct connection");
      inner_ = std::make_unique<TcpConnector>(host_.c_str(), port_);
      inner_->start(this);
      return;
    }
    ProxyCredentials use = credentials;
    if (!uri.password.isNull()) use.password = uri.password;
    if (!uri.user.isNull() && strcmp(uri.user.str(), use.userName.str()) != 0)
      use.userName = uri.user;
    std::unique_ptr<ProxyTcpConnector> proxy;
    if (strcmp(scheme, "http") == 0) {
      vlog.debug("Using HTTP CONNECT proxy %s", uri.host.str());
      plat::String endpoint = withDefaultPort(uri.host.str(), 80);
      if (!gHttpConnectMaker)
        throw ProxyError(ProxyError::Kind::BadProtocol, endpoint.str(),
                         "HTTP CONNECT proxies are not available");
      proxy = gHttpConnectMaker(host_.c_str(), port_, endpoint.str());
    } else if (strcmp(scheme, "socks") == 0 || strcmp(scheme, "socks5") == 0) {
      vlog.debug("Using SOCKS 5 proxy %s", uri.host.str());
      plat::String endpoint = withDefaultPort(uri.host.str(), 1080);
      proxy = std::make_unique<Socks5Connector>(host_.c_str(), port_, endpoint.str());
    } else {
      // Going direct here would pass the proxy the administrator set.
      plat::String text = plat::String::adopt(plat::strFormat("Unknown proxy type '%s'", scheme));
      vlog.error("%s", text.str());
      throw ProxyError(ProxyError::Kind::BadProtocol, uri.host.str(), text.str());
    }
    if (!use.userName.empty() || !use.password.empty())
      proxy->setCredentials(use.userName.get(), use.password.get());
    if (handshakeMs_ >= 0) proxy->setHandshakeTimeout(handshakeMs_);
    inner_ = std::move(proxy);
    inner_->start(this);
  } catch (plat::Exception& e) {
    vlog.error("Error connecting to proxy: %s", e.message());
    failed(e);
  }
}

void ProxyFetcherConnector::proxyFetchFailed(ProxyFetcher* fetcher, const plat::Exception& e) {
  if (fetcher == fetcher_.get()) fetcher_.reset();
  vlog.error("Error connecting to proxy: %s", e.message());
  failed(e);
}

void ProxyFetcherConnector::connected(IoConnector*, IoPtr io) {
  connectedThroughInner_ = true;
  IoConnectorBase::connected(std::move(io));
}

void ProxyFetcherConnector::connectFailed(IoConnector*, const plat::Exception& e) {
  // The error belongs to the inner connector: keep it through the report.
  std::unique_ptr<IoConnector> old = std::move(inner_);
  failed(e);
}

}  // namespace io
