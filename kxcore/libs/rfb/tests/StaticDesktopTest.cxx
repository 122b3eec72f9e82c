// The static desktop program serves a desktop picture over TCP on loopback
// (the shared desktop frame, else a picture made here); the tests' own
// viewer fetches it in every classic version.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "TempDir.h"
#include "TestPictures.h"
#include "support/RfbTestClient.h"
#include "support/SecTypeViewer.h"

namespace rfbtest {
namespace {

const char kSharedFrame[] = ZEL_SHARED_DIR "/frames/desktop.ppm";

// The picture the program serves: the shared frame where it is there,
// else the gradient picture written once for this process.
const char* framePath() {
  static const std::string path = [] {
    if (access(kSharedFrame, R_OK) == 0) return std::string(kSharedFrame);
    static zeltest::TempDir dir("zelstaticdesktop");
    const std::string made = dir / "desktop.ppm";
    auto picture = rfbtest::gradientPicture();
    return rfbtest::writePpm(made, *picture) ? made : std::string();
  }();
  return path.c_str();
}

// The program, started with port 0 (and the password and stream time-out
// when given); stopped with SIGTERM.
class DesktopProcess {
 public:
  explicit DesktopProcess(const char* password = nullptr, int timeoutMs = 0, int changeMs = 0) {
    const std::string timeout = std::to_string(timeoutMs);
    const std::string change = std::to_string(changeMs);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (changeMs > 0)
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", framePath(),
              password ? password : "", timeout.c_str(), change.c_str(), (char*)nullptr);
      else if (timeoutMs > 0)
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", framePath(),
              password ? password : "", timeout.c_str(), (char*)nullptr);
      else if (password)
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", framePath(), password,
              (char*)nullptr);
      else
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", framePath(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    // "port N" once it listens; the image is read before.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    if (sscanf(line.c_str(), "port %d", &port_) != 1) port_ = 0;
  }
  ~DesktopProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The frame as RGB bytes, or empty.
std::vector<unsigned char> readFrame(int* w, int* h) {
  return enctest::readPpm(framePath(), w, h);
}

TEST(StaticDesktop, ServesTheFrameToClassicViewers) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  int w = 0, h = 0;
  std::vector<unsigned char> rgb = readFrame(&w, &h);
  ASSERT_FALSE(rgb.empty());
  DesktopProcess desktop;
  ASSERT_NE(desktop.port(), 0);

  struct Case {
    int minor;
    int32_t encoding;
  };
  const Case cases[] = {{3, 0}, {7, 5}, {8, 0}, {8, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE("3." + std::to_string(k.minor) + " encoding " + std::to_string(k.encoding));
    int fd = connectTo(desktop.port());
    ASSERT_GE(fd, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RfbTestClient c(fd, [&] {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      poll(&p, 1, 50);
      return std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_EQ(c.readServerVersion(), "RFB 004.001\n");
    c.sendVersion(3, k.minor);
    if (k.minor == 3) {
      EXPECT_EQ(c.u32(), 1u);
    } else {
      ASSERT_EQ(c.u8(), 1);
      EXPECT_EQ(c.u8(), 1);
      c.write(std::string(1, '\1'));
      if (k.minor >= 8) {
        EXPECT_EQ(c.u32(), 0u);
      }
    }
    c.write(std::string(1, '\1'));
    RfbTestClient::ServerInit si = c.readServerInit();
    EXPECT_EQ(si.width, w);
    EXPECT_EQ(si.height, h);
    EXPECT_EQ(si.name, "static desktop");
    c.setPixelFormat(WirePixelFormat());  // rgb888, little-endian, 32 bpp
    c.setEncodings({k.encoding});
    c.updateRequest(false, 0, 0, w, h);
    RfbTestClient::Message m = c.readMessage();
    EXPECT_EQ(m.type, 0);
    size_t bad = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
      const unsigned char* want = &rgb[i * 3];
      const uint8_t* got = &c.fb[i * 4];
      if (got[2] != want[0] || got[1] != want[1] || got[0] != want[2]) bad++;
    }
    EXPECT_EQ(bad, 0u);
    close(fd);
  }
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A 3.8 viewer with None security, rgb888 at 32 bpp and Raw, up to its
// ServerInit; its waits poll the socket until the deadline.
struct Viewer {
  explicit Viewer(int port, int seconds = 30)
      : fd(connectTo(port)),
        deadline(Clock::now() + std::chrono::seconds(seconds)),
        client(fd, [this] {
          pollfd p{fd, POLLIN, 0};
          poll(&p, 1, 20);
          return Clock::now() < deadline;
        }) {}
  ~Viewer() {
    if (fd >= 0) close(fd);
  }
  RfbTestClient::ServerInit start() {
    EXPECT_EQ(client.readServerVersion(), "RFB 004.001\n");
    client.sendVersion(3, 8);
    EXPECT_EQ(client.u8(), 1);
    EXPECT_EQ(client.u8(), 1);
    client.write(std::string(1, '\1'));
    EXPECT_EQ(client.u32(), 0u);
    client.write(std::string(1, '\1'));
    RfbTestClient::ServerInit si = client.readServerInit();
    client.setPixelFormat(WirePixelFormat());
    client.setEncodings({0});
    return si;
  }
  // Asks for r and reads the update; the time it took in ms.
  double fetch(int x, int y, int w, int h) {
    auto begin = Clock::now();
    client.updateRequest(false, x, y, w, h);
    RfbTestClient::Message m = client.readMessage();
    EXPECT_EQ(m.type, 0);
    return msSince(begin);
  }

  int fd;
  Clock::time_point deadline;
  RfbTestClient client;
};

// Reads and drops what arrives until the server closes the connection;
// false when it is still open at the deadline.
bool drainUntilClosed(int fd, Clock::time_point deadline) {
  char buf[65536];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// A viewer that asks for full-screen updates and reads nothing must not
// hold up another on the same loop: the server stops sending to it once a
// few frames wait unread, serves the other at once, and closes the stuck
// one after its stream time-out. (The server used to block in its writes
// for up to 20 s each, and the other viewer waited as long.)
TEST(StaticDesktop, ViewerThatStopsReadingStallsNobody) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  const int kTimeoutMs = 1000;
  DesktopProcess desktop(nullptr, kTimeoutMs);
  ASSERT_NE(desktop.port(), 0);
  Viewer stuck(desktop.port());
  // A small receive buffer: the server's output piles up sooner.
  int small = 65536;
  setsockopt(stuck.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  RfbTestClient::ServerInit si = stuck.start();
  // Full-screen Raw every 50 ms for the first second, never read.
  auto stuckSince = Clock::now();
  auto nextRequest = stuckSince;
  auto askAgain = [&] {
    if (Clock::now() < nextRequest || msSince(stuckSince) > 1000) return;
    stuck.client.updateRequest(false, 0, 0, si.width, si.height);
    nextRequest += std::chrono::milliseconds(50);
  };
  while (msSince(stuckSince) < 500) {
    askAgain();
    usleep(10000);
  }

  Viewer normal(desktop.port());
  normal.start();
  double worst = 0;
  int fetched = 0;
  // Past the stuck viewer's time-out, counted from when it fell behind.
  while (msSince(stuckSince) < 1000 + kTimeoutMs + 1500) {
    askAgain();
    worst = std::max(worst, normal.fetch(0, 0, 64, 64));
    fetched++;
    usleep(20000);
  }
  EXPECT_GT(fetched, 20);
  EXPECT_LT(worst, 100.0) << "the normal viewer waited for the stuck one";
  // Closed after its time-out, its unread output dropped; a loaded machine
  // may take a while to get there.
  EXPECT_TRUE(drainUntilClosed(stuck.fd, Clock::now() + std::chrono::seconds(30)));
  // The other goes on being served.
  EXPECT_LT(normal.fetch(0, 0, 64, 64), 100.0);
}

// Fifty viewers connecting at once while the loop encodes large updates all
// get the greeting: the listener takes every queued connection on each
// pass, from a queue as long as the kernel allows.
TEST(StaticDesktop, BurstOfViewersAllGetTheGreeting) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  DesktopProcess desktop;
  ASSERT_NE(desktop.port(), 0);
  Viewer busy(desktop.port());
  RfbTestClient::ServerInit si = busy.start();
  // Keeps the loop encoding full frames while the others connect.
  busy.client.updateRequest(false, 0, 0, si.width, si.height);
  busy.client.updateRequest(false, 0, 0, si.width, si.height);
  const int kViewers = 50;
  std::vector<int> fds;
  for (int i = 0; i < kViewers; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(desktop.port()));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fds.push_back(fd);
  }
  std::vector<std::string> got(fds.size());
  auto deadline = Clock::now() + std::chrono::seconds(10);
  size_t greeted = 0;
  while (greeted < fds.size() && Clock::now() < deadline) {
    std::vector<pollfd> p;
    for (int fd : fds)
      p.push_back({fd, POLLIN, 0});
    poll(p.data(), p.size(), 50);
    greeted = 0;
    for (size_t i = 0; i < fds.size(); i++) {
      char buf[12];
      if (got[i].size() < 12 && (p[i].revents & POLLIN)) {
        ssize_t n = recv(fds[i], buf, 12 - got[i].size(), 0);
        if (n > 0) got[i].append(buf, size_t(n));
      }
      if (got[i].size() == 12) greeted++;
    }
  }
  EXPECT_EQ(greeted, fds.size());
  for (size_t i = 0; i < fds.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], "RFB 004.001\n");
    close(fds[i]);
  }
}

// Request and answer in turn, each update a few TCP segments long: without
// TCP_NODELAY the last segment waits for the viewer's delayed
// acknowledgement (about 40 ms each time).
TEST(StaticDesktop, UpdatesAreNotHeldBackByNagle) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  DesktopProcess desktop;
  ASSERT_NE(desktop.port(), 0);
  Viewer v(desktop.port());
  v.start();
  std::vector<double> times;
  for (int i = 0; i < 15; i++)
    times.push_back(v.fetch(0, 0, 300, 100 + i));
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], 25.0);
}

// With a password a standard 3.8 viewer logs in with the classic
// password challenge; None is not offered.
TEST(StaticDesktop, ClassicPasswordLogin) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  DesktopProcess desktop("letmein");
  ASSERT_NE(desktop.port(), 0);
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    int fd = connectTo(desktop.port());
    ASSERT_GE(fd, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RfbTestClient c(fd, [&] {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      poll(&p, 1, 50);
      return std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_EQ(c.readServerVersion(), "RFB 004.001\n");
    c.sendVersion(3, 8);
    const std::string types = c.read(c.u8());
    EXPECT_NE(types.find('\2'), std::string::npos);
    EXPECT_EQ(types.find('\1'), std::string::npos);
    c.write(std::string(1, '\2'));
    const std::string challenge = c.read(16);
    c.write(classicResponse(challenge, right ? "letmein" : "letmeout"));
    if (right) {
      EXPECT_EQ(c.u32(), 0u);
      c.write(std::string(1, '\1'));
      EXPECT_EQ(c.readServerInit().name, "static desktop");
    } else {
      EXPECT_EQ(c.u32(), 1u);
      EXPECT_EQ(c.read(c.u32()),
                "Either the username was not recognised, or the password was incorrect");
    }
    close(fd);
  }
}

// With a changing desktop, viewers waiting with incremental requests get
// the changed corner, two viewers at once, and it alternates.
TEST(StaticDesktop, ChangingDesktopReachesWaitingViewers) {
  ASSERT_STRNE(framePath(), "") << "no desktop picture to serve";
  DesktopProcess desktop(nullptr, 0, 50);
  ASSERT_NE(desktop.port(), 0);
  Viewer a(desktop.port()), b(desktop.port());
  for (Viewer* v : {&a, &b}) {
    v->start();
    v->fetch(0, 0, 64, 64);
  }
  // An update goes out only when the corner differs from what was last
  // sent (the server compares pixels), so from the second round on each
  // shows a new picture.
  for (Viewer* v : {&a, &b}) {
    std::vector<uint8_t> previous;
    for (int round = 0; round < 3; round++) {
      v->client.updateRequest(true, 0, 0, 64, 64);
      RfbTestClient::Message m = v->client.readMessage();
      ASSERT_EQ(m.type, 0);
      ASSERT_FALSE(m.rects.empty());
      for (const RfbTestClient::Rect& r : m.rects) {
        EXPECT_LE(r.x + r.w, 32);
        EXPECT_LE(r.y + r.h, 32);
      }
      if (round > 0) {
        EXPECT_NE(v->client.fb, previous);
      }
      previous = v->client.fb;
    }
  }
}

}  // namespace
}  // namespace rfbtest
