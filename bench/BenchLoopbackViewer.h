#pragma once

// The tests' 3.8 viewer on the loopback variant of the X server: the
// connection and the handshake without authentication, shared.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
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

// The viewer on a connection to port: every wait ends at a deadline that
// extend() moves waitSeconds on.
class LoopbackViewer {
 public:
  using Clock = std::chrono::steady_clock;

  LoopbackViewer(int port, int waitSeconds) : fd_(connectLoopback(port)), wait_(waitSeconds) {
    if (fd_ < 0) return;
    client_ = std::make_unique<rfbtest::RfbTestClient>(fd_, [this] {
      pollfd q = {fd_, POLLIN, 0};
      poll(&q, 1, 5);
      return Clock::now() < deadline_;
    });
  }
  ~LoopbackViewer() {
    client_.reset();
    if (fd_ >= 0) close(fd_);
  }
  LoopbackViewer(const LoopbackViewer&) = delete;
  LoopbackViewer& operator=(const LoopbackViewer&) = delete;

  // The handshake up to the first full update, its pixels decoded or not;
  // false when it failed.
  bool start(int encoding, bool decodePixels = true) {
    if (!client_) return false;
    try {
      extend();
      if (!noneHandshake(*client_, encoding, &si_)) return false;
      if (!decodePixels) client_->decodePixels = false;
      readUpdate();
      return true;
    } catch (rfbtest::ClientError&) {
      return false;
    }
  }
  // Reads messages up to the end of the next framebuffer update.
  void readUpdate() {
    for (;;)
      if (client_->readMessage().type == 0) return;
  }
  void extend() { deadline_ = Clock::now() + std::chrono::seconds(wait_); }

  rfbtest::RfbTestClient& client() { return *client_; }
  const rfbtest::RfbTestClient& client() const { return *client_; }
  const rfbtest::RfbTestClient::ServerInit& serverInit() const { return si_; }

 private:
  int fd_;
  int wait_;
  std::unique_ptr<rfbtest::RfbTestClient> client_;
  rfbtest::RfbTestClient::ServerInit si_;
  Clock::time_point deadline_ = Clock::now();
};

}  // namespace bench
