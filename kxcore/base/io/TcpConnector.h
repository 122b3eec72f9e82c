#pragma once

// An outgoing TCP connection to a name: the name is resolved without
// blocking the loop, then the addresses are raced in the resolver's order,
// each 10 ms after the previous attempt started (at once when it failed),
// so that one unreachable address family does not hold the connection up
// for a whole system connect time-out.

#include <memory>
#include <vector>

#include "io/IoConnected.h"
#include "io/IoConnector.h"
#include "io/IpResolver.h"
#include "plat/String.h"

namespace io {

class IoConnectorMulti;

class TcpConnector : public IoConnector, private IpResolver::Callback, private IoConnected {
 public:
  static constexpr int kStaggerMs = 10;

  // host: brackets are dropped.
  TcpConnector(const char* host, int port);
  // An endpoint text with its display base and range (see parseEndpoint).
  // Raises EndpointInvalid.
  TcpConnector(const char* endpoint, int base, int range);
  // Cancels a lookup in progress and abandons every attempt.
  ~TcpConnector() override;

  // callback: not owned; told once, with this as the connector. Uses the
  // calling thread's resolver (IpResolver::forThisThread).
  void start(IoConnected* callback) override;
  // Blocking: resolves with getaddrinfo, then tries each address in turn.
  Io* connect() override;
  // "Direct TCP".
  const char* methodName() override;
  // The same in the user's language.
  static plat::String localisedMethodName();

  const char* host() const { return host_.str(); }
  int port() const { return port_; }

 private:
  void ipResolved(IpResolver* resolver, const std::vector<IpInfo>& addresses) override;
  void ipResolveFailed(IpResolver* resolver, const plat::Exception& e) override;
  void ipResolverDestroyed(IpResolver* resolver) override;
  void connected(IoConnector* connector, IoPtr io) override;
  void connectFailed(IoConnector* connector, const plat::Exception& e) override;

  IoConnected* callback_ = nullptr;  // not owned
  plat::String host_;
  int port_ = 0;
  IpResolver* resolver_ = nullptr;  // not owned; set while a lookup is outstanding
  std::unique_ptr<IoConnectorMulti> multi_;
};

}  // namespace io
