#pragma once

// One listening TCP socket; accepted connections are TcpIo objects flagged
// "incoming". Running out of descriptors pauses accepting for 100 ms instead
// of spinning on the pending connection.

#include <sys/socket.h>

#include "io/FdListener.h"
#include "io/IpInfo.h"

namespace io {

class TcpListener : public FdListener {
 public:
  // The longest queue the kernel allows: while the loop is busy a short one
  // overflows, and with syncookies the viewer is then left waiting.
  static constexpr int kBacklog = SOMAXCONN;

  // The wildcard or, with loopback, the loopback address of family (2 or
  // 10). Raises plat::SystemException "socket", "setsockopt", "bind" or
  // "listen".
  TcpListener(int port, int family, bool loopback);
  explicit TcpListener(const IpInfo& address);
  // A bound socket made elsewhere (owned).
  explicit TcpListener(int boundFd);

  // Waits up to ms for a connection and accepts it; null when none came.
  IoPtr acceptWithin(int ms);
  // Made on first use from the socket and kept.
  const IpInfo& localAddress();

  // For accepted connections: blocking read time-out and output limit.
  void setInTimeout(int ms) { inTimeout_ = ms; }
  void setOutLimit(int bytes) { outLimit_ = bytes; }

 protected:
  IoPtr acceptOne() override;

 private:
  IpInfo local_;
  int inTimeout_ = -1;
  int outLimit_ = -1;
};

}  // namespace io
