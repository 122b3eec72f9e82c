#pragma once

// One connection over a unix-domain socket, with the peer's credentials at
// hand. A local socket counts as a secure transport.

#include <sys/types.h>

#include "io/FdIo.h"
#include "plat/String.h"

namespace os {

class UnixIo : public io::FdIo {
 public:
  // fd below 0: connects to path (blocking); otherwise fd (owned) is an
  // accepted connection and path, when given, the listener's path. Raises
  // as connectUnix.
  UnixIo(const char* path, int fd, bool datagram);

  // A close-on-exec socket connected to path. Raises "UnixIo"
  // (ENAMETOOLONG), "socket", "setBlocking" or "connect".
  static int connectUnix(const char* path, bool datagram, bool nonBlocking);

  // unixEndpointText of the peer's path, or "" for an unnamed peer.
  plat::String peerEndpoint() override;
  // The peer's uid (SO_PEERCRED). Raises "getPeerEuid".
  uid_t getPeerEuid();

 private:
  plat::String peerEndpoint_;  // cached once known
};

// The uid of the process at the other end of a unix socket. Raises
// "getPeerEuid".
uid_t peerEuidOf(int fd);

// The peer of io (a descriptor connection) must be the user uid; raises
// "namedPipeCredCheck: uid mismatch" otherwise and "getPeerEuid" when the
// credentials cannot be read.
void namedPipeCredCheck(io::Io& io, uid_t uid);

// "[unix:" + the path with each '/'-separated piece escaped as an endpoint
// + "]".
plat::String unixEndpointText(const char* path);

}  // namespace os
