#pragma once

// A viewer's first steps done by hand on a plain socket, for tests that
// open many connections to the real server: connect, read and write with
// a time limit, and a 3.8 login of the classic type up to its challenge.
// Include after XzelServer.h.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "SocketRetry.h"

namespace xzeltest {

// A connection to addr:port; -1 when it cannot be made.
inline int connectTcp(in_addr addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr = addr;
  if (!plattest::connectRetrying(fd, (sockaddr*)&a, sizeof(a))) {
    close(fd);
    return -1;
  }
  return fd;
}

// n bytes within ms; false at the end of the stream or the time.
inline bool readExactly(int fd, std::string& out, size_t n, int ms) {
  out.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                         until - std::chrono::steady_clock::now())
                         .count();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[64];
    const ssize_t r = read(fd, buf, std::min(sizeof(buf), n - out.size()));
    if (r <= 0) return false;
    out.append(buf, (size_t)r);
  }
  return true;
}

// A closed connection fails the write, not the test program.
inline bool writeAll(int fd, const std::string& s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
}

// A 3.8 login of the classic type up to its challenge, which is returned;
// empty when the server closed the connection instead or a step took
// longer than ms.
inline std::string toChallenge(int fd, int ms = 20000) {
  std::string got;
  if (!readExactly(fd, got, 12, ms) || !writeAll(fd, "RFB 003.008\n")) return "";
  if (!readExactly(fd, got, 1, ms) || got[0] == 0) return "";
  if (!readExactly(fd, got, (uint8_t)got[0], ms) || got.find('\2') == std::string::npos) return "";
  if (!writeAll(fd, std::string(1, '\2')) || !readExactly(fd, got, 16, ms)) return "";
  return got;
}

}  // namespace xzeltest
