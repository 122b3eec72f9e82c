#pragma once

// zelserver-x11 in user mode in a folder of its own, beside a capture agent
// and a stand-in UI program (user mode always starts one), its standard
// error kept; the desktop it shares comes through the environment the
// caller names. The tests of each agent give its program and session.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "MachineConfig.h"
#include "ProgramTestUtil.h"
#include "svr/ZelAuthUtil.h"

namespace programtest {

// The classic password the server is started with.
inline constexpr char kPassword[] = "t3st-Pw9";

class SharingServer {
 public:
  using Clock = std::chrono::steady_clock;

  // What differs from one agent to the next.
  struct Setup {
    std::string dirTemplate;    // for mkdtemp, e.g. "/tmp/zelsharetestXXXXXX"
    std::string agentName;      // the agent's file name beside the server
    std::string agentPath;      // the built agent the name links to
    std::vector<std::string> args;  // before the log setting and the extra ones
    std::vector<std::pair<std::string, std::string>> env;  // set for the server
    std::vector<std::string> unset;                        // and taken away
  };

  SharingServer(const Setup& setup, const std::vector<std::string>& extra = {})
      : agentName_(setup.agentName) {
    std::string dir = setup.dirTemplate;
    if (!mkdtemp(dir.data())) return;
    dir_ = dir;
    const std::string program = dir_ + "/zelserver-x11";
    // The server finds its helpers beside its own real path: a hard link,
    // not a symbolic one.
    if (link(ZEL_SERVER_PROGRAM, program.c_str()) != 0 ||
        symlink(setup.agentPath.c_str(), (dir_ + "/" + setup.agentName).c_str()) != 0 ||
        symlink(ZEL_STATUS_UI, (dir_ + "/zelserverui").c_str()) != 0) {
      why_ = "cannot link the programs into " + dir_ + ": " + strerror(errno);
      return;
    }
    port_ = freePort();
    errPath_ = dir_ + "/stderr";
    // -newinstance: a user-mode server of root's running meanwhile (a
    // benchmark's, the developer's own) would otherwise be found and this
    // one leave with 5.
    std::vector<std::string> args = {program,
                                     "-newinstance",
                                     "RfbPort=" + std::to_string(port_),
                                     "localhost=1",
                                     "SecurityTypes=ZelAuth",
                                     "Authentication=ZelAuth",
                                     "Password=" + storedPassword()};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    args.push_back("Log=*:stderr:30");
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (!zeltest::hideMachineConfig()) _exit(126);
      int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      setenv("HOME", dir_.c_str(), 1);
      setenv("ZEL_PROFILE_DIR", (dir_ + "/profile").c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      unsetenv("XAUTHORITY");
      for (const auto& [name, value] : setup.env)
        setenv(name.c_str(), value.c_str(), 1);
      for (const std::string& name : setup.unset)
        unsetenv(name.c_str());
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
  // The log, and how the server ended once it has: a user-mode server that
  // finds another user-mode server of root's running leaves with 5 and says
  // why only on its standard output.
  std::string err() const {
    std::string e = readFile(errPath_);
    if (ended_) e += "\n[the server ended: wait status " + std::to_string(status_) + "]\n";
    return e;
  }
  bool alive() {
    if (pid_ <= 0 || ended_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
    ended_ = true;
    return false;
  }

  // Waits until the server's log has text, from byte `from` of it on;
  // false after seconds, or at once when the server ended without it.
  // Generous: a loaded machine may take long to make the server's first key.
  bool logged(const std::string& text, int seconds = 120, size_t from = 0) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      const bool running = alive();
      const std::string e = readFile(errPath_);
      if (e.size() > from && e.find(text, from) != std::string::npos) return true;
      if (!running) return false;
      usleep(50000);
    }
    return false;
  }

  // The agent the server runs, waiting up to seconds for it; -1 if none.
  pid_t agent(int seconds = 20) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      std::vector<pid_t> found = childrenNamed(pid_, agentName_);
      if (!found.empty()) return found.front();
      usleep(50000);
    }
    return -1;
  }

  // The wait status, or -1 when the server did not end within 30 s.
  int stop(int sig) {
    if (pid_ <= 0) return status_;
    if (ended_) {
      pid_ = -1;
      return status_;
    }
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
  std::string agentName_, dir_, why_, errPath_;
  int port_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;  // reaped by alive()
};

}  // namespace programtest
