#pragma once

// Debian's sway on its headless back end, for tests that need a real wlroots
// compositor: a private XDG_RUNTIME_DIR (mode 0700), a config with the outputs
// asked for and no bar, no Xwayland. Started by the constructor and ended by
// the destructor; ok() says whether it came up, why() why not.
//
//   zeltest::SwayHeadless sway;
//   if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
//   setenv("XDG_RUNTIME_DIR", sway.runtimeDir().c_str(), 1);
//   setenv("WAYLAND_DISPLAY", sway.display().c_str(), 1);
//
// sway refuses to run as root, so a root test process runs it as "nobody";
// the runtime directory then belongs to that account, and root still
// reaches the socket.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"

namespace zeltest {

struct SwayOptions {
  // Headless outputs the back end makes: HEADLESS-1, HEADLESS-2 ...
  int outputs = 1;
  int width = 1024, height = 768;
  // More config lines, after the output lines.
  std::vector<std::string> config;
};

class SwayHeadless {
 public:
  explicit SwayHeadless(const SwayOptions& options = {}) : dir_(kNotMadeYet) { start(options); }
  ~SwayHeadless() { stop(); }
  SwayHeadless(const SwayHeadless&) = delete;
  SwayHeadless& operator=(const SwayHeadless&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  // XDG_RUNTIME_DIR and WAYLAND_DISPLAY of the compositor's clients.
  const std::string& runtimeDir() const { return dir_.path(); }
  const std::string& display() const { return display_; }
  std::string socketPath() const { return dir_ / display_; }
  pid_t pid() const { return pid_; }
  // What sway wrote, for a failure message.
  std::string log() const {
    std::ifstream in(dir_ / "sway.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs a sway command (swaymsg) on the compositor, such as "output
  // HEADLESS-1 resolution 800x600"; its exit status.
  int command(const std::string& text) const {
    std::string socket;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // sway-ipc.<uid>.<pid>.sock: the running sway's, not an earlier one's.
        const std::string end = "." + std::to_string(pid_) + ".sock";
        if (name.rfind("sway-ipc.", 0) == 0 && name.size() > end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
          socket = dir_ / name;
      }
      closedir(d);
    }
    if (socket.empty()) return -1;
    const std::string cmd = "swaymsg -s '" + socket + "' '" + text + "' >/dev/null 2>&1";
    return system(cmd.c_str());
  }

  // Starts the compositor again in the same runtime directory, with the same
  // config (after kill9, a desktop coming back). False, with why(), when it
  // does not come up.
  bool restart() {
    kill9();
    display_.clear();
    unlink((dir_ / "ready").c_str());
    launch();
    return ok();
  }

  // Ends the compositor now (a test of what happens when the desktop goes).
  void kill9() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  // The runtime directory lies under /tmp, which "nobody" can search, not
  // under a $TMPDIR that may be private.
  class RuntimeDir : public TempDir {
   public:
    enum NotMadeYet { kNotMadeYet };
    explicit RuntimeDir(NotMadeYet) : TempDir(kNotMade) {}
    bool makeIn(const char* base) { return make(base, "zel-sway"); }
  };
  static constexpr RuntimeDir::NotMadeYet kNotMadeYet = RuntimeDir::kNotMadeYet;

  static constexpr uid_t kNobody = 65534;

  void start(const SwayOptions& options) {
    const char* path = getenv("ZEL_SWAY");
    if (!path || !*path) path = "/usr/bin/sway";
    if (access(path, X_OK) != 0) {
      why_ = std::string(path) + " is missing (install sway: scripts/install-deps.sh)";
      return;
    }
    if (!dir_.makeIn("/tmp")) {
      why_ = "cannot make a runtime directory under /tmp";
      return;
    }
    {
      std::ofstream config(dir_ / "config");
      for (int i = 1; i <= options.outputs; i++)
        config << "output HEADLESS-" << i << " resolution " << options.width << "x"
               << options.height << " position " << (i - 1) * options.width << " 0\n";
      config << "xwayland disable\n";
      for (const std::string& line : options.config)
        config << line << "\n";
      // Deferred commands run once the back end has started and the outputs
      // exist: the file says the compositor is ready for clients.
      config << "exec touch " << (dir_ / "ready") << "\n";
      if (!config) {
        why_ = "cannot write the sway config";
        return;
      }
    }
    if (geteuid() == 0 && (chown(dir_.path().c_str(), kNobody, kNobody) != 0 ||
                           chown((dir_ / "config").c_str(), kNobody, kNobody) != 0)) {
      why_ = "cannot give the runtime directory to nobody";
      return;
    }
    path_ = path;
    outputs_ = std::to_string(options.outputs);
    launch();
  }

  void launch() {
    const char* path = path_.c_str();
    const bool root = geteuid() == 0;
    const std::string logPath = dir_ / "sway.log";
    const std::string configPath = dir_ / "config";
    const std::string& outputs = outputs_;
    pid_ = fork();
    if (pid_ == 0) {
      if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
      int null = open("/dev/null", O_RDWR);
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      dup2(null, 0);
      dup2(log >= 0 ? log : null, 1);
      dup2(log >= 0 ? log : null, 2);
      setsid();
      setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
      setenv("HOME", dir_.path().c_str(), 1);
      setenv("WLR_BACKENDS", "headless", 1);
      setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
      setenv("WLR_HEADLESS_OUTPUTS", outputs.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("WAYLAND_SOCKET");
      unsetenv("DISPLAY");
      unsetenv("SWAYSOCK");
      unsetenv("LD_PRELOAD");
      execl(path, path, "-c", configPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      why_ = "fork failed";
      return;
    }
    // Sway comes up in well under a second; 20 s allows for a loaded machine.
    for (int i = 0; i < 2000; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = std::string(path) + " ended at start-up (status " + std::to_string(status) +
               "): " + log();
        return;
      }
      struct stat st;
      if (stat((dir_ / "ready").c_str(), &st) == 0) {
        display_ = findSocket();
        if (!display_.empty()) return;
      }
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    why_ = std::string(path) + " did not make its socket within 20 s: " + log();
    stop();
  }

  std::string findSocket() const {
    DIR* d = opendir(dir_.path().c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      struct stat st;
      if (name.rfind("wayland-", 0) == 0 && stat((dir_ / name).c_str(), &st) == 0 &&
          S_ISSOCK(st.st_mode)) {
        found = name;
        break;
      }
    }
    closedir(d);
    return found;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A compositor that does not end within 5 s is killed.
    for (int i = 0; i < 500; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    kill9();
  }

  RuntimeDir dir_;
  std::string path_, outputs_;  // the program and the number of outputs
  pid_t pid_ = -1;
  std::string display_, why_;
};

}  // namespace zeltest
