#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "SocketRetry.h"

namespace rdr_test {

// Two connected descriptors, both closed on destruction unless released.
struct FdPair {
  int a = -1;  // the end under test
  int b = -1;  // the peer
  ~FdPair() {
    closeA();
    closeB();
  }
  void closeA() {
    if (a >= 0) ::close(a);
    a = -1;
  }
  void closeB() {
    if (b >= 0) ::close(b);
    b = -1;
  }
};

inline FdPair makeSocketPair() {
  FdPair p;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
    p.a = fds[0];
    p.b = fds[1];
  }
  return p;
}

// A pipe: a reads, b writes.
inline FdPair makePipe() {
  FdPair p;
  int fds[2];
  if (pipe(fds) == 0) {
    p.a = fds[0];
    p.b = fds[1];
  }
  return p;
}

// A TCP connection over loopback.
inline FdPair makeTcpPair() {
  FdPair p;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, (sockaddr*)&addr, sizeof(addr)) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, (sockaddr*)&addr, &len) == 0) {
    p.a = socket(AF_INET, SOCK_STREAM, 0);
    if (plattest::connectRetrying(p.a, (sockaddr*)&addr, sizeof(addr)))
      p.b = plattest::acceptRetrying(listener, 0);
  }
  ::close(listener);
  return p;
}

// Closes fd with a reset instead of an orderly close.
inline void resetConnection(int& fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  ::close(fd);
  fd = -1;
}

inline void setNonBlockingFd(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline void writeAllFd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += n;
  }
}

inline std::string readAllFd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, n);
  return out;
}

// Writes to a vanished peer must show up as EPIPE, not kill the test.
struct IgnoreSigpipe {
  IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }
};

}  // namespace rdr_test
