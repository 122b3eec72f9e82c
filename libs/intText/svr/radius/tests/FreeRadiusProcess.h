#pragma once

// One run of Debian's freeradius in a folder of its own, for the RADIUS
// tests' daemons: the configuration they share, the start that waits until
// the daemon is ready, its log and its stop.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TempDir.h"

namespace radiustest {

// The head of radiusd.conf: paths under dir, the log on standard output,
// the loopback client with secret, and the modules the policies use.
inline std::string baseConfig(const std::string& dir, const char* secret) {
  return "prefix = /usr\nraddbdir = " + dir +
         "\nconfdir = ${raddbdir}\nlogdir = ${raddbdir}\nrun_dir = ${raddbdir}\n"
         "libdir = /usr/lib/freeradius\npidfile = ${run_dir}/radiusd.pid\nname = freeradius\n"
         "log {\n  destination = stdout\n}\n"
         "client local {\n  ipaddr = 127.0.0.1\n  secret = " +
         std::string(secret) +
         "\n}\n"
         "modules {\n  pap {\n  }\n  chap {\n  }\n"
         "  always reject {\n    rcode = reject\n  }\n"
         "  always handled {\n    rcode = handled\n  }\n}\n";
}

class FreeRadiusProcess {
 public:
  explicit FreeRadiusProcess(const char* prefix) : dir_(prefix) {}
  ~FreeRadiusProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  const zeltest::TempDir& dir() const { return dir_; }
  bool running() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  std::string log() const {
    std::ifstream in(dir_ / "out.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Writes config as radiusd.conf, runs "freeradius -X" on the folder and
  // waits up to 20 s for it to be ready; false, with why(), when it is not
  // installed or did not start.
  bool start(const std::string& config) {
    const char* program = "/usr/sbin/freeradius";
    if (access(program, X_OK) != 0) {
      why_ = "freeradius not installed (Debian package freeradius)";
      return false;
    }
    std::ofstream(dir_ / "radiusd.conf") << config;
    symlink("/usr/share/freeradius/dictionary", (dir_ / "dictionary").c_str());
    const std::string out = dir_ / "out.log";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(program, program, "-X", "-d", dir_.path().c_str(), nullptr);
      _exit(127);
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log().find("Ready to process requests") == std::string::npos) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
        why_ = "freeradius did not start: " + log();
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  zeltest::TempDir dir_;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace radiustest
