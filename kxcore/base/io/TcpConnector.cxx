#include "io/TcpConnector.h"

#include "io/GetAddrInfoException.h"
#include "io/IoConnectorMulti.h"
#include "io/TcpAddrConnector.h"
#include "io/endpointName.h"
#include "io/ioMessages.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("TcpConnector");

const int kIoMessages = registerMessages();

// What the blocking lookup reports for a name without addresses.
constexpr int kNoAddressOfFamily = -9;

}  // namespace

TcpConnector::TcpConnector(const char* host, int port) : host_(stripBrackets(host)), port_(port) {}

TcpConnector::TcpConnector(const char* endpoint, int base, int range) {
  plat::String host;
  parseEndpoint(endpoint, host, &port_, base, range);
  host_ = stripBrackets(host);
}

TcpConnector::~TcpConnector() {
  if (resolver_) resolver_->cancel(this);
  multi_.reset();
}

void TcpConnector::start(IoConnected* callback) {
  callback_ = callback;
  IpResolver* resolver = IpResolver::forThisThread();
  if (resolver_) resolver_->cancel(this);
  resolver_ = resolver;
  resolver_->resolve(this, host_.str(), port_, 0);
}

void TcpConnector::ipResolved(IpResolver*, const std::vector<IpInfo>& addresses) {
  resolver_ = nullptr;
  if (addresses.empty()) {
    // What a broken server may answer; there is nothing to race.
    plat::String call =
        plat::String::adopt(plat::strFormat("getaddrinfo for host %s", host_.str()));
    callback_->connectFailed(this, GetAddrInfoException(call.str(), kNoAddressOfFamily));
    return;
  }
  auto multi = std::make_unique<IoConnectorMulti>(kStaggerMs);
  for (const IpInfo& a : addresses)
    multi->add(std::make_unique<TcpAddrConnector>(a, host_.str()));
  multi_ = std::move(multi);
  multi_->start(this);
}

void TcpConnector::ipResolveFailed(IpResolver*, const plat::Exception& e) {
  resolver_ = nullptr;
  callback_->connectFailed(this, e);
}

void TcpConnector::ipResolverDestroyed(IpResolver*) {
  resolver_ = nullptr;
}

void TcpConnector::connected(IoConnector*, IoPtr io) {
  callback_->connected(this, std::move(io));
}

void TcpConnector::connectFailed(IoConnector*, const plat::Exception& e) {
  callback_->connectFailed(this, e);
}

Io* TcpConnector::connect() {
  vlog.debug("connect to %s:%d", host_.str(), port_);
  std::vector<IpInfo> addresses;
  IpResolver::resolveSync(addresses, host_.str(), port_, 0);
  IoConnectorMulti multi(-1);
  for (const IpInfo& a : addresses)
    multi.add(std::make_unique<TcpAddrConnector>(a, host_.str()));
  return multi.connect();
}

const char* TcpConnector::methodName() {
  return "Direct TCP";
}

plat::String TcpConnector::localisedMethodName() {
  (void)kIoMessages;
  return messageText("io_tcp_connection_type");
}

}  // namespace io
