// A viewer resizes a shared desktop: zelserver-x11 serving a virtual X
// display (Xzel-core, whose RandR can change the screen's size) through
// the real zelagent-x11, a generation-4 viewer over loopback asking with
// the "DynamicResolution" extension. The request reaches RandR on the X
// server as a "_zel" mode; a size the X server cannot show leaves the
// screen and the viewer's picture as they were.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MachineConfig.h"
#include "ProgramTestUtil.h"
#include "RfbTestClient.h"
#include "Skip.h"
#include "SocketRetry.h"
#include "XDisplayLease.h"

namespace {

using programtest::freePort;
using programtest::readFile;

using rfbtest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int32_t kDesktopSizeEnc = -223;

bool haveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::string runX(const std::string& display, const std::string& cmd) {
  const std::string all = "DISPLAY=" + display + " " + cmd + " 2>/dev/null";
  FILE* p = popen(all.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

std::string currentSize(const std::string& display) {
  const std::string out = runX(display, "xrandr");
  const size_t at = out.find("current ");
  int w = 0, h = 0;
  if (at == std::string::npos || sscanf(out.c_str() + at, "current %d x %d", &w, &h) != 2)
    return out;
  return std::to_string(w) + "x" + std::to_string(h);
}

// A child process with its standard error in dir/name.err, ended by
// SIGTERM (then SIGKILL) when this goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // env: NAME=VALUE settings. keepFd: a descriptor left open for the child.
  void start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& errPath, int keepFd = -1) {
    errPath_ = errPath;
    pid_ = fork();
    if (pid_ != 0) return;
    if (!zeltest::hideMachineConfig()) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    for (int fd = 3; fd < 1024; fd++)
      if (fd != keepFd) close(fd);
    for (const std::string& e : env)
      putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string err() const { return readFile(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string errPath_;
};

// Xzel-core on a free display, and zelserver-x11 -virtual serving it
// through its agent, in a folder of their own.
class SharedVirtualDesktop {
 public:
  SharedVirtualDesktop() {
    char dir[] = "/tmp/zeldmodetestXXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    int fds[2];
    if (pipe(fds) != 0) return;
    x_.start(
        {XZEL_PROBE, lease_.display(), "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
         "StartUI=0", "-geometry", "1024x768", "RandR=1024x768,1280x800,800x600,640x480"},
        {"HOME=" + dir_, "ASAN_OPTIONS=detect_leaks=0", "XZEL_PROBE_PORT_FILE=" + dir_ + "/p"},
        dir_ + "/x.err", fds[1]);
    close(fds[1]);
    std::string text;
    pollfd p = {fds[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && text.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) return;
    display_ = ":" + text.substr(0, text.find('\n'));

    // The server finds its agent and UI beside its own real path.
    const std::string program = dir_ + "/zelserver-x11";
    if (link(ZEL_SERVER_PROGRAM, program.c_str()) != 0 ||
        symlink(ZEL_AGENT_PROGRAM, (dir_ + "/zelagent-x11").c_str()) != 0 ||
        symlink(ZEL_STATUS_UI, (dir_ + "/zelserverui").c_str()) != 0)
      return;
    port_ = freePort();
    server_.start({program, "-virtual", "RfbPort=" + std::to_string(port_), "localhost=1",
                   "SecurityTypes=None", "Log=*:stderr:100"},
                  {"HOME=" + dir_, "ZEL_PROFILE_DIR=" + dir_ + "/profile", "DISPLAY=" + display_,
                   "ASAN_OPTIONS=detect_leaks=0"},
                  dir_ + "/server.err");
  }
  ~SharedVirtualDesktop() {
    server_.stop();
    x_.stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool ok() const { return port_ > 0; }
  const std::string& display() const { return display_; }
  int port() const { return port_; }
  Child& server() { return server_; }
  bool logged(const std::string& text, int seconds = 30) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (server_.err().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

 private:
  zeltest::XDisplayLease lease_;  // held while x_ runs
  std::string dir_, display_;
  int port_ = -1;
  Child x_, server_;
};

// A generation-4 viewer with None security: framed messages, the
// extensions' announcements before ServerInit.
class FramedViewer {
 public:
  explicit FramedViewer(int port)
      : fd_(connectTo(port)), deadline_(Clock::now() + std::chrono::seconds(30)), c(fd_, [this] {
          pollfd p = {fd_, POLLIN, 0};
          poll(&p, 1, 10);
          return Clock::now() < deadline_;
        }) {}
  ~FramedViewer() {
    if (fd_ >= 0) close(fd_);
  }
  FramedViewer(const FramedViewer&) = delete;
  FramedViewer& operator=(const FramedViewer&) = delete;

  void start() {
    c.readServerVersion();
    c.sendVersion(4, 1);
    const unsigned n = c.u8();
    if (n == 0) throw rfbtest::ClientError(c.read(c.u32()));
    c.read(n);
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw rfbtest::ClientError("security failed");
    c.framedMode = true;
    c.sendMsg(Bytes().u16(16).u8(1).s);
    for (int i = 0; i < 50; i++) {
      const std::string frame = c.readFramedMsg();
      rfbtest::MsgFields m(frame);
      if (m.u16() == 16) {
        const int w = int(m.u16());
        const int h = int(m.u16());
        c.resizeFramebuffer(w, h);
        break;
      }
      const std::string name = m.bytes(m.u8());
      if (name == "DynamicResolution" && !m.atEnd()) state = int(m.u8());
    }
    c.setPixelFormat(c.pf);
    c.setEncodings({0, kDesktopSizeEnc});
    for (int i = 0; i < 50 && state < 0; i++) {
      rfbtest::RfbTestClient::Message m = c.readMessage();
      if (m.type == 18 && m.extName == "DynamicResolution" && m.text.size() == 1)
        state = uint8_t(m.text[0]);
    }
  }
  void requestSize(uint32_t w, uint32_t h) {
    c.write(Bytes::framed(Bytes().u16(18).str8("DynamicResolution").u32(w).u32(h).s));
  }
  // Asks for updates until the framebuffer has the size w x h, or for
  // rounds of them; every DesktopSize seen is kept in sizes.
  // Non-incremental requests: every one is answered.
  bool resizedTo(int w, int h, int rounds = 40) {
    for (int i = 0; i < rounds; i++) {
      c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
      rfbtest::RfbTestClient::Message m;
      do {
        m = c.readMessage();
      } while (m.type != 0);
      for (const auto& r : m.rects)
        if (r.encoding == kDesktopSizeEnc) {
          sizes.push_back(std::to_string(r.w) + "x" + std::to_string(r.h));
          if (r.w == w && r.h == h) return true;
        }
      if (c.fbWidth == w && c.fbHeight == h && i > 0) return true;
      usleep(100000);
    }
    return false;
  }

  int state = -1;
  std::vector<std::string> sizes;

 private:
  static int connectTo(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!plattest::connectRetrying(s, (sockaddr*)&a, sizeof(a))) ADD_FAILURE() << "connect";
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
  }

  int fd_;
  Clock::time_point deadline_;

 public:
  rfbtest::RfbTestClient c;
};

TEST(SharedDisplayMode, AViewersResizeReachesRandROnTheSharedDesktop) {
  if (!haveTool("xrandr")) ZEL_SKIP_MISSING() << "xrandr is not installed (x11-xserver-utils)";
  SharedVirtualDesktop d;
  if (d.display().empty()) ZEL_SKIP_MISSING() << "Xzel-core did not start";
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.logged("SDesktopAgent: agent connected")) << d.server().err();
  struct Case {
    const char* what;
    int w, h;
    const char* screen;  // xrandr's current size afterwards
    const char* mode;    // a mode xrandr then lists, or null
  };
  const Case cases[] = {
      {"a new size", 1100, 700, "1100x700", "1100x700_zel"},
      {"a size the X server lists", 800, 600, "800x600", nullptr},
      // Past Xzel-core's RandR range: refused, the picture comes back.
      {"too wide for the X server", 1300, 700, "800x600", nullptr},
  };
  try {
    FramedViewer v(d.port());
    v.start();
    ASSERT_EQ(v.state, 1) << d.server().err();
    ASSERT_EQ(v.c.fbWidth, 1024);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      v.requestSize(uint32_t(k.w), uint32_t(k.h));
      int sw = 0, sh = 0;
      ASSERT_EQ(sscanf(k.screen, "%dx%d", &sw, &sh), 2);
      v.sizes.clear();
      EXPECT_TRUE(v.resizedTo(sw, sh)) << ::testing::PrintToString(v.sizes);
      // What the viewer shows is the screen's size at the end.
      v.resizedTo(-1, -1, 5);
      EXPECT_EQ(v.c.fbWidth, sw) << ::testing::PrintToString(v.sizes);
      EXPECT_EQ(v.c.fbHeight, sh);
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (currentSize(d.display()) != k.screen && Clock::now() < until)
        usleep(100000);
      EXPECT_EQ(currentSize(d.display()), k.screen);
      if (k.mode) {
        EXPECT_NE(runX(d.display(), "xrandr").find(k.mode), std::string::npos)
            << runX(d.display(), "xrandr");
      }
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << d.server().err();
  }
  EXPECT_TRUE(d.server().alive());
}

}  // namespace
