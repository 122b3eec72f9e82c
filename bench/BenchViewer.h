#pragma once

// The tests' 3.8 viewer logging in with None security, at the other end of
// a socket pair from a server that accepts it or from a server connection on
// a benchmark's loop (rgb888 at 32 bpp).

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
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

// A viewer on a new socket pair whose other end server accepts, logged in
// with None and set to rgb888 at 32 bpp; while it waits it runs loop once.
// *fd: the viewer's end, the caller's to close after the viewer is gone.
inline std::unique_ptr<rfbtest::RfbTestClient> acceptedViewer(io::IoAcceptor& server,
                                                              io::FdSelectManager& loop, int* fd) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  *fd = fds[1];
  server.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  auto c = std::make_unique<rfbtest::RfbTestClient>(fds[1], [&loop] {
    loop.processEvents(0);
    return true;
  });
  loginWithNone(*c);
  c->setPixelFormat(rfbtest::WirePixelFormat());
  return c;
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
