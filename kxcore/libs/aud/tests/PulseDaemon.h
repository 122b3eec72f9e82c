#pragma once

// A real PulseAudio daemon for the tests: its own HOME, runtime directory,
// socket and cookie under a temporary directory, no default configuration
// (-n) and only the modules the test names, so no system or user daemon is
// touched. pactl and pacat are pointed at it. Root may run it: the daemon
// only warns then.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "io/FdSelectManager.h"
#include "plat/Configuration.h"
#include "plat/Time.h"

namespace pulsetest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command.
inline std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

inline bool haveProgram(const char* name) {
  return runCommand(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

using zeltest::ScopedEnv;

class PulseDaemon {
 public:
  // dir: an existing directory the daemon's files go into.
  explicit PulseDaemon(std::string dir) : dir_(std::move(dir)) {}
  ~PulseDaemon() { stop(); }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // As root: the daemon runs as this account, its folders and cookie its
  // own, so that a client of another account (root among them) must show
  // the cookie; the folder must let the account pass. Before start().
  void runAs(uid_t uid, gid_t gid) {
    uid_ = uid;
    gid_ = gid;
  }

  const std::string& dir() const { return dir_; }
  std::string runtimeDir() const { return dir_ + "/rt"; }
  std::string socketPath() const { return dir_ + "/rt/pulse/native"; }
  std::string cookiePath() const { return dir_ + "/cookie"; }
  std::string serverText() const { return "unix:" + socketPath(); }
  std::string skipReason;

  // modules: "-L" arguments beyond the native protocol. False (with
  // skipReason) when the daemon does not come up.
  bool start(const std::vector<std::string>& modules) {
    if (!haveProgram("pulseaudio") || !haveProgram("pactl")) {
      skipReason = "pulseaudio or pactl is not installed";
      return false;
    }
    // A daemon on a loaded machine answers later than the 200 ms a desktop's
    // own server gets. Below a test's ScopedParam (priority 10), so a test
    // that times the wait still sets its own.
    plat::Configuration::global()->setParam("_PulseWaitTime", "10000", 5);
    mkdir((dir_ + "/home").c_str(), 0700);
    mkdir((dir_ + "/rt").c_str(), 0700);
    mkdir((dir_ + "/rt/pulse").c_str(), 0700);
    writeCookie();
    if (uid_ != uid_t(-1)) {
      for (const std::string& p : {dir_ + "/home", dir_ + "/rt", dir_ + "/rt/pulse", cookiePath()}) {
        if (chown(p.c_str(), uid_, gid_) != 0) {
          skipReason = "cannot hand " + p + " to the daemon's account";
          return false;
        }
      }
    }
    std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disallow-module-loading=no",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-native-protocol-unix socket=" + socketPath() + " auth-cookie=" + cookiePath()};
    for (const std::string& m : modules) {
      argv.push_back("-L");
      argv.push_back(m);
    }
    const std::string log = dir_ + "/daemon.log";
    pid_ = fork();
    if (pid_ < 0) {
      skipReason = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      setpgid(0, 0);
      // Never outlives a test program that crashed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      if (uid_ != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
        _exit(126);
      setenv("HOME", (dir_ + "/home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/home/.config").c_str(), 1);
      unsetenv("DISPLAY");
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      unsetenv("PULSE_SERVER");
      std::vector<char*> args;
      for (std::string& a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 500; i++) {
      if (pactl("info").find("Server Name") != std::string::npos) return true;
      if (!running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    skipReason = "pulseaudio does not start here: " + readFile(log);
    stop();
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    killNow();
  }

  // SIGKILL: the clients see their connection drop.
  void killNow() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // SIGSTOP and SIGCONT: a daemon that accepts nothing and answers nothing
  // for a while.
  void freeze(bool frozen) {
    if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  std::string clientEnv() const {
    return "PULSE_SERVER=" + serverText() + " PULSE_COOKIE=" + cookiePath() + " HOME=" + dir_ +
           "/home ";
  }

  std::string pactl(const std::string& args) const {
    return runCommand(clientEnv() + "timeout 10 pactl " + args + " 2>&1");
  }

  // Plays a raw file (s16le stereo 48000 Hz) into a sink and waits for the
  // end; run it on a thread of its own.
  std::string pacatCommand(const std::string& sink, const std::string& file, int latencyMs) const {
    return "env " + clientEnv() + "timeout 20 pacat --playback --device=" + sink +
           " --format=s16le --rate=48000 --channels=2 --latency-msec=" + std::to_string(latencyMs) +
           " " + file + " >/dev/null 2>&1";
  }

 private:
  void writeCookie() {
    std::random_device rd;
    std::string bytes(256, '\0');
    for (char& c : bytes)
      c = char(rd());
    std::ofstream(cookiePath(), std::ios::binary) << bytes;
    chmod(cookiePath().c_str(), 0600);
  }

  std::string dir_;
  uid_t uid_ = uid_t(-1);
  gid_t gid_ = gid_t(-1);
  pid_t pid_ = -1;
};

// pacat playing a file into a sink; the sink runs with the player's latency
// meanwhile, short by default, so its monitor delivers in small blocks; a
// longer one keeps a starved player on a loaded machine from leaving gaps.
// Stopped when it goes.
class Player {
 public:
  Player(const PulseDaemon& daemon, const std::string& sink, const std::string& file,
         int latencyMs = 20) {
    const std::string cmd = "exec " + daemon.pacatCommand(sink, file, latencyMs);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Player() {
    // A player that has ended is reaped already: waiting again would wait
    // for any child, the daemon among them.
    if (pid_ <= 0 || finished()) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Waits until the daemon lists a playback stream.
  bool waitPlaying(const PulseDaemon& daemon) {
    for (int i = 0; i < 200; i++) {
      if (!daemon.pactl("list short sink-inputs").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool finished() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      pid_ = -1;
    }
    return exited_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A sine tone as raw s16le stereo at 48000 Hz.
inline void writeTone(const std::string& path, double hz, double amplitude, int ms) {
  const int frames = 48 * ms;
  std::string out;
  out.reserve(frames * 4);
  for (int i = 0; i < frames; i++) {
    const int16_t v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 48000)));
    for (int ch = 0; ch < 2; ch++) {
      out.push_back(char(v & 0xff));
      out.push_back(char((v >> 8) & 0xff));
    }
  }
  std::ofstream(path, std::ios::binary) << out;
}

// Runs the thread's event loop until done() holds or ms have passed.
template <typename Done>
bool runLoopUntil(io::FdSelectManager& loop, int ms, Done done) {
  const int64_t deadline = plat::monoTime() + int64_t(ms) * 10000;
  while (!done()) {
    const int64_t now = plat::monoTime();
    if (now >= deadline) return false;
    loop.processEvents(int((deadline - now) / 10000) + 1);
  }
  return true;
}

}  // namespace pulsetest
