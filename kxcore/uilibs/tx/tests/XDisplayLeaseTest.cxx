// The display numbers the tests' X servers run on: never one another
// server holds, in whatever form, and never one another test's server has
// from a /tmp of its own.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Skip.h"
#include "XDisplayLease.h"
#include "XvfbDisplay.h"

namespace {

using zeltest::XDisplayLease;

// Something outside the tests holding display n, undone by the destructor.
class Holder {
 public:
  virtual ~Holder() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }

 protected:
  int fd_ = -1;
  std::string path_;  // a file made for the hold
};

// A server's abstract socket, as every Xvfb binds one.
struct AbstractSocket : Holder {
  explicit AbstractSocket(int n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path + 1, name.data(), name.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a),
             socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
      ADD_FAILURE() << "bind " << name << ": " << strerror(errno);
  }
};

// Only the socket file, as a server started with "-nolisten local".
struct ListeningFile : Holder {
  explicit ListeningFile(int n) {
    mkdir("/tmp/.X11-unix", 01777);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "/tmp/.X11-unix/X%d", n);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that was killed leaves its file behind; nothing answers there
    // (the lease saw to that), so it goes, as a starting server removes it.
    struct stat st;
    if (lstat(a.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) &&
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno == ECONNREFUSED) {
      unlink(a.sun_path);
      close(fd_);
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 1) != 0)
      ADD_FAILURE() << "listen " << a.sun_path << ": " << strerror(errno);
    else
      path_ = a.sun_path;
  }
};

// A lock file naming pid, as a server started without -displayfd writes.
struct LockFile : Holder {
  LockFile(int n, pid_t pid) {
    const std::string path = "/tmp/.X" + std::to_string(n) + "-lock";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ADD_FAILURE() << path << ": " << strerror(errno);
      return;
    }
    path_ = path;
    dprintf(fd, "%10d\n", int(pid));
    close(fd);
  }
};

// A process that has ended: its number names nobody.
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

struct HoldCase {
  const char* name;
  std::function<Holder*(int)> hold;
  bool holds;
};
const HoldCase kHolds[] = {
    {"abstract socket", [](int n) -> Holder* { return new AbstractSocket(n); }, true},
    {"socket file only", [](int n) -> Holder* { return new ListeningFile(n); }, true},
    {"lock file of a live process", [](int n) -> Holder* { return new LockFile(n, getpid()); },
     true},
    {"lock file of an ended process",
     [](int n) -> Holder* { return new LockFile(n, endedProcess()); }, false},
};

TEST(XDisplayLease, ANumberAnotherServerHoldsIsNotTaken) {
  for (const HoldCase& c : kHolds) {
    SCOPED_TRACE(c.name);
    // While the probe holds n no test's server is on it: what is seen there
    // is the holder alone.
    auto probe = std::make_unique<XDisplayLease>();
    ASSERT_TRUE(probe->ok());
    const int n = probe->number();
    std::unique_ptr<Holder> held(c.hold(n));
    EXPECT_EQ(XDisplayLease::inUse(n), c.holds);
    probe.reset();
    XDisplayLease lease;
    ASSERT_TRUE(lease.ok());
    // Another test may take n meanwhile; what matters is that this lease
    // never does while it is held.
    if (c.holds) {
      EXPECT_NE(lease.number(), n);
    }
  }
}

TEST(XDisplayLease, NoTwoLeasesShareANumber) {
  XDisplayLease a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.number(), b.number());
  const int before = b.number();
  ASSERT_TRUE(b.next());
  EXPECT_NE(b.number(), before);
  EXPECT_NE(a.number(), b.number());
}

// A number a test picks itself is its process's from the first look, and
// not another process's while that one lives.
TEST(XDisplayLease, ANumberHeldForAProcessIsNobodyElses) {
  int n = -1;
  {
    // A number no test holds: leased, then let go.
    XDisplayLease probe;
    ASSERT_TRUE(probe.ok());
    n = probe.number();
  }
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    const char held = XDisplayLease::holdForThisProcess(n) ? 'y' : 'n';
    const char again = XDisplayLease::holdForThisProcess(n) ? 'y' : 'n';
    (void)!write(answer[1], &held, 1);
    (void)!write(answer[1], &again, 1);
    // Held until the parent has looked and ends this process.
    pause();
    _exit(0);
  }
  close(answer[1]);
  char got[2] = {};
  ASSERT_EQ(read(answer[0], got, 1), 1);
  ASSERT_EQ(read(answer[0], got + 1, 1), 1);
  close(answer[0]);
  // Another test may have taken n between the probe and the child: then
  // the child's answer is no, and nothing else is to be learnt.
  if (got[0] == 'y') {
    EXPECT_EQ(got[1], 'y') << "a process lost its own number";
    EXPECT_FALSE(XDisplayLease::holdForThisProcess(n)) << "two processes hold " << n;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A test whose server runs in a /tmp of its own without the abstract socket
// is invisible to a server choosing by -displayfd alone; its clients, which
// try the abstract name first, would reach that other server. Through the
// leases the two never share a number, and each one's clients reach its own.
TEST(XDisplayLease, AServerInAPrivateTmpKeepsItsNumberFromOthers) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "a private /tmp needs root";
  int report[2], done[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(done[1]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
      _exit(126);
    {
      zeltest::XvfbDisplay x({.width = 64, .height = 64, .args = {"-nolisten", "local"}});
      const std::string text = x.ok() ? x.display() + "\n" : "failed: " + x.why() + "\n";
      if (write(report[1], text.data(), text.size()) < 0) _exit(125);
      char c;
      if (read(done[0], &c, 1) < 0) _exit(125);
    }  // the server ends before the child does
    _exit(0);
  }
  close(report[1]);
  close(done[0]);
  std::string theirs;
  char buf[256];
  ssize_t got;
  while (theirs.find('\n') == std::string::npos && (got = read(report[0], buf, sizeof(buf))) > 0)
    theirs.append(buf, size_t(got));
  close(report[0]);
  if (theirs.empty() || theirs.rfind("failed", 0) == 0) {
    close(done[1]);
    waitpid(child, nullptr, 0);
    if (theirs.find("missing") != std::string::npos) ZEL_SKIP_MISSING() << theirs;
    FAIL() << "the server in the private /tmp: " << theirs;
  }
  theirs.pop_back();

  zeltest::XvfbDisplay mine({.width = 96, .height = 80, .args = {}});
  if (!mine.ok()) ZEL_SKIP_MISSING() << mine.why();
  EXPECT_NE(mine.display(), theirs);
  Display* d = XOpenDisplay(mine.display().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DisplayWidth(d, DefaultScreen(d)), 96);
  XCloseDisplay(d);
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
