#pragma once

// The socket part of the yardsticks of paths that end at a viewer over
// loopback TCP: the same bytes through a loopback TCP connection of this
// process, written and read back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "BenchLoopbackViewer.h"

namespace bench {

// Both ends of a loopback TCP connection, non-blocking.
struct LoopbackPair {
  LoopbackPair() {
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (l >= 0) close(l);
      return;
    }
    tx = bench::connectLoopback(ntohs(a.sin_port));
    rx = accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    close(l);
    const int one = 1;
    if (tx >= 0) setsockopt(tx, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
  ~LoopbackPair() {
    if (tx >= 0) close(tx);
    if (rx >= 0) close(rx);
  }
  int tx = -1, rx = -1;
};

// n bytes of src through the pair, written and read in turns.
inline void socketCopy(const LoopbackPair& p, const char* src, std::vector<char>& dst, size_t n) {
  size_t sent = 0, got = 0;
  while (got < n) {
    if (sent < n) {
      ssize_t w = send(p.tx, src + sent, std::min(n - sent, size_t(1) << 20), MSG_NOSIGNAL);
      if (w > 0) sent += size_t(w);
    }
    ssize_t r = read(p.rx, dst.data(), dst.size());
    if (r > 0) got += size_t(r);
    if (r <= 0 && sent == n) {
      pollfd q = {p.rx, POLLIN, 0};
      poll(&q, 1, 5);
    }
  }
}

}  // namespace bench
