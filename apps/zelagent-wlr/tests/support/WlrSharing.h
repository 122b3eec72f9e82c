#pragma once

// The wlroots desktop shared end to end: zelserver-x11 in user mode running
// the real zelagent-wlr on a headless sway, and the tests' viewer over
// loopback TCP with the classic password. The agent's restart takes real
// time (5 s), so waits are real and bounded.
//
//   zeltest::SwayHeadless sway;
//   wlrtest::SharingServer server(sway);
//   ASSERT_TRUE(server.logged("SDesktopAgent: agent connected"));
//   wlrtest::Viewer v(server.port());
//   v.handshake(wlrtest::kPassword); v.init();

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "SecTypeViewer.h"
#include "support/GrimShot.h"
#include "support/SwayHeadless.h"
#include "svr/ZelAuthUtil.h"

namespace wlrtest {

using Clock = std::chrono::steady_clock;

inline constexpr char kPassword[] = "t3st-Pw9";

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A loopback TCP port that was free a moment ago; -1 when none was found.
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The children of pid whose program name is comm.
inline std::vector<pid_t> childrenNamed(pid_t pid, const std::string& comm) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t child = atoi(e->d_name);
    if (child <= 0) continue;
    const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == pid && state != 'Z' && stat.substr(open + 1, close - open - 1) == comm)
      out.push_back(child);
  }
  closedir(proc);
  return out;
}

// zelserver-x11 in a folder of its own beside the wlr agent and a stand-in
// UI program (user mode always starts one), in the compositor's session,
// its standard error kept.
class SharingServer {
 public:
  SharingServer(const zeltest::SwayHeadless& sway, const std::vector<std::string>& extra = {}) {
    char dir[] = "/tmp/zelwlrshareXXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    const std::string program = dir_ + "/zelserver-x11";
    // The server finds its helpers beside its own real path: a hard link,
    // not a symbolic one.
    if (link(ZEL_SERVER_PROGRAM, program.c_str()) != 0 ||
        symlink(ZEL_AGENT_WLR, (dir_ + "/zelagent-wlr").c_str()) != 0 ||
        symlink(ZEL_STATUS_UI, (dir_ + "/zelserverui").c_str()) != 0) {
      why_ = "cannot link the programs into " + dir_ + ": " + strerror(errno);
      return;
    }
    port_ = freePort();
    errPath_ = dir_ + "/stderr";
    std::vector<std::string> args = {program,
                                     "RfbPort=" + std::to_string(port_),
                                     "localhost=1",
                                     "SecurityTypes=ZelAuth",
                                     "Authentication=ZelAuth",
                                     "Password=" + storedPassword(),
                                     "_AgentExe=zelagent-wlr",
                                     "Log=*:stderr:30"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string runtime = sway.runtimeDir(), display = sway.display();
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      setenv("HOME", dir_.c_str(), 1);
      setenv("ZEL_PROFILE_DIR", (dir_ + "/profile").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("WAYLAND_DISPLAY", display.c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("DISPLAY");
      unsetenv("XAUTHORITY");
      std::vector<char*> argv;
      for (std::string& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~SharingServer() {
    stop(SIGTERM);
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
  }
  SharingServer(const SharingServer&) = delete;
  SharingServer& operator=(const SharingServer&) = delete;

  static std::string storedPassword() {
    return svr::ZelAuthUtil::encodePasswordHex(kPassword, true).str();
  }

  bool started() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string err() const { return readFile(errPath_); }
  bool alive() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }

  // Waits until the server's log has text, from byte `from` of it on;
  // false after seconds.
  bool logged(const std::string& text, int seconds = 30, size_t from = 0) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      const std::string e = err();
      if (e.size() > from && e.find(text, from) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  // The agent the server runs, waiting up to seconds for it; -1 if none.
  pid_t agent(int seconds = 20) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      std::vector<pid_t> found = childrenNamed(pid_, "zelagent-wlr");
      if (!found.empty()) return found.front();
      usleep(50000);
    }
    return -1;
  }

  // The wait status, or -1 when the server did not end within 30 s.
  int stop(int sig) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    for (int i = 0; i < 600; i++) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return status_;
      }
      usleep(50000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return -1;
  }

 private:
  std::string dir_, why_, errPath_;
  int port_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The tests' viewer over loopback, reading without blocking until its
// deadline.
struct Viewer {
  explicit Viewer(int port, int seconds = 40)
      : fd(connectTo(port)), deadline(Clock::now() + std::chrono::seconds(seconds)), c(fd, [this] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return Clock::now() < deadline;
        }) {}
  ~Viewer() {
    if (fd >= 0) close(fd);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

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
    if (n == 0) return c.read(c.u32());
    const std::string offered = c.read(n);
    if (offered.find(char(2)) == std::string::npos) return "classic type not offered";
    c.write(std::string(1, char(2)));
    c.write(rfbtest::classicResponse(c.read(16), password));
    if (c.u32() != 0) return c.read(c.u32());
    return "";
  }
  // Shared ClientInit, the ServerInit, then a full update.
  void init() {
    c.write(std::string(1, char(1)));
    si = c.readServerInit();
    c.setPixelFormat(c.pf);
    // Raw, the cursor shape as a pseudo-rectangle, and size changes (the
    // screen is the failure screen's until the agent's frame buffer came).
    c.setEncodings({0, -239, -223});
    c.updateRequest(false, 0, 0, si.width, si.height);
    update();
  }
  // Reads up to the next framebuffer update; keeps what else came.
  void update() {
    for (int i = 0; i < 200; i++) {
      rfbtest::RfbTestClient::Message m = c.readMessage();
      if (m.type == 3) cutTexts.push_back(m.text);
      if (m.type == 0) return;
    }
  }
  // A full update: one comes whether or not anything changed.
  void refresh() {
    c.updateRequest(false, 0, 0, c.fbWidth, c.fbHeight);
    update();
  }
  // The pixel at x, y as 0x00RRGGBB (the viewer's format is 32-bit true
  // colour).
  uint32_t rgb(int x, int y) const {
    uint32_t v = 0;
    memcpy(&v, &c.fb[(size_t(y) * size_t(c.fbWidth) + size_t(x)) * 4], 4);
    return ((v >> c.pf.redShift) & 0xff) << 16 | ((v >> c.pf.greenShift) & 0xff) << 8 |
           ((v >> c.pf.blueShift) & 0xff);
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
};

}  // namespace wlrtest
