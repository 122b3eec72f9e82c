#include "io/TcpIo.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "io/endpointName.h"
#include "io/ioMessages.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("TcpIo");

// The keys of tcpIoErrorKey are shown to users.
const int kIoMessages = registerMessages();

}  // namespace

TcpIo::TcpIo(int fd, bool ownsFd, bool connecting, int inTimeout, int outLimit)
    : FdIo(fd, ownsFd, connecting, inTimeout, outLimit, true) {
  if (!connecting) connectionEstablished();
}

bool TcpIo::setNagle(int fd, bool on) {
  int value = on ? 0 : 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) < 0) {
    vlog.debug("unable to setsockopt TCP_NODELAY: %d", errno);
    return false;
  }
  return true;
}

void TcpIo::connectionEstablished() {
  setNagle(getFd(), false);
  markLoopback();
}

void TcpIo::markLoopback() {
  try {
    if (localAddress().isLoopback() && peerAddressInfo().isLoopback()) {
      addFlag(kSecureTransportFlag);
    }
  } catch (plat::Exception& e) {
    // An end that cannot be named is not known to be local.
    vlog.debug("loopback check: %s", e.message());
  }
}

const IpInfo& TcpIo::localAddress() {
  if (local_.empty()) local_ = IpInfo(getFd(), true);
  return local_;
}

const IpInfo& TcpIo::peerAddressInfo() {
  if (peer_.empty()) peer_ = IpInfo(getFd(), false);
  return peer_;
}

const char* TcpIo::displayName() {
  if (!name.isNull()) return name.get();
  try {
    name = peerAddressInfo().describe("TCP", connectName_.get());
  } catch (plat::Exception& e) {
    vlog.status("displayName error: %s", e.message());
    return FdIo::displayName();
  }
  return name.get();
}

plat::String TcpIo::peerEndpoint() {
  try {
    if (peerEndpoint_.isNull()) {
      const IpInfo& peer = peerAddressInfo();
      peerEndpoint_ = connectName_.isNull()
                          ? plat::String(peer.getName())
                          : formatEndpoint(connectName_.get(), peer.getPort(), -1, -1);
    }
    return peerEndpoint_;
  } catch (plat::Exception& e) {
    vlog.status("peerEndpoint error: %s", e.message());
    return plat::String("");
  }
}

plat::String TcpIo::resolvedPeerEndpoint() {
  try {
    return plat::String(peerAddressInfo().getName());
  } catch (plat::Exception& e) {
    vlog.status("resolvedPeerEndpoint error: %s", e.message());
    return plat::String("");
  }
}

plat::String TcpIo::peerAddress() {
  try {
    return plat::String(peerAddressInfo().getHostStr());
  } catch (plat::Exception& e) {
    vlog.status("peerAddress error: %s", e.message());
    return plat::String("");
  }
}

plat::String TcpIo::myEndpoint() {
  try {
    return plat::String(localAddress().getName());
  } catch (plat::Exception& e) {
    vlog.status("myEndpoint error: %s", e.message());
    return plat::String("");
  }
}

const char* tcpIoErrorKey(int err) {
  (void)kIoMessages;
  switch (err) {
    case EPIPE:
    case ECONNRESET:
      return "io_error_tcp_connreset";
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return "io_error_ip_nethostunreach";
    case ETIMEDOUT:
      return "io_error_tcp_timedout";
    default:
      return nullptr;
  }
}

}  // namespace io
