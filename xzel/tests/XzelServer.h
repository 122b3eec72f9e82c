#pragma once

// A running Xzel-core for the tests: started on a free display (-displayfd),
// its standard error kept, the probe variant's socket, and X tools run
// against it.

// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MachineConfig.h"
#include "Skip.h"
#include "SocketRetry.h"
#include "XDisplayLease.h"
#include "xif.h"

namespace xzeltest {

inline bool haveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

#define NEED_TOOL(name) \
  if (!haveTool(name)) ZEL_SKIP_MISSING() << name << " is not installed (x11-utils and friends)"

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One running server. Its standard error goes to a file.
class Server {
 public:
  Server(const std::vector<std::string>& args, bool probe = true)
      : Server(probe ? XZEL_PROBE : XZEL_CORE, args) {}
  // program: the server's path; extra: environment settings NAME=VALUE,
  // or NAME alone to remove that variable.
  Server(const char* program, const std::vector<std::string>& args,
         const std::vector<std::string>& extra = {}) {
    char dir[] = "/tmp/xzeltestXXXXXX";
    dir_ = mkdtemp(dir);
    errPath_ = dir_ + "/stderr";
    portPath_ = dir_ + "/port";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (!zeltest::hideMachineConfig()) _exit(126);
      close(fds[0]);
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      setenv("XZEL_PROBE_PORT_FILE", portPath_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      for (const std::string& e : extra) {
        if (e.find('=') == std::string::npos)
          unsetenv(e.c_str());
        else
          putenv(strdup(e.c_str()));
      }
      // No UI program is installed beside the test servers: without
      // StartUI=0 a missing one ends the server.
      // The display from the lease: no other test's server has it, in any
      // /tmp (-displayfd alone would share one with a private /tmp's).
      std::vector<std::string> all = {
          program, lease_.display(), "-displayfd", std::to_string(fds[1]), "-nolisten",
          "tcp",   "StartUI=0"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The display number, or end of file when the start failed.
    std::string text;
    pollfd p = {fds[0], POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (poll(&p, 1, 200) > 0) {
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, (size_t)n);
        if (text.find('\n') != std::string::npos) break;
      }
    }
    close(fds[0]);
    if (!text.empty()) display_ = ":" + text.substr(0, text.find('\n'));
  }

  ~Server() {
    stop(SIGTERM);
    std::string cmd = "rm -rf " + dir_;
    if (system(cmd.c_str()) != 0) {
    }
  }

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  std::string socketPath() const { return "/tmp/.X11-unix/X" + display_.substr(1); }
  std::string err() const { return readFile(errPath_); }
  bool alive() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

  // The exit status, or -1 when it did not end within the time.
  int wait(int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (pid_ <= 0) return status_;
      pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status_;
      }
      usleep(50000);
    }
    return -1;
  }

  int stop(int sig) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    int s = wait(30);
    if (s == -1) {
      kill(pid_, SIGKILL);
      wait(5);
    }
    return s;
  }

  // Output of a shell command with DISPLAY set to this server.
  std::string run(const std::string& cmd, int* rc = nullptr) {
    std::string full = "DISPLAY=" + display_ + " " + cmd + " 2>&1";
    FILE* f = popen(full.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    int s = f ? pclose(f) : -1;
    if (rc) *rc = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
  }

  // The port a test variant listens on for screen, or 0.
  int port(int screen = 0) const {
    std::istringstream in(readFile(portPath_));
    int sc = 0, p = 0;
    while (in >> sc >> p)
      if (sc == screen) return p;
    return 0;
  }
  const std::string& dir() const { return dir_; }

  // The probe's socket.
  int probe() {
    if (probeFd_ >= 0) return probeFd_;
    int port = atoi(readFile(portPath_).c_str());
    probeFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(probeFd_, (sockaddr*)&a, sizeof(a)) != 0) ADD_FAILURE() << "probe connect";
    return probeFd_;
  }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (write(probe(), l.data(), l.size()) != (ssize_t)l.size()) ADD_FAILURE() << "probe write";
  }
  std::string readLine() {
    std::string s;
    char c;
    while (read(probe(), &c, 1) == 1 && c != '\n')
      s += c;
    return s;
  }
  std::string readBytes(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(probe(), &s[got], n - got);
      if (r <= 0) break;
      got += (size_t)r;
    }
    return s;
  }
  std::string ask(const std::string& line) {
    send(line);
    return readLine();
  }

  struct Box {
    int x1, y1, x2, y2, dx = 0, dy = 0;
    bool copied = false;
    int update = 0;      // which update of the take it belongs to
    std::string pixels;  // of a changed box, as read when it was handed over
  };
  std::vector<Box> take(int screen = 0) {
    send("take " + std::to_string(screen));
    std::vector<Box> boxes;
    int update = 0;
    for (;;) {
      std::string l = readLine();
      if (l == "end" || l.empty()) break;
      if (l == "u") {
        update++;
        continue;
      }
      Box b;
      b.update = update;
      if (l[0] == 'c') {
        size_t n = 0;
        sscanf(l.c_str(), "c %d %d %d %d %zu", &b.x1, &b.y1, &b.x2, &b.y2, &n);
        b.pixels = readBytes(n);
      } else {
        b.copied = true;
        sscanf(l.c_str(), "m %d %d %d %d %d %d", &b.dx, &b.dy, &b.x1, &b.y1, &b.x2, &b.y2);
      }
      boxes.push_back(b);
    }
    return boxes;
  }
  std::string pixels(int screen, int x, int y, int w, int h) {
    send("pixels " + std::to_string(screen) + " " + std::to_string(x) + " " + std::to_string(y) +
         " " + std::to_string(w) + " " + std::to_string(h));
    std::string head = readLine();
    size_t n = (size_t)atol(head.c_str() + 3);
    return readBytes(n);
  }

 private:
  zeltest::XDisplayLease lease_;  // held while the server runs
  std::string dir_, errPath_, portPath_, display_;
  pid_t pid_ = -1;
  int status_ = 0;
  int probeFd_ = -1;
};

inline bool covered(const std::vector<Server::Box>& boxes, int x1, int y1, int x2, int y2) {
  // Every pixel of the rectangle in some changed box (rectangles are small).
  for (int y = y1; y < y2; y += 4)
    for (int x = x1; x < x2; x += 4) {
      bool in = false;
      for (auto& b : boxes)
        if (!b.copied && x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2) in = true;
      if (!in) return false;
    }
  return true;
}

// A socket file nobody listens on, for a second. A socket there that
// listens is another server's: tests run in parallel and take free display
// numbers.
inline bool staleSocket(const std::string& path) {
  for (int i = 0; i < 10; i++) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    bool listening = plattest::connectRetrying(fd, (sockaddr*)&a, sizeof(a));
    close(fd);
    if (listening) return false;
    usleep(100000);
  }
  return true;
}

// An override-redirect window at the top left, w x h in one colour, not
// mapped yet: no window manager moves it.
inline Window topLeftWindow(Display* d, int w, int h) {
  Window win =
      XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, (unsigned)w, (unsigned)h, 0, 0, 0x204060);
  XSetWindowAttributes attr;
  attr.override_redirect = True;
  XChangeWindowAttributes(d, win, CWOverrideRedirect, &attr);
  return win;
}

// The set-up of a plain X connection: little-endian, protocol 11.0, no
// authorisation.
inline constexpr char kXSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A plain stream socket connected to the display's X socket (":N"), for
// tests that speak the X protocol byte by byte; -1 when it cannot connect.
inline int connectXSocket(const std::string& display) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof(a.sun_path), "/tmp/.X11-unix/X%s", display.c_str() + 1);
  if (!plattest::connectRetrying(fd, (sockaddr*)&a, sizeof(a))) {
    close(fd);
    return -1;
  }
  return fd;
}

// XGetImage of a rectangle of the root as 32-bit pixels.
inline std::string rootImage(Display* d, int x, int y, int w, int h) {
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  std::string out;
  if (!img) return out;
  for (int j = 0; j < h; j++)
    out.append(img->data + (size_t)j * img->bytes_per_line, (size_t)w * img->bits_per_pixel / 8);
  XDestroyImage(img);
  return out;
}

}  // namespace xzeltest
