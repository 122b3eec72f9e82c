#pragma once

// The tests' 3.8 viewer on the loopback variant of the X server: the
// connection and the handshake without authentication, shared.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "RfbTestClient.h"

namespace bench {

// A non-blocking connection to port on 127.0.0.1, or -1.
inline int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Security type None, a shared session, the viewer's default pixel format
// and encoding; the full update is asked for, not read. False when the
// server refused.
inline bool noneHandshake(rfbtest::RfbTestClient& c, int encoding,
                          rfbtest::RfbTestClient::ServerInit* si) {
  c.readServerVersion();
  c.sendVersion(3, 8);
  const unsigned n = c.u8();
  if (n == 0) return false;
  c.read(n);
  c.write(std::string(1, '\1'));
  if (c.u32() != 0) return false;
  c.write(std::string(1, '\1'));
  *si = c.readServerInit();
  c.setPixelFormat(rfbtest::WirePixelFormat());
  c.setEncodings({encoding});
  c.updateRequest(false, 0, 0, si->width, si->height);
  return true;
}

}  // namespace bench
