#pragma once

// A tree laid out like the parts of the system that the console search
// reads: X sockets that real processes answer on, the /proc records of those
// processes (written by the test, so that they say what the case needs),
// terminal devices with their owners, and an active VT the test sets.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kxutil/ConsoleDisplay.h"
#include "os/VtMonitor.h"

namespace zeltest {

class FakeConsole {
 public:
  struct XServer {
    pid_t pid = -1;
    int controlFd = -1;  // closing it ends the listener
  };

  // root: an existing directory; the tree is made inside it.
  explicit FakeConsole(const std::string& root) : root_(root) {
    mkdir((root_ + "/x11").c_str(), 01777);
    mkdir((root_ + "/proc").c_str(), 0755);
    mkdir((root_ + "/dev").c_str(), 0755);
  }
  ~FakeConsole() {
    for (auto& [n, server] : servers_)
      stop(server);
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  kxutil::ConsoleDisplay::Paths paths() const {
    return {root_ + "/x11", root_ + "/proc", root_ + "/dev"};
  }
  // No sysfs file to watch: the monitor polls the VT the test sets.
  os::VtMonitor::Source vtSource() {
    return {root_ + "/no-such-active", [this] { return vt; }};
  }
  std::string socketPath(int n) const { return root_ + "/x11/X" + std::to_string(n); }

  // Whether a listener may run as uid: as the test's own user, or as any
  // user when the test runs as root.
  static bool canRunAs(uid_t uid) { return uid == geteuid() || geteuid() == 0; }

  // A process that listens on X<n> as uid/gid (the kernel records the ids
  // at listen), and its record under proc with args as its command line.
  // -1 when it could not be started.
  pid_t addXServer(int n, uid_t uid, gid_t gid, const std::vector<std::string>& args, long ppid = 1,
                   int ttyNr = 0) {
    if (!canRunAs(uid)) return -1;
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::string path = socketPath(n);
    unlink(path.c_str());
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (sock < 0 || bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
      return -1;
    int ready[2], control[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(control[1]);
      // Nothing of the test's may stay open here: another listener ends when
      // its control pipe closes, a channel when its last copy closes.
      for (int fd = 3; fd < 4096; fd++)
        if (fd != sock && fd != ready[1] && fd != control[0]) close(fd);
      if (uid != geteuid()) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
          _exit(2);
      }
      // It never accepts: room for every probe of a long test.
      if (listen(sock, 512) != 0) _exit(2);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(2);
      while (read(control[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(sock);
    close(ready[1]);
    close(control[0]);
    char c = 0;
    // The test's own children (fake agents) end while this waits: their
    // SIGCHLD must not count as a server that failed to start.
    ssize_t got;
    do
      got = pid > 0 ? read(ready[0], &c, 1) : 0;
    while (got < 0 && errno == EINTR);
    bool ok = got == 1;
    close(ready[0]);
    XServer server{pid, control[1]};
    if (!ok) {
      stop(server);
      return -1;
    }
    servers_[n] = server;
    writeRecord(pid, ppid, uid, gid, args, {}, "Xorg", ttyNr);
    return pid;
  }
  void removeXServer(int n) {
    auto it = servers_.find(n);
    if (it == servers_.end()) return;
    stop(it->second);
    servers_.erase(it);
    unlink(socketPath(n).c_str());
  }

  // A record under proc only (no process behind it).
  void writeRecord(long pid, long ppid, long uid, long gid, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& comm = "proc",
                   int ttyNr = 0) {
    std::string dir = root_ + "/proc/" + std::to_string(pid);
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/status") << "Name:\t" << comm << "\nPPid:\t" << ppid << "\nUid:\t" << uid
                                   << "\t" << uid << "\t" << uid << "\t" << uid << "\nGid:\t" << gid
                                   << "\t" << gid << "\t" << gid << "\t" << gid << "\n";
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S " << ppid << " " << pid << " "
                                 << pid << " " << ttyNr << " -1 4194560 0 0\n";
    writeNulList(dir + "/cmdline", args);
    writeNulList(dir + "/environ", env);
  }
  void writeNulList(const std::string& path, const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& s : items)
      bytes += s + '\0';
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The device of VT number vt, owned by uid.
  bool addTty(int n, uid_t uid) {
    std::string path = root_ + "/dev/tty" + std::to_string(n);
    std::ofstream(path).put('\0');
    return chown(path.c_str(), uid, gid_t(-1)) == 0 || uid == geteuid();
  }

  int vt = 0;

 private:
  static void stop(XServer& server) {
    if (server.controlFd >= 0) close(server.controlFd);
    if (server.pid > 0) waitpid(server.pid, nullptr, 0);
    server = XServer();
  }

  std::string root_;
  std::map<int, XServer> servers_;
};

}  // namespace zeltest
