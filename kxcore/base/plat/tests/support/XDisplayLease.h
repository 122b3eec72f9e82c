#pragma once

// A display number for an X server a test starts, held for the lease's life
// and free of every other server on the machine.
//
// -displayfd alone is not enough: the server takes the lowest number whose
// abstract socket (@/tmp/.X11-unix/XN) it can bind, but a server in a
// private /tmp started with "-nolisten local" binds none, and its clients,
// which try the abstract name first, then reach whatever other server has
// that number. Lock files do not help either: -displayfd writes none, and a
// private /tmp hides them. So a lease is an abstract socket of its own,
// which the kernel frees when the test ends however it ends, and a number is
// taken only when no X server holds it in any form this process can see.
//
//   zeltest::XDisplayLease lease;
//   if (!lease.ok()) ...;   // args: lease.display() (":N") and -displayfd

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace zeltest {

class XDisplayLease {
 public:
  // Above what -displayfd alone picks on a busy machine, and clear of the
  // fixed numbers tests use for a display that is not there.
  static constexpr int kFirst = 100, kEnd = 1000;

  // The search starts at a place of its own for each lease, not at the
  // lowest number: a client left over from a test that has ended, still
  // reconnecting to its display, should not find the next test's server
  // there.
  XDisplayLease() {
    static std::atomic<unsigned> leases{0};
    const unsigned start = (unsigned(getpid()) * 37u + leases++ * 7u) % unsigned(kEnd - kFirst);
    take(kFirst + int(start));
  }
  ~XDisplayLease() { release(); }
  XDisplayLease(const XDisplayLease&) = delete;
  XDisplayLease& operator=(const XDisplayLease&) = delete;

  bool ok() const { return number_ >= 0; }
  int number() const { return number_; }
  std::string display() const { return ":" + std::to_string(number_); }
  // Gives this number up for the next free one: a server that could not
  // start on it (one outside the tests took it meanwhile). False when none.
  bool next() {
    const int after = number_ + 1;
    release();
    return take(after);
  }

  // For tests that pick their own numbers: n is this process's from now
  // until it ends (false: another process has it), so that two tests
  // looking at the same free number at once cannot both start a server
  // there. A number held already stays this process's.
  static bool holdForThisProcess(int n) {
    static std::mutex mutex;
    static std::set<int> held;
    std::lock_guard<std::mutex> lock(mutex);
    if (held.count(n) > 0) return true;
    if (bindLeaseName(n) < 0) return false;  // the socket stays open until exit
    held.insert(n);
    return true;
  }

  // Whether an X server holds display n: its abstract socket bound, its
  // socket file answering, or its lock file naming a live process.
  static bool inUse(int n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (abstractBound(path)) return true;
    {
      sockaddr_un a = {};
      a.sun_family = AF_UNIX;
      snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
      Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      // A non-blocking connect to a listener with a full backlog says
      // EAGAIN: taken all the same.
      if (s.fd >= 0 &&
          (connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 || errno == EAGAIN))
        return true;
    }
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    Fd l(open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (l.fd >= 0) {
      char text[16] = {};
      const ssize_t got = read(l.fd, text, sizeof(text) - 1);
      const long pid = got > 0 ? strtol(text, nullptr, 10) : 0;
      if (pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM)) return true;
    }
    return false;
  }

 private:
  struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  };

  static socklen_t abstractAddress(const std::string& name, sockaddr_un& a) {
    a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  }
  // Binding is the only question the kernel answers atomically; the name is
  // let go at once.
  static bool abstractBound(const std::string& name) {
    sockaddr_un a;
    const socklen_t len = abstractAddress(name, a);
    Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s.fd >= 0 && bind(s.fd, reinterpret_cast<sockaddr*>(&a), len) != 0 &&
           errno == EADDRINUSE;
  }

  // The socket holding n's lease name; -1 when another holds it, -2 when
  // no socket could be made.
  static int bindLeaseName(int n) {
    sockaddr_un a;
    const socklen_t len = abstractAddress("zel-test-x-display-" + std::to_string(n), a);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -2;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // The first free number from `from` on, round the range once.
  bool take(int from) {
    for (int i = 0; i < kEnd - kFirst; i++) {
      const int n = kFirst + (from - kFirst + i) % (kEnd - kFirst);
      const int s = bindLeaseName(n);
      if (s == -2) return false;
      if (s < 0 || inUse(n)) {
        if (s >= 0) close(s);
        continue;
      }
      fd_ = s;
      number_ = n;
      return true;
    }
    return false;
  }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    number_ = -1;
  }

  int fd_ = -1;  // the lease's own abstract socket, bound while held
  int number_ = -1;
};

}  // namespace zeltest
