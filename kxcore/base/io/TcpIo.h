#pragma once

// A connection over a TCP socket: an FdIo that names its ends by address.

#include "io/FdIo.h"
#include "io/IpInfo.h"
#include "plat/String.h"

namespace io {

// Set on a TCP connection whose local and peer addresses are both exactly
// the loopback address (127.0.0.1 or ::1). It says where the bytes travel,
// nothing about who sent them: any local process, of any user, can make such
// a connection. It is no proof of identity and must never be taken as
// authentication.
inline constexpr const char kSecureTransportFlag[] = "secureTransport";

class TcpIo : public FdIo {
 public:
  // connecting: a connect is in progress, so the handler hears writable
  // only once it completed; the ends are looked at then (see
  // connectionEstablished). Otherwise Nagle's algorithm goes off and the
  // loopback flag is set at once.
  explicit TcpIo(int fd, bool ownsFd = true, bool connecting = false, int inTimeout = -1,
                 int outLimit = -1);

  // TCP_NODELAY = !on; a failure is logged. Returns whether it was set.
  static bool setNagle(int fd, bool on);

  // For a connect that has just completed: Nagle's algorithm off and the
  // loopback flag.
  void connectionEstablished();

  // The name the caller connected to, shown instead of the numeric host.
  void setConnectName(const char* name) { connectName_.assign(name); }
  const char* connectName() const { return connectName_.get(); }

  // Made on first use and kept; raise plat::SystemException when the
  // socket cannot say.
  const IpInfo& localAddress();
  const IpInfo& peerAddressInfo();

  // "host::port (TCP)" of the peer, with the connect name as host when set.
  const char* displayName() override;
  // The connect name (else the numeric host) and the peer port, host::port.
  plat::String peerEndpoint() override;
  plat::String resolvedPeerEndpoint() override;
  plat::String peerAddress() override;
  plat::String myEndpoint() override;

 private:
  void markLoopback();

  IpInfo local_;
  IpInfo peer_;
  plat::String connectName_;
  plat::String peerEndpoint_;
};

// The localisation key for an error on an established connection, or null.
const char* tcpIoErrorKey(int err);

}  // namespace io
