#pragma once

// The connector that every proxy-aware caller uses in place of a plain TCP
// connector: it takes the proxy decision for the target, then runs a plain
// TCP, SOCKS 5 or HTTP CONNECT connector and passes its outcome on as its
// own. A decision that cannot be used fails the connection: it never goes
// past a configured proxy.

#include <memory>
#include <string>

#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/proxy/ProxyFetcher.h"

namespace io {

class ProxyTcpConnector;

// The HTTP CONNECT connector lives above io; its library installs this.
using HttpConnectMaker = std::unique_ptr<ProxyTcpConnector> (*)(const char* host, int port,
                                                                const char* proxyEndpoint);
void setHttpConnectMaker(HttpConnectMaker maker);

class ProxyFetcherConnector : public IoConnectorBase,
                              private ProxyFetcherCallback,
                              private IoConnected {
 public:
  // fetcher: the decision for host and port (owned).
  ProxyFetcherConnector(std::unique_ptr<ProxyFetcher> fetcher, const char* host, int port);
  ~ProxyFetcherConnector() override;

  // "Direct TCP via proxy settings" until connected, then the inner
  // connector's name.
  const char* methodName() override;
  // The same in the user's language.
  plat::String localisedMethodName();
  // The handshake time-out given to proxy connectors made from now on.
  void setHandshakeTimeout(int ms) { handshakeMs_ = ms; }
  IoConnector* inner() const { return inner_.get(); }

 private:
  void startConnect() override;
  void cancel() override;
  void proxyFetched(ProxyFetcher* fetcher, const char* url,
                    const ProxyCredentials& credentials) override;
  void proxyFetchFailed(ProxyFetcher* fetcher, const plat::Exception& e) override;
  void connected(IoConnector* connector, IoPtr io) override;
  void connectFailed(IoConnector* connector, const plat::Exception& e) override;

  std::string host_;
  int port_;
  std::unique_ptr<ProxyFetcher> fetcher_;
  std::unique_ptr<IoConnector> inner_;
  bool connectedThroughInner_ = false;
  int handshakeMs_ = -1;
};

}  // namespace io
