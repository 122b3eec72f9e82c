#pragma once

// A real Avahi daemon for the tests, on a private D-Bus system bus that the
// test process starts and stops itself: dbus-daemon with a configuration of
// its own, avahi-daemon run as the caller without chroot (in namespaces of
// its own where the system allows), and avahi-browse and avahi-publish
// pointed at the same bus.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zctest {

inline bool runsAsRoot() {
  return geteuid() == 0;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in a file; killed with SIGTERM when it
// goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  bool start(const std::vector<std::string>& argv, const std::string& logPath) {
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execvp(args[0], args.data());
      _exit(127);
    }
    return true;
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
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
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

 private:
  pid_t pid_ = -1;
};

// One resolved service as avahi-browse lists it.
struct Browsed {
  std::string name;
  int port = 0;
  bool operator<(const Browsed& o) const {
    return name != o.name ? name < o.name : port < o.port;
  }
  bool operator==(const Browsed& o) const { return name == o.name && port == o.port; }
};

// avahi-browse writes bytes outside letters and digits as "\DDD" (decimal).
inline std::string unescapeBrowse(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() && isdigit((unsigned char)s[i + 1]) &&
        isdigit((unsigned char)s[i + 2]) && isdigit((unsigned char)s[i + 3])) {
      out += char(std::stoi(s.substr(i + 1, 3)));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

class AvahiDaemon {
 public:
  // The process's one bus (libdbus keeps the first system bus address it
  // reads). skipReason tells why nothing can run.
  static AvahiDaemon& instance() {
    static AvahiDaemon d;
    return d;
  }

  std::string skipReason;

  // Starts avahi-daemon and waits until it serves; false (with
  // skipReason) when it cannot.
  bool start() {
    if (!skipReason.empty()) return false;
    if (daemon_.running()) return true;
    const std::string log = dir_ + "/avahi.log";
    const std::string daemon = "avahi-daemon -f " + dir_ +
                               "/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title";
    std::vector<std::string> argv = {"sh", "-c", "exec " + daemon};
    if (privateRun_)
      argv = {"unshare", "-m", "-n", "--propagation", "private", "sh", "-c",
              "ip link set lo up && ip link set lo multicast on && mkdir -p /run/avahi-daemon && "
              "mount -t tmpfs none /run/avahi-daemon && exec " +
                  daemon};
    if (!daemon_.start(argv, log)) {
      skipReason = "cannot start avahi-daemon";
      return false;
    }
    for (int i = 0; i < 1000; i++) {
      if (readFile(log).find("Server startup complete") != std::string::npos) return true;
      if (!daemon_.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    skipReason = "avahi-daemon does not start here: " + readFile(log);
    daemon_.stop();
    return false;
  }
  void stop() { daemon_.stop(); }
  bool running() { return daemon_.running(); }

  // The resolved services of a type (each name and port once).
  std::set<Browsed> browse(const char* type) {
    std::set<Browsed> out;
    const std::string cmd = std::string("timeout 10 avahi-browse -rptk ") + type + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[2048];
    while (fgets(line, sizeof(line), p)) {
      std::vector<std::string> f;
      std::string cur;
      for (const char* c = line; *c && *c != '\n'; c++) {
        if (*c == ';') {
          f.push_back(cur);
          cur.clear();
        } else {
          cur += *c;
        }
      }
      f.push_back(cur);
      if (f.size() >= 9 && f[0] == "=" && f[4] == type)
        out.insert({unescapeBrowse(f[3]), atoi(f[8].c_str())});
    }
    pclose(p);
    return out;
  }

  // avahi-publish holding a service of that name until stopped.
  bool publish(Child& child, const std::string& name, const char* type, int port) {
    return child.start({"avahi-publish", "-s", name, type, std::to_string(port)},
                       dir_ + "/publish.log") &&
           waitFor(dir_ + "/publish.log", "Established under name");
  }

  bool waitFor(const std::string& path, const std::string& text) {
    for (int i = 0; i < 500; i++) {
      if (readFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ~AvahiDaemon() {
    daemon_.stop();
    bus_.stop();
    if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
    if (lock_ >= 0) close(lock_);
  }

 private:
  AvahiDaemon() {
    if (!runsAsRoot()) {
      // The daemon binds the mDNS port 5353 and its fixed runtime paths.
      skipReason = "avahi-daemon needs root here";
      return;
    }
    for (const char* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"}) {
      if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
        skipReason = std::string(tool) + " not installed";
        return;
      }
    }
    // The daemon's pid file and socket have fixed paths, and daemons on one
    // network see each other's services and addresses. In mount and network
    // namespaces of its own (only loopback, made multicast) each test
    // program's daemon is alone, beside a system daemon too. Without them
    // the programs take turns, and a system daemon holds the paths.
    privateRun_ =
        system("unshare -m -n --propagation private sh -c 'ip link set lo up' >/dev/null 2>&1") ==
        0;
    if (!privateRun_) {
      lock_ = open("/tmp/zel-avahi-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
        skipReason = "cannot take /tmp/zel-avahi-tests.lock";
        return;
      }
      if (system("pidof avahi-daemon >/dev/null 2>&1") == 0) {
        skipReason = "another avahi-daemon runs on this machine";
        return;
      }
    }
    char tmpl[] = "/tmp/zel-avahi-XXXXXX";
    if (!mkdtemp(tmpl)) {
      skipReason = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    const std::string bus = dir_ + "/bus";
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << bus
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy></busconfig>\n";
    std::ofstream(dir_ + "/avahi.conf")
        << "[server]\nhost-name=zeltest\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
           "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
           "[wide-area]\nenable-wide-area=no\n"
           "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    if (!bus_.start({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork"},
                    dir_ + "/dbus.log")) {
      skipReason = "cannot start dbus-daemon";
      return;
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(bus.c_str(), &st) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stat(bus.c_str(), &st) != 0) skipReason = "dbus-daemon does not start: " + readFile(dir_ + "/dbus.log");
  }

  std::string dir_;
  int lock_ = -1;
  bool privateRun_ = false;
  Child bus_;
  Child daemon_;
};

}  // namespace zctest
