#pragma once

// The tests' 3.8 viewer logging in with None security, and a server
// connection on a benchmark's loop with that viewer (rgb888 at 32 bpp) at the
// other end of its socket pair.

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "rfb/PixelBuffer.h"

namespace bench {

// The 3.8 handshake with security type None, shared, up to ServerInit.
inline void loginWithNone(rfbtest::RfbTestClient& c) {
  c.readServerVersion();
  c.sendVersion(3, 8);
  c.read(c.u8());
  c.write(std::string(1, '\1'));
  c.u32();
  c.write(std::string(1, '\1'));
  c.readServerInit();
}

struct SocketViewer {
  // pump runs the loop while the viewer waits; streamTimeoutMs, when not 0,
  // replaces the connection's stream time-out.
  SocketViewer(rfbtest::TestSecTypes& secTypes, rfb::PixelBuffer& desktop, int encoding,
               const std::function<void()>& pump, int streamTimeoutMs = 0)
      : conn(secTypes.manager(), &desktop) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    fd = fds[1];
    client = std::make_unique<rfbtest::RfbTestClient>(fd, [pump] {
      pump();
      return true;
    });
    conn.attach(new io::FdIo(fds[0]));
    if (streamTimeoutMs) conn.setStreamTimeout(streamTimeoutMs);
    loginWithNone(*client);
    client->setPixelFormat(rfbtest::WirePixelFormat());
    client->setEncodings({encoding});
  }
  ~SocketViewer() {
    conn.releaseIo();
    close(fd);
  }
  rfbtest::TestServerConn conn;
  int fd = -1;
  std::unique_ptr<rfbtest::RfbTestClient> client;
};

}  // namespace bench
