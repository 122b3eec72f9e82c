#pragma once

// A server connection and the tests' viewer over a socket pair, with an
// event loop of their own that the viewer runs while it waits; torn down
// so that nothing is left for the next iteration.

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"

namespace bench {

template <class Conn, class Viewer>
struct SocketSession {
  SocketSession() {
    int fds[2] = {-1, -1};
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    serverFd = fds[0];
    viewerFd = fds[1];
  }
  ~SocketSession() {
    conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    viewer.reset();
    conn.reset();
    close(viewerFd);
  }
  SocketSession(const SocketSession&) = delete;
  SocketSession& operator=(const SocketSession&) = delete;

  // The viewer's wait: one pass of the loop.
  std::function<bool()> waiter() {
    return [this] {
      loop.processEvents(1);
      return true;
    };
  }
  // Hands the server's end to conn, which owns it from then on.
  void attach() { conn->attach(new io::FdIo(serverFd)); }

  io::FdSelectManager loop{true};
  int serverFd = -1;
  int viewerFd = -1;
  std::unique_ptr<Conn> conn;
  std::unique_ptr<Viewer> viewer;
};

}  // namespace bench
