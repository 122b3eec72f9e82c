#pragma once

// The launcher's tests run it as it is installed: a copy owned by root with
// the set-uid bit in a fresh root-owned folder under /var/lib (a folder
// under /tmp is writable by all, so the launcher's own check refuses it),
// started as another account, its standard output read through a pipe and
// its standard error kept in a file.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MachineConfig.h"

namespace launchtest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::error_code ec;
  std::filesystem::remove(to, ec);
  if (!std::filesystem::copy_file(from, to, ec)) return false;
  return chown(to.c_str(), 0, 0) == 0 && chmod(to.c_str(), mode) == 0;
}

// A fresh folder /var/lib/zel-test-XXXXXX, mode 0755, owned by root, and
// everything in it removed at the end.
class InstallDir {
 public:
  InstallDir() {
    char name[] = "/var/lib/zel-test-XXXXXX";
    if (!mkdtemp(name)) return;
    path_ = name;
    if (chmod(path_.c_str(), 0755) != 0) path_.clear();
  }
  ~InstallDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  InstallDir(const InstallDir&) = delete;
  InstallDir& operator=(const InstallDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The group of the test accounts.
constexpr gid_t kNogroup = 65534;

// An account of the test's own with a home folder (the coprocess keeps the
// server's key there), removed at the end.
class TestUser {
 public:
  TestUser() {
    uid_t uid = 62000 + uid_t(getpid() % 3000);
    for (int i = 0; i < 100 && getpwuid(uid); i++)
      uid++;
    char home[] = "/tmp/zel-launcher-home-XXXXXX";
    if (!mkdtemp(home) || chown(home, uid, kNogroup) != 0) return;
    home_ = home;
    name_ = "zelxl" + std::to_string(uid);
    const std::string cmd = "useradd -M -N -g " + std::to_string(kNogroup) + " -u " +
                            std::to_string(uid) + " -d " + home_ +
                            " -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    // Parallel test programs may hold the account files' lock for a moment.
    for (int attempt = 0; attempt < 20 && !uid_; attempt++) {
      if (system(cmd.c_str()) == 0)
        uid_ = uid;
      else
        usleep(100000);
    }
  }
  ~TestUser() {
    if (uid_) {
      const std::string cmd = "userdel " + name_ + " >/dev/null 2>&1";
      if (system(cmd.c_str()) != 0) {
      }
    }
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    // The server's runtime folder of the account, left in /tmp otherwise.
    if (uid_) std::filesystem::remove_all("/tmp/.zel-" + std::to_string(uid_), ec);
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool ok() const { return uid_ != 0; }
  uid_t uid() const { return uid_; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }
  std::string blocklistFile() const { return "/var/run/zelserver-auth/" + std::to_string(uid_); }

 private:
  uid_t uid_ = 0;
  std::string name_, home_;
};

// What a run printed and how it ended.
struct RunResult {
  pid_t pid = -1;
  int status = -1;  // exit status; 128 + signal when killed; -1 still running
  std::vector<std::string> out;
  std::string err;
  // The value of the first line "key value" of the output, or "-".
  std::string value(const std::string& key) const {
    for (const std::string& l : out)
      if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    return "-";
  }
};

struct RunSpec {
  std::string program;
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // the whole environment
  uid_t uid = 65534;              // 0: stays root
  gid_t gid = gid_t(-1);          // -1: the uid's number
  int closeFd = -1;               // closed before the exec
  bool privateTmp = false;        // an empty /tmp of its own (mount namespace)
  mode_t umask = 022;
  // Returns once the program printed "end" (or, with untilFirstLine, any
  // whole line) and leaves it running.
  bool keepRunning = false;
  bool untilFirstLine = false;
};

inline int statusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Runs the program as the RunSpec describes; errPath: where its standard
// error goes.
inline RunResult run(const RunSpec& spec, const std::string& errPath) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fds[1], 1);
    dup2(err, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // A descriptor left open by the caller: it must not reach the root
    // coprocess.
    dup2(null, 9);
    if (!zeltest::hideMachineConfig()) _exit(126);
    if (spec.privateTmp) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
          mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        dprintf(2, "private /tmp: %s\n", strerror(errno));
        _exit(126);
      }
    }
    if (spec.uid != 0) {
      if (setgroups(0, nullptr) != 0 || setgid(spec.gid == gid_t(-1) ? gid_t(spec.uid) : spec.gid) != 0 || setuid(spec.uid) != 0)
        _exit(125);
    }
    umask(spec.umask);
    if (spec.closeFd >= 0) close(spec.closeFd);
    std::vector<std::string> all = {spec.program};
    all.insert(all.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = spec.env;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  r.pid = pid;
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, size_t(n));
    ended = spec.keepRunning &&
            (spec.untilFirstLine ? text.find('\n') != std::string::npos
                                 : text.find("\nend\n") != std::string::npos ||
                                       text.rfind("end\n", 0) == 0);
  }
  close(fds[0]);
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    r.out.push_back(l);
  if (!spec.keepRunning || !ended) {
    int st = 0;
    for (int i = 0; i < 600 && r.status < 0; i++) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        r.status = statusOf(st);
        r.pid = -1;
        break;
      }
      usleep(50000);
    }
    if (r.status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.pid = -1;
    }
  }
  r.err = readFile(errPath);
  return r;
}

// The children of pid whose command line holds text.
inline std::vector<pid_t> childrenWith(pid_t pid, const std::string& text) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != pid) continue;
    std::string cmd = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(text) != std::string::npos) found.push_back(p);
  }
  closedir(d);
  return found;
}

// Whether the process is gone (or a zombie) within ms.
inline bool endsWithin(pid_t pid, int ms) {
  for (int i = 0; i < ms / 20; i++) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0) return true;
    usleep(20000);
  }
  return false;
}

// The NUL-separated entries of a /proc file.
inline std::vector<std::string> procList(pid_t pid, const char* file) {
  std::vector<std::string> out;
  std::string text = readFile("/proc/" + std::to_string(pid) + "/" + file);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\0') continue;
    out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// The "Uid:" or "Gid:" line of /proc/<pid>/status without its label.
inline std::string procIds(pid_t pid, const char* label) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string l; std::getline(in, l);)
    if (l.rfind(label, 0) == 0) {
      std::string v = l.substr(strlen(label));
      for (char& c : v)
        if (c == '\t') c = ' ';
      while (!v.empty() && v[0] == ' ')
        v.erase(0, 1);
      return v;
    }
  return "";
}

// The same once it reads want, or after 10 s whatever it reads then: a
// root process takes a user's file rights (its fsuid, the line's last
// field) for a moment while it reads that user's files.
inline std::string procIdsAtRest(pid_t pid, const char* label, const std::string& want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string ids = procIds(pid, label);
  while (ids != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ids = procIds(pid, label);
  }
  return ids;
}

inline std::vector<int> openFds(pid_t pid) {
  std::vector<int> fds;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return fds;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') fds.push_back(atoi(e->d_name));
  closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace launchtest
