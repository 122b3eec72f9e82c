#pragma once

// Debian's Xvfb, for tests that need a real X desktop which is not ours, on
// a display no other server on the machine has (XDisplayLease), which it
// reports on -displayfd once clients can connect. Started by the constructor
// and ended by the destructor; ok() says whether it came up, why() why not.
//
//   zeltest::XvfbDisplay x({.depth = 16, .args = {"-extension", "DAMAGE"}});
//   if (!x.ok()) ZEL_SKIP_MISSING() << x.why();

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "XDisplayLease.h"

namespace zeltest {

struct XvfbOptions {
  int width = 1280, height = 1024, depth = 24;
  std::vector<std::string> args;  // more arguments, such as -extension NAME
};

// Another X server that takes -displayfd (Xzel-core, which can resize): its
// path and arguments, in place of Xvfb with its screen and arguments.
struct XServerCommand {
  std::vector<std::string> argv;
};

class XvfbDisplay {
 public:
  explicit XvfbDisplay(const XvfbOptions& options = {}) { start(options, {}); }
  explicit XvfbDisplay(const XServerCommand& command) { start({}, command.argv); }
  ~XvfbDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A server stuck on a client or the machine's load must not hold the
    // test to its time limit.
    for (int i = 0; i < 1000; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    removeLeftovers();
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Ends the server now (a test of what happens when the desktop goes).
  void kill9() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      removeLeftovers();
    }
  }

 private:
  // What a killed server had no chance to remove: its socket file and lock
  // file, which would otherwise pile up in /tmp run after run.
  void removeLeftovers() {
    if (display_.empty()) return;
    const std::string n = display_.substr(1);
    unlink(("/tmp/.X11-unix/X" + n).c_str());
    unlink(("/tmp/.X" + n + "-lock").c_str());
  }

  void start(const XvfbOptions& options, const std::vector<std::string>& command) {
    const char* path = getenv("ZEL_XVFB");
    if (!path || !*path) path = "/usr/bin/Xvfb";
    if (!command.empty()) path = command[0].c_str();
    if (access(path, X_OK) != 0) {
      why_ = std::string(path) + " is missing (install xvfb: scripts/install-deps.sh)";
      return;
    }
    if (!lease_.ok()) {
      why_ = "no free X display number";
      return;
    }
    // A server that ends before reporting may have lost its number to one
    // started meanwhile outside the tests: the next number is tried.
    for (int attempt = 0; attempt < 3; attempt++) {
      if (attempt > 0 && !lease_.next()) {
        why_ += "; no other free X display number";
        return;
      }
      if (tryStart(path, options, command)) return;
    }
  }

  bool tryStart(const char* path, const XvfbOptions& options,
                const std::vector<std::string>& command) {
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "pipe failed";
      return false;
    }
    std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) +
                         "x" + std::to_string(options.depth);
    std::vector<std::string> all = {
        path, lease_.display(), "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
        "0",  screen,           "-noreset"};
    all.insert(all.end(), options.args.begin(), options.args.end());
    if (!command.empty()) {
      all = command;
      all.insert(all.begin() + 1, {lease_.display(), "-displayfd", std::to_string(fds[1])});
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // A sanitizer build of the other server is not checked for leaks here.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> argv;
      for (std::string& a : all)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string text;
    pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, size_t(n));
      if (text.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
      // The pipe closes as the server exits, a moment before it can be
      // waited for.
      bool ended = false;
      for (int i = 0; i < 200 && !ended; i++) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) usleep(10000);
      }
      if (ended) {
        why_ = std::string(path) + " ended without a display on " + lease_.display();
        pid_ = -1;
        return false;
      }
      why_ = std::string(path) + " did not report its display within 20 s";
      return true;  // the destructor ends it
    }
    display_ = ":" + text.substr(0, text.find('\n'));
    return true;
  }

  XDisplayLease lease_;  // held while the server runs
  pid_t pid_ = -1;
  std::string display_, why_;
};

}  // namespace zeltest
