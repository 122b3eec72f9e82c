#include "io/SocketUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "OsTestUtil.h"
#include "io/FdIo.h"
#include "io/IpInfo.h"
#include "io/UnixIo.h"
#include "os/LaunchProcess.h"
#include "plat/Exception.h"

namespace {

// Runs body in a forked child, which exits with body's result; the child's
// exit code. For calls that close descriptors of the whole process.
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

TEST(SocketUtil, SetBlockingChangesOnlyNonBlocking) {
  ostest::TempDir dir;
  int fd = open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  os::setBlocking(fd, false);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
  os::setBlocking(fd, true);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  close(fd);
  try {
    os::setBlocking(fd, false);
    FAIL() << "closed descriptor accepted";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EBADF);
    EXPECT_STREQ(e.message(), "setBlocking: Bad file descriptor (9)");
  }
}

TEST(SocketUtil, EveryMadeDescriptorIsCloseOnExec) {
  struct Maker {
    const char* name;
    std::function<void(int*)> make;  // fills one or two descriptors
    int count;
  };
  const Maker makers[] = {
      {"makePipe", [](int* fds) { os::makePipe(fds); }, 2},
      {"makeSocketPair", [](int* fds) { os::makeSocketPair(fds); }, 2},
      {"createSocket", [](int* fds) { fds[0] = os::createSocket(AF_INET, SOCK_DGRAM, 0); }, 1},
      {"dupCloexec", [](int* fds) { fds[0] = os::dupCloexec(1); }, 1},
      {"dup2Cloexec",
       [](int* fds) {
         int p[2];
         os::makePipe(p);
         os::setInheritable(p[0], true);
         os::dup2Cloexec(p[0], p[1]);  // the target is replaced by a copy
         fds[0] = p[0];
         fds[1] = p[1];
         os::setInheritable(fds[0], false);
       },
       2},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    int fds[2] = {-1, -1};
    m.make(fds);
    for (int i = 0; i < m.count; i++) {
      ASSERT_GE(fds[i], 0);
      EXPECT_FALSE(os::getInheritable(fds[i]));
      os::closeFd(fds[i]);
    }
  }
}

TEST(SocketUtil, Dup2OntoItselfIsRefused) {
  int p[2];
  os::makePipe(p);
  try {
    os::dup2Cloexec(p[0], p[0]);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EINVAL);
    EXPECT_EQ(std::string(e.message()).rfind("dup2: ", 0), 0u) << e.message();
  }
  EXPECT_FALSE(os::tryDup2Cloexec(p[0], p[0]));
  EXPECT_FALSE(os::trySetInheritable(-1, false));
  os::closeFd(p[0]);
  os::closeFd(p[1]);
}

TEST(SocketUtil, LoopbackBindConnectAccept) {
  io::IpInfo any(0, true, AF_INET);
  int listener = os::bindSocket(any, SOCK_STREAM, false);
  ASSERT_EQ(listen(listener, 5), 0);
  io::IpInfo bound(listener, true);
  os::setBlocking(listener, false);
  EXPECT_EQ(os::acceptFd(listener), -1);  // nothing pending

  int client = os::makeSocket(bound, SOCK_STREAM, true);
  EXPECT_FALSE(os::getInheritable(client));
  int server = os::acceptFd(listener);
  ASSERT_GE(server, 0);
  EXPECT_FALSE(os::getInheritable(server));
  ASSERT_EQ(write(client, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(server, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (int fd : {listener, client, server})
    os::closeFd(fd);

  // Binding a port in use fails as the call that failed.
  int first = os::bindSocket(any, SOCK_DGRAM, false);
  io::IpInfo taken(first, true);
  try {
    os::bindSocket(taken, SOCK_DGRAM, false);
    FAIL() << "bound twice";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EADDRINUSE);
  }
  os::closeFd(first);
}

TEST(SocketUtil, SocketKindQueries) {
  int p[2], s[2];
  os::makePipe(p);
  os::makeSocketPair(s);
  int udp = os::bindSocket(io::IpInfo(0, true, AF_INET), SOCK_DGRAM, false);
  struct Case {
    const char* name;
    int fd;
    bool socket;
    int type;
    int family;
  };
  const Case cases[] = {
      {"pipe", p[0], false, -1, -1},
      {"unix pair", s[0], true, SOCK_STREAM, AF_UNIX},
      {"udp", udp, true, SOCK_DGRAM, AF_INET},
      {"closed", 999, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os::isSocketFd(c.fd), c.socket);
    EXPECT_EQ(os::getSocketType(c.fd), c.type);
    EXPECT_EQ(os::getSocketFamily(c.fd), c.family);
  }
  for (int fd : {p[0], p[1], s[0], s[1], udp})
    os::closeFd(fd);
}

TEST(SocketUtil, IoForFdFitsTheDescriptor) {
  int p[2], s[2];
  os::makePipe(p);
  os::makeSocketPair(s);
  os::setInheritable(p[0], true);
  io::IoPtr pipeIo = os::ioForFd(p[0]);
  EXPECT_EQ(dynamic_cast<os::UnixIo*>(pipeIo.get()), nullptr);
  EXPECT_NE(dynamic_cast<io::FdIo*>(pipeIo.get()), nullptr);
  EXPECT_FALSE(os::getInheritable(p[0]));  // handed-over descriptors are made close-on-exec
  io::IoPtr unixIo = os::ioForFd(s[0]);
  EXPECT_NE(dynamic_cast<os::UnixIo*>(unixIo.get()), nullptr);
  pipeIo.reset();
  unixIo.reset();
  os::closeFd(p[1]);
  os::closeFd(s[1]);
}

TEST(SocketUtil, DscpMarksIpSockets) {
  os::setDscp(10);
  int udp = os::createSocket(AF_INET, SOCK_DGRAM, 0);
  io::IpInfo any(0, true, AF_INET);
  ASSERT_EQ(bind(udp, any.sockAddr(), any.length()), 0);
  os::applyDscp(udp);
  int tos = 0;
  socklen_t len = sizeof(tos);
  ASSERT_EQ(getsockopt(udp, IPPROTO_IP, IP_TOS, &tos, &len), 0);
  EXPECT_EQ(tos, 40);
  os::setDscp(0);
  os::closeFd(udp);
}

TEST(SocketUtil, BufferSizeNeverShrinks) {
  int udp = os::createSocket(AF_INET, SOCK_DGRAM, 0);
  int current = 0;
  socklen_t len = sizeof(current);
  ASSERT_EQ(getsockopt(udp, SOL_SOCKET, SO_RCVBUF, &current, &len), 0);
  EXPECT_EQ(os::setRecvBufSize(udp, current / 4), current);
  int grown = os::setRecvBufSize(udp, current * 2);
  EXPECT_GE(grown, current);
  try {
    os::setSockBufSize(-1, 1000, SO_SNDBUF, "SO_SNDBUF");
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(std::string(e.message()).rfind("getsockopt(SO_SNDBUF): ", 0), 0u) << e.message();
  }
  os::closeFd(udp);
}

TEST(SocketUtil, PathMtuDiscovery) {
  int udp4 = os::createSocket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_TRUE(os::setPathMtuDiscovery(udp4, AF_INET, true));
  EXPECT_TRUE(os::setPathMtuDiscovery(udp4, AF_INET, false));
  int probe = 0;
  socklen_t len = sizeof(probe);
  getsockopt(udp4, IPPROTO_IP, IP_MTU_DISCOVER, &probe, &len);
  EXPECT_EQ(probe, IP_PMTUDISC_DONT);
  // A socket without IP options: the failure is logged, and only IPv6
  // counts it as done.
  int s[2];
  os::makeSocketPair(s);
  EXPECT_FALSE(os::setPathMtuDiscovery(s[0], AF_INET, false));
  EXPECT_TRUE(os::setPathMtuDiscovery(s[0], AF_INET6, false));
  for (int fd : {udp4, s[0], s[1]})
    os::closeFd(fd);
}

TEST(SocketUtil, CloseFromAndCloseAllExcept) {
  struct Case {
    const char* name;
    std::function<void()> close;
    std::vector<int> open;    // still open afterwards (of 20..25)
    std::vector<int> closed;  // closed afterwards
  };
  const Case cases[] = {
      {"closeFrom 22", [] { os::closeFrom(22); }, {20, 21}, {22, 23, 24, 25}},
      {"closeAllExcept 21 {22, 24}",
       [] {
         os::closeAllExcept(21, {22, 24});
       },
       {20, 22, 24},
       {21, 23, 25}},
      // 0 is closed first, then the walk starts at 1.
      {"closeFrom 0", [] { os::closeFrom(0); }, {}, {0, 1, 2, 20, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = inChild([&c] {
      int null = open("/dev/null", O_RDONLY);
      for (int fd = 20; fd <= 25; fd++)
        dup2(null, fd);
      c.close();
      for (int fd : c.open)
        if (!isOpen(fd)) return 1;
      for (int fd : c.closed)
        if (isOpen(fd)) return 2;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

// Descriptors above 2 open on /dev/null.
int spareDevNulls() {
  int count = 0;
  for (int fd = 3; fd < 256; fd++) {
    char target[64] = "";
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n > 0 && std::string(target, n) == "/dev/null") count++;
  }
  return count;
}

TEST(SocketUtil, EnsureStdFdsFillsClosedOnesWithDevNull) {
  int code = inChild([] {
    close(0);
    close(2);
    int spares = spareDevNulls();
    os::ensureStdFds();
    for (int fd : {0, 2}) {
      char target[64] = "";
      char link[32];
      snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
      if (readlink(link, target, sizeof(target) - 1) < 0) return 1;
      if (std::string(target) != "/dev/null") return 2;
      if (!os::getInheritable(fd)) return 3;
    }
    if (spareDevNulls() != spares) return 4;  // no spare left behind
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(SocketUtil, ChildGetsTheStartingDescriptorLimitBack) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 1024)
    GTEST_SKIP() << "hard descriptor limit " << lim.rlim_max << " is not above 1024";
  os::LaunchProcess::Params params;
  params.args.add(ZEL_OS_TESTCHILD);
  params.args.add("rlimit");
  os::LaunchProcess launch(params);
  int status = -1;
  std::string out = launch.runAndCapture(&status, 10000).str();
  EXPECT_EQ(status, 0);
  // Raised to the hard limit (2^20 when it has none), and back for a child.
  std::string hard =
      lim.rlim_max == RLIM_INFINITY ? std::string("1048576") : std::to_string(lim.rlim_max);
  EXPECT_EQ(out, hard + "\n1024\n");
}

}  // namespace
