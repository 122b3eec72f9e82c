#pragma once

// Xzel-core's loopback variant for the display benchmarks: on a free
// display, with a scratch HOME and no authentication, an X connection to
// it and the RFB port it listens on. Include it after Google Benchmark and
// the viewer: it brings in Xlib, whose macros clash with them.

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "BenchXServer.h"

namespace bench {

class LoopbackDesktop {
 public:
  // program: the loopback server; args come after the benchmarks' common
  // ones (None security, no UI program).
  // uid: the account it runs as, its folder made that account's; -1: this
  // process's.
  LoopbackDesktop(const std::string& program, std::vector<std::string> args,
                  uid_t uid = uid_t(-1)) {
    char dir[] = "/tmp/xzelbenchXXXXXX";
    dir_ = mkdtemp(dir);
    if (uid != uid_t(-1) && chown(dir_.c_str(), uid, gid_t(-1)) != 0) return;
    const std::string portFile = dir_ + "/port";
    args.insert(args.begin(), {"SecurityTypes=None", "StartUI=0"});
    const std::string name = startXServer(
        program, args, {{"HOME", dir_}, {"XZEL_PROBE_PORT_FILE", portFile}}, &pid_, uid);
    if (name.empty()) return;
    display_ = XOpenDisplay(name.c_str());
    int screen = -1;
    std::ifstream(portFile) >> screen >> port_;
  }
  ~LoopbackDesktop() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf " + dir_;
    if (system(cmd.c_str()) != 0) {
    }
  }
  LoopbackDesktop(const LoopbackDesktop&) = delete;
  LoopbackDesktop& operator=(const LoopbackDesktop&) = delete;

  bool ok() const { return display_ && port_ > 0; }
  Display* display() const { return display_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  Display* display_ = nullptr;
  int port_ = 0;
};

}  // namespace bench
