#pragma once

// The tests' viewer of a shared desktop over loopback, reading without
// blocking until its deadline: the 3.8 handshake with the classic
// password, then raw updates into its frame buffer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "SecTypeViewer.h"

namespace programtest {

struct SharingViewer {
  using Clock = std::chrono::steady_clock;

  explicit SharingViewer(int port, int seconds = 40)
      : SharingViewer(Adopt(), connectTo(port), seconds) {}
  // Over a connected stream of another transport; the descriptor is taken.
  struct Adopt {};
  SharingViewer(Adopt, int fd, int seconds = 40)
      : fd(fd), deadline(Clock::now() + std::chrono::seconds(seconds)), c(fd, [this] {
          pollfd p = {this->fd, POLLIN, 0};
          poll(&p, 1, 10);
          return Clock::now() < deadline;
        }) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~SharingViewer() {
    if (fd >= 0) close(fd);
  }
  SharingViewer(const SharingViewer&) = delete;
  SharingViewer& operator=(const SharingViewer&) = delete;

  // The server starts listening once its features are up: a while after
  // it was started.
  static int connectTo(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(s, (sockaddr*)&a, sizeof(a)) == 0) {
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        return s;
      }
      close(s);
      usleep(50000);
    }
    ADD_FAILURE() << "connect " << port;
    return -1;
  }

  // The 3.8 handshake with the classic password; the failure text, or
  // empty once the security result was 0.
  std::string handshake(const std::string& password) {
    c.readServerVersion();
    c.sendVersion(3, 8);
    unsigned n = c.u8();
    if (n == 0) return reason();
    const std::string offered = c.read(n);
    if (offered.find(char(2)) == std::string::npos) return "classic type not offered";
    c.write(std::string(1, char(2)));
    c.write(rfbtest::classicResponse(c.read(16), password));
    if (c.u32() != 0) return reason();
    return "";
  }
  // A refusal's text; one without any must not read as a login.
  std::string reason() {
    const std::string text = c.read(c.u32());
    return text.empty() ? "refused without a reason" : text;
  }
  // Shared ClientInit, the ServerInit, then a full update. By default Raw,
  // the cursor shape as a pseudo-rectangle, and size changes (the screen is
  // the failure screen's until the agent's frame buffer came).
  void init(const std::vector<int32_t>& encodings = {0, -239, -223}) {
    c.write(std::string(1, char(1)));
    si = c.readServerInit();
    c.setPixelFormat(c.pf);
    c.setEncodings(encodings);
    c.updateRequest(false, 0, 0, si.width, si.height);
    update();
  }
  // Reads up to the next framebuffer update; keeps what else came.
  void update() {
    for (int i = 0; i < 200; i++) {
      rfbtest::RfbTestClient::Message m = c.readMessage();
      if (m.type == 2) bells++;
      if (m.type == 3) cutTexts.push_back(m.text);
      if (m.type != 0) continue;
      for (const auto& r : m.rects) {
        if (r.encoding == -239 || r.encoding == -314) cursorRects.push_back(r);
        if ((r.encoding == -239 || r.encoding == -314) && r.w > 0 && r.h > 0) {
          cursorShapes++;
          cursor = r;
        }
      }
      return;
    }
  }
  // A full update: one comes whether or not anything changed.
  void refresh() {
    c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
    update();
  }
  // The frame buffer's bytes in the rectangle, row after row.
  std::string image(int x, int y, int w, int h) const {
    std::string out;
    for (int j = y; j < y + h; j++)
      out.append((const char*)&c.fb[((size_t)j * c.fbWidth + x) * 4], (size_t)w * 4);
    return out;
  }
  // The pixel at x, y as 0x00RRGGBB (the viewer's format is 32-bit true
  // colour).
  uint32_t rgb(int x, int y) const {
    uint32_t v = 0;
    memcpy(&v, &c.fb[(size_t(y) * size_t(c.fbWidth) + size_t(x)) * 4], 4);
    return ((v >> c.pf.redShift) & 0xff) << 16 | ((v >> c.pf.greenShift) & 0xff) << 8 |
           ((v >> c.pf.blueShift) & 0xff);
  }
  // As a viewer follows a desktop: incremental requests, each answered
  // once something changed, until done says so or the time is over.
  bool follow(const std::function<bool()>& done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (done()) return true;
      c.updateRequest(true, 0, 0, c.fbWidth, c.fbHeight);
      update();
    }
    return done();
  }
  // Refreshes until done says so or the time is over.
  bool until(const std::function<bool()>& done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (done()) return true;
      refresh();
    }
    return done();
  }

  int fd;
  Clock::time_point deadline;
  rfbtest::RfbTestClient c;
  rfbtest::RfbTestClient::ServerInit si;
  std::vector<std::string> cutTexts;
  int cursorShapes = 0;
  rfbtest::RfbTestClient::Rect cursor{};  // the last shape; x, y the hotspot
  // Every cursor pseudo-rectangle in the order it came, empty ones too.
  std::vector<rfbtest::RfbTestClient::Rect> cursorRects;
  int bells = 0;
};

}  // namespace programtest
