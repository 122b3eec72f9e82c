#include "io/SocketUtil.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "io/FdIo.h"
#include "io/IpInfo.h"
#include "io/OwnedFd.h"
#include "io/UnixIo.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace os {

namespace {

// Cleared when the kernel refuses the atomic forms; later calls go straight
// to the fallback.
std::atomic<bool> gSockCloexec{true};
std::atomic<bool> gDupfdCloexec{true};
std::atomic<bool> gHaveAccept4{true};
std::atomic<bool> gHavePipe2{true};

std::atomic<int> gDscp{0};

// The limit as it was before initSockets raised it, for children.
struct rlimit gSavedLimit;
std::atomic<bool> gLimitSaved{false};

plat::LogSrc vlog("SocketUtil");

// What the kernel allows a process at most by default (fs.nr_open), for a
// hard limit without bound.
constexpr rlim_t kUnboundedSoftLimit = 1048576;

void logSystemError(int level, const char* operation, int err) {
  plat::SystemException e(operation, err);
  vlog.writef(level, "%s", e.message());
}

void doInitSockets() {
  struct sigaction old;
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
      old.sa_handler == SIG_DFL) {
    struct sigaction ign;
    memset(&ign, 0, sizeof(ign));
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
  }
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    logSystemError(0, "getrlimit(RLIMIT_NOFILE)", errno);
    return;
  }
  gSavedLimit = lim;
  gLimitSaved.store(true);
  // As servers do: the loops wait in poll, so every descriptor the hard
  // limit allows can serve a viewer.
  const rlim_t want = lim.rlim_max == RLIM_INFINITY ? kUnboundedSoftLimit : lim.rlim_max;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    lim.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) logSystemError(0, "setrlimit(RLIMIT_NOFILE)", errno);
  }
}

// Close-on-exec for a descriptor made without the atomic flag; closes it and
// raises on failure.
void makeCloexecOrClose(int fd) {
  if (!trySetInheritable(fd, false, true)) throw plat::SystemException("setInheritable", errno);
}

// Closes the descriptor unless released; for the raising steps of a helper.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The record layout of getdents64.
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void closeRange(int lowest, long highest) {
  for (long fd = lowest; fd <= highest; fd++)
    close(static_cast<int>(fd));
}

}  // namespace

void initSockets() {
  static std::once_flag done;
  std::call_once(done, doInitSockets);
}

void setDscp(int value) {
  gDscp.store(value);
}

int getDscp() {
  return gDscp.load();
}

void applyDscp(int fd) {
  int dscp = gDscp.load();
  if (dscp <= 0) return;
  unsigned char buf[128];
  memset(buf, 0, sizeof(buf));
  socklen_t len = sizeof(buf);
  sockaddr* addr = reinterpret_cast<sockaddr*>(buf);
  if (getsockname(fd, addr, &len) != 0) return;
  int value = dscp << 2;
  int rc;
  if (addr->sa_family == AF_INET) {
    rc = setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof(value));
  } else if (addr->sa_family == AF_INET6) {
    rc = setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
  } else {
    return;
  }
  if (rc != 0) {
    char text[256];
    plat::strError(errno, text, sizeof(text));
    vlog.debug("setsockopt(DSCP, %d): %s", dscp, text);
  }
}

void applyDscpIfValid(int fd) {
  if (fd >= 0) applyDscp(fd);
}

void setBlocking(int fd, bool blocking) {
  // Only O_NONBLOCK changes: flags such as O_APPEND belong to whoever opened
  // the descriptor.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) throw plat::SystemException("setBlocking", errno);
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) {
    throw plat::SystemException("setBlocking", errno);
  }
}

bool getInheritable(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) throw plat::SystemException("getInheritable", errno);
  return !(flags & FD_CLOEXEC);
}

bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure) {
  io::OwnedFd guard(fd, closeOnFailure);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) {
    flags = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
    if (fcntl(fd, F_SETFD, flags) >= 0) {
      guard.release();
      return true;
    }
  }
  // The caller reads the fcntl error, not the close's.
  int err = errno;
  guard.reset();
  errno = err;
  return false;
}

void setInheritable(int fd, bool inheritable, bool closeOnFailure) {
  if (!trySetInheritable(fd, inheritable, closeOnFailure)) {
    throw plat::SystemException("setInheritable", errno);
  }
}

int dupCloexec(int fd) {
  if (gDupfdCloexec.load()) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) return copy;
    int err = errno;
    if (err == EBADF) {
      // Either fd is bad or the command is unknown: dup tells which.
      copy = dup(fd);
      if (copy < 0) throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", err);
      makeCloexecOrClose(copy);
      gDupfdCloexec.store(false);
      return copy;
    }
    if (err != EINVAL) throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", err);
    gDupfdCloexec.store(false);
  }
  int copy = dup(fd);
  if (copy < 0) throw plat::SystemException("dup", errno);
  makeCloexecOrClose(copy);
  return copy;
}

bool tryDup2Cloexec(int fd, int target) {
  if (fd == target) {
    errno = EINVAL;
    return false;
  }
  if (syscall(SYS_dup3, fd, target, O_CLOEXEC) >= 0) return true;
  if (errno != ENOSYS) return false;
  if (dup2(fd, target) < 0) return false;
  return trySetInheritable(target, false, true);
}

void dup2Cloexec(int fd, int target) {
  if (!tryDup2Cloexec(fd, target)) throw plat::SystemException("dup2", errno);
}

int closeFd(int fd) {
  return close(fd);
}

int createSocket(int family, int type, int protocol) {
  initSockets();
  if (gSockCloexec.load()) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd >= 0) return fd;
    if (errno != EPROTONOSUPPORT && errno != EINVAL) return -1;
    gSockCloexec.store(false);
  }
  int fd = socket(family, type, protocol);
  if (fd < 0) return -1;
  if (!trySetInheritable(fd, false, true)) return -1;
  return fd;
}

int bindSocket(const io::IpInfo& address, int type, bool reusePort) {
  int fd = createSocket(address.family(), type, 0);
  if (fd < 0) throw plat::SystemException("socket", errno);
  FdCloser closer(fd);
  int one = 1;
  if (type == SOCK_STREAM && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    throw plat::SystemException("setsockopt", errno);
  }
  if (reusePort && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0) {
    throw plat::SystemException("setsockopt", errno);
  }
  if (address.family() == AF_INET6 &&
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0) {
    logSystemError(100, "setsockopt(IPV6_V6ONLY)", errno);
  }
  if (bind(fd, address.sockAddr(), address.length()) != 0) {
    throw plat::SystemException("bind", errno);
  }
  if (type == SOCK_DGRAM) applyDscp(fd);
  return closer.release();
}

void connectFd(int fd, const io::IpInfo& address, int type) {
  int rc;
  do {
    rc = connect(fd, address.sockAddr(), address.length());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) throw plat::SystemException("connect", errno);
  // Stream sockets are marked by their connector once connected.
  if (type != SOCK_STREAM) applyDscp(fd);
}

int makeSocket(const io::IpInfo& address, int type, bool blocking) {
  int fd = createSocket(address.family(), type, 0);
  if (fd < 0) throw plat::SystemException("socket", errno);
  FdCloser closer(fd);
  if (!blocking && fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
    throw plat::SystemException("setBlocking", errno);
  }
  connectFd(fd, address, type);
  return closer.release();
}

int acceptFd(int listenFd) {
  int fd = -1;
  if (gHaveAccept4.load()) {
    do {
      fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOSYS) gHaveAccept4.store(false);
  }
  if (!gHaveAccept4.load()) {
    unsigned char addr[128];
    socklen_t len;
    do {
      len = sizeof(addr);
      fd = accept(listenFd, reinterpret_cast<sockaddr*>(addr), &len);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) makeCloexecOrClose(fd);
  }
  if (fd < 0) {
    if (errno == ECONNABORTED || errno == EAGAIN || errno == EPERM) return -1;
    throw plat::SystemException("accept", errno);
  }
  applyDscp(fd);
  return fd;
}

void makeSocketPair(int fds[2]) {
  if (gSockCloexec.load()) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) return;
    if (errno != EPROTONOSUPPORT && errno != EINVAL) {
      throw plat::SystemException("socketpair", errno);
    }
    gSockCloexec.store(false);
  }
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) < 0) {
    throw plat::SystemException("socketpair", errno);
  }
  io::OwnedFd first(fds[0]), second(fds[1]);
  if (!trySetInheritable(fds[0], false) || !trySetInheritable(fds[1], false)) {
    throw plat::SystemException("setInheritable", errno);
  }
  first.release();
  second.release();
}

void makePipe(int fds[2]) {
  if (gHavePipe2.load()) {
    if (pipe2(fds, O_CLOEXEC) == 0) return;
    if (errno != ENOSYS) throw plat::SystemException("pipe2", errno);
    gHavePipe2.store(false);
  }
  if (pipe(fds) != 0) throw plat::SystemException("pipe", errno);
  io::OwnedFd first(fds[0]), second(fds[1]);
  if (!trySetInheritable(fds[0], false) || !trySetInheritable(fds[1], false)) {
    throw plat::SystemException("setInheritable", errno);
  }
  first.release();
  second.release();
}

int setSockBufSize(int fd, int wanted, int option, const char* optionName) {
  int current = 0;
  socklen_t len = sizeof(current);
  if (getsockopt(fd, SOL_SOCKET, option, &current, &len) != 0) {
    throw plat::SystemExceptionFmt("getsockopt(%s)", errno, optionName);
  }
  bool set = false;
  while (current > 0 && wanted > current) {
    if (setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof(wanted)) == 0) {
      set = true;
      break;
    }
    if (errno != ENOBUFS && errno != ENOMEM) {
      throw plat::SystemExceptionFmt("setsockopt(%s)", errno, optionName);
    }
    wanted = (wanted / 5) * 4;
  }
  if (!set) return current;
  len = sizeof(current);
  if (getsockopt(fd, SOL_SOCKET, option, &current, &len) != 0) {
    throw plat::SystemExceptionFmt("getsockopt(%s)", errno, optionName);
  }
  return current;
}

int setRecvBufSize(int fd, int wanted) {
  int size = setSockBufSize(fd, wanted, SO_RCVBUF, "SO_RCVBUF");
  vlog.debug("Using receive buffer size of %d KiB", size / 1024);
  return size;
}

int setSendBufSize(int fd, int wanted) {
  int size = setSockBufSize(fd, wanted, SO_SNDBUF, "SO_SNDBUF");
  vlog.debug("Using send buffer size of %d KiB", size / 1024);
  return size;
}

bool setPathMtuDiscovery(int fd, int family, bool probe) {
  bool v6 = family == AF_INET6;
  int level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
  int option = v6 ? IPV6_MTU_DISCOVER : IP_MTU_DISCOVER;
  if (probe) {
    int value = v6 ? IPV6_PMTUDISC_PROBE : IP_PMTUDISC_PROBE;
    if (setsockopt(fd, level, option, &value, sizeof(value)) == 0) return true;
  }
  int value;
  const char* name;
  if (probe) {
    value = v6 ? IPV6_PMTUDISC_DO : IP_PMTUDISC_DO;
    name = v6 ? "IPV6_PMTUDISC_DO" : "IP_PMTUDISC_DO";
  } else {
    value = v6 ? IPV6_PMTUDISC_DONT : IP_PMTUDISC_DONT;
    name = v6 ? "IPV6_PMTUDISC_DONT" : "IP_PMTUDISC_DONT";
  }
  if (setsockopt(fd, level, option, &value, sizeof(value)) == 0) return true;
  char text[256];
  plat::strError(errno, text, sizeof(text));
  if (v6) {
    vlog.debug("setsockopt(IPV6_MTU_DISCOVER,%s): %s", name, text);
  } else {
    vlog.debug("setsockopt(IP_MTU_DISCOVER,%s): %s", name, text);
  }
  // IPv6 routers never fragment, so the outcome is the same.
  return v6;
}

void prepareExec(bool restoreOpenFileLimit) {
  signal(SIGPIPE, SIG_DFL);
  if (restoreOpenFileLimit && gLimitSaved.load()) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      lim.rlim_cur = gSavedLimit.rlim_cur;
      if (lim.rlim_max != RLIM_INFINITY &&
          (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > lim.rlim_max)) {
        lim.rlim_cur = lim.rlim_max;
      }
      setrlimit(RLIMIT_NOFILE, &lim);
    }
  }
}

bool isSocketFd(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int getSocketType(int fd) {
  int type = 0;
  socklen_t len = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || len != sizeof(type)) return -1;
  return type;
}

int getSocketFamily(int fd) {
  unsigned char buf[16];
  memset(buf, 0, sizeof(buf));
  socklen_t len = sizeof(buf);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(buf), &len) != 0) return -1;
  if (len == 0) return AF_UNIX;
  return reinterpret_cast<sockaddr*>(buf)->sa_family;
}

io::IoPtr ioForFd(int fd) {
  setInheritable(fd, false);
  if (isSocketFd(fd) && getSocketType(fd) == SOCK_STREAM) {
    unsigned char buf[128];
    memset(buf, 0, sizeof(buf));
    socklen_t len = sizeof(buf);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(buf), &len) == 0) {
      int family = reinterpret_cast<sockaddr*>(buf)->sa_family;
      if (len == 0 || family == AF_UNIX) return io::IoPtr(new UnixIo(nullptr, fd, false));
    }
  }
  // TCP streams included: io has no TCP connection type of its own yet.
  return io::IoPtr(new io::FdIo(fd, true));
}

void closeFrom(int fd) {
  close(fd);
  int lowest = fd > 0 ? fd : 1;
  // getdents64 into a stack buffer: this runs in freshly forked children,
  // where the allocator must not be touched.
  int dirFd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool walked = false;
  if (dirFd >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, dirFd, buf, sizeof(buf));
      if (n < 0) break;
      if (n == 0) {
        walked = true;
        break;
      }
      for (long off = 0; off < n;) {
        auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + off);
        off += entry->reclen;
        int num = 0;
        const char* p = reinterpret_cast<const char*>(entry) + offsetof(LinuxDirent64, name);
        if (*p < '0' || *p > '9') continue;
        for (; *p >= '0' && *p <= '9'; p++)
          num = num * 10 + (*p - '0');
        if (*p != '\0') continue;
        if (num >= lowest && num != dirFd) close(num);
      }
    }
    close(dirFd);
  }
  if (!walked) {
    long highest = sysconf(_SC_OPEN_MAX);
    highest = std::clamp(highest, 1024L, 100000L);
    closeRange(lowest, highest);
  }
}

void closeAllExcept(int fd, const std::set<int>& keep) {
  int next = fd;
  for (int kept : keep) {
    if (kept < next) continue;
    for (; next < kept; next++)
      close(next);
    next = kept + 1;
  }
  closeFrom(next);
}

void ensureStdFds() {
  int devNull = -1;
  for (int fd = 0; fd <= 2; fd++) {
    struct stat st;
    if (fstat(fd, &st) == 0 || errno != EBADF) continue;
    if (devNull < 0) {
      devNull = plat::fileOpenFd("/dev/null", O_RDWR);
      if (devNull == fd) {
        setInheritable(fd, true);
        devNull = -1;
        continue;
      }
    }
    dup2Cloexec(devNull, fd);
    setInheritable(fd, true);
  }
  if (devNull > 2) close(devNull);
}

namespace {

// The forms in which /proc/net/tcp and tcp6 may print an address and port:
// the address words in host order, then the port. An IPv4 address may
// stand in tcp as it is and in tcp6 mapped (a dual-stack socket's end).
std::vector<std::string> procForms(const sockaddr_storage& ss) {
  in6_addr v6;
  int port;
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    v6 = a.sin6_addr;
    port = ntohs(a.sin6_port);
  } else if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    memset(&v6, 0, sizeof v6);
    v6.s6_addr[10] = v6.s6_addr[11] = 0xff;
    memcpy(&v6.s6_addr[12], &a.sin_addr, 4);
    port = ntohs(a.sin_port);
  } else {
    return {};
  }
  uint32_t w[4];
  memcpy(w, &v6, sizeof w);
  char buf[64];
  snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], port);
  std::vector<std::string> forms{buf};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    snprintf(buf, sizeof buf, "%08X:%04X", w[3], port);
    forms.push_back(buf);
  }
  return forms;
}

bool isOneOf(const char* text, const std::vector<std::string>& forms) {
  return std::find(forms.begin(), forms.end(), text) != forms.end();
}

}  // namespace

long tcpPeerUid(int fd) {
  sockaddr_storage ours{}, peer{};
  socklen_t len = sizeof ours;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0) return -1;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
  const std::vector<std::string> ourForms = procForms(ours), peerForms = procForms(peer);
  if (ourForms.empty() || peerForms.empty()) return -1;
  // The peer's socket lists the peer's address as local, ours as remote.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = fopen(path, "re");
    if (!f) continue;
    char line[512];
    long uid = -1;
    while (uid < 0 && fgets(line, sizeof line, f)) {
      char local[64], remote[64];
      unsigned long owner;
      if (sscanf(line, " %*[^:]: %63s %63s %*x %*s %*s %*s %lu", local, remote, &owner) != 3)
        continue;
      if (isOneOf(local, peerForms) && isOneOf(remote, ourForms)) uid = long(owner);
    }
    fclose(f);
    if (uid >= 0) return uid;
  }
  return -1;
}

}  // namespace os
