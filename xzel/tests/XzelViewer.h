#pragma once

// The tests' viewer of a running Xzel-core over loopback TCP: the socket,
// its time limit and what it shows, and a free display to start the server
// on. Include after XzelServer.h: the X headers' macros (None) come first.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "SocketRetry.h"
#include "XzelServer.h"

namespace xzeltest {

// Pixels differing in their colour bytes (the fourth byte is padding).
inline size_t differing(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size(); i += 4)
    if (memcmp(&a[i], &b[i], 3) != 0) n++;
  return n;
}

// Free for a test: no other test process holds display n (it is this
// process's from the first look on), no X socket or lock of it, and TCP
// port 5900 + n can be bound.
inline bool displayFree(int n) {
  if (!zeltest::XDisplayLease::holdForThisProcess(n)) return false;
  struct stat sb;
  if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &sb) == 0 ||
      stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &sb) == 0)
    return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)(5900 + n));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, (sockaddr*)&a, sizeof(a)) == 0;
  close(fd);
  return ok;
}

// The first of the displays 30 to 99 a test tries. Tests started together
// have neighbouring process ids: spread them over the range, so that they do
// not walk up through the same displays in step.
inline int firstDisplayToTry() {
  return 30 + (int)((unsigned long)getpid() * 37 % 70);
}

// program on a free display (30 to 99, the first tried depending on the
// process), the display put before args; *display is its number. The
// running server, else the last one tried (null: no display was free).
inline std::unique_ptr<Server> startOnFreeDisplay(const char* program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env,
                                                  int* display) {
  std::unique_ptr<Server> s;
  int n = firstDisplayToTry();
  for (int tries = 0; tries < 20; tries++, n = 30 + (n - 29) % 70) {
    if (!displayFree(n)) continue;
    std::vector<std::string> all = {":" + std::to_string(n)};
    all.insert(all.end(), args.begin(), args.end());
    s = std::make_unique<Server>(program, all, env);
    *display = n;
    if (s->running()) break;
  }
  return s;
}

// A viewer connected to a port, reading without blocking until its
// deadline; the handshake and the messages are the tests' own.
struct AdoptFd {};

struct ViewerBase {
  ViewerBase(int port, std::chrono::seconds limit)
      : ViewerBase(AdoptFd(), connectTo(port), limit) {}
  // fd: a connected stream, closed with the viewer.
  ViewerBase(AdoptFd, int fd, std::chrono::seconds limit)
      : fd(fd), deadline(std::chrono::steady_clock::now() + limit), c(fd, [this] {
          pollfd p = {this->fd, POLLIN, 0};
          poll(&p, 1, 10);
          return std::chrono::steady_clock::now() < deadline;
        }) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~ViewerBase() {
    if (fd >= 0) close(fd);
  }
  ViewerBase(const ViewerBase&) = delete;
  ViewerBase& operator=(const ViewerBase&) = delete;

  static int connectTo(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!plattest::connectRetrying(s, (sockaddr*)&a, sizeof(a)))
      ADD_FAILURE() << "connect " << port;
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
  }
  // Pixels of the viewer's framebuffer in the rectangle, 32 bits each.
  std::string image(int x, int y, int w, int h) const {
    std::string out;
    for (int j = y; j < y + h; j++)
      out.append((const char*)&c.fb[((size_t)j * c.fbWidth + x) * 4], (size_t)w * 4);
    return out;
  }

  int fd;
  std::chrono::steady_clock::time_point deadline;
  rfbtest::RfbTestClient c;
  rfbtest::RfbTestClient::ServerInit si;
};

}  // namespace xzeltest
