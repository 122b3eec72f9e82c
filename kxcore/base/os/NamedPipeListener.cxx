#include "os/NamedPipeListener.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>

#include "io/SocketUtil.h"
#include "io/UnixIo.h"
#include "os/RuntimeDir.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace os {

namespace {

plat::LogSrc vlog("NamedPipeListener");

plat::IntParameter refreshInterval(
    "_UnixSocketRefreshInterval",
    "Seconds between refreshes of the files of listening unix-domain sockets, which keeps "
    "cleaners of the temporary directory from removing them",
    3600, false, nullptr, 0, INT_MAX);

constexpr int kMaxPath = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;

bool isRoot() {
  return geteuid() == 0;
}

void logFailure(const char* format, const char* path, const plat::Exception& e) {
  char report[plat::Exception::kMessageSize];
  plat::Exception::formatFull(report, e);
  if (path) {
    vlog.debug(format, path, report);
  } else {
    vlog.debug(format, report);
  }
}

}  // namespace

NamedPipeListener::NamedPipeListener(const Options& options)
    : io::FdListener(-1),
      path_(options.path),
      owner_(options.owner),
      createDir_(options.createDir),
      priv_(options.priv),
      datagram_(options.datagram),
      refreshTimer_(this) {
  if (!options.replace && isNamedPipeListening(path_, datagram_))
    throw plat::SystemException("name already bound", EADDRINUSE);
  create();
  int seconds = refreshInterval.getValue();
  refreshTimer_.start(seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
}

NamedPipeListener::~NamedPipeListener() {
  if (!path_.isNull()) unlink(path_);
  refreshTimer_.stop();
}

void NamedPipeListener::create() {
  if (path_.length() > kMaxPath) throw plat::SystemException("NamedPipeListener", ENAMETOOLONG);
  bool forOwner = isRoot() && owner_ != static_cast<uid_t>(-1);
  if (createDir_) {
    plat::String dir = plat::pathDirName(path_);
    makeRuntimeDir(dir, forOwner ? owner_ : geteuid());
  }
  int fd = createSocket(AF_UNIX, datagram_ ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) throw plat::SystemException("socket", errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  unlink(path_);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path_);
  mode_t oldMask = umask(priv_ ? 0177 : 0111);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int err = errno;
  umask(oldMask);
  if (rc != 0) throw plat::SystemException("bind", err);
  if (forOwner) {
    giveSocketToOwner();
  } else {
    try {
      plat::fileMakeSticky(path_);
    } catch (plat::Exception& e) {
      logFailure("Failed to set sticky bit on %s: %s", path_, e);
    }
  }
  if (!datagram_ && listen(fd, 5) != 0) throw plat::SystemException("listen", errno);
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = fd;
  ownsFd_ = true;
  closer.fd = -1;
}

void NamedPipeListener::giveSocketToOwner() {
  // The directory belongs to the owner, who may swap the file for a link at
  // any time: work on the inode through one descriptor that never follows.
  int fd = open(path_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw plat::SystemExceptionFmt("chown(%s,%d,%d)", errno, path_.str(), static_cast<int>(owner_),
                                   -1);
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISSOCK(st.st_mode)) {
    err = EPERM;  // not the socket we bound
  } else if (fchownat(fd, "", owner_, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) {
    err = errno;
  }
  if (err != 0) {
    close(fd);
    throw plat::SystemExceptionFmt("chown(%s,%d,%d)", err, path_.str(), static_cast<int>(owner_),
                                   -1);
  }
  plat::DString byFd(plat::kFmt, "/proc/self/fd/%d", fd);
  try {
    plat::fileMakeSticky(byFd.str());
  } catch (plat::Exception& e) {
    logFailure("Failed to set sticky bit on %s: %s", path_, e);
  }
  close(fd);
}

io::IoPtr NamedPipeListener::acceptOne() {
  int fd;
  try {
    fd = acceptFd(fd_);
  } catch (plat::SystemException& e) {
    if ((e.errorNumber() == ENFILE || e.errorNumber() == EMFILE) && acceptor) {
      pauseAccepting();
      return nullptr;
    }
    throw;
  }
  if (fd < 0) return nullptr;
  return io::IoPtr(new UnixIo(path_, fd, false));
}

bool NamedPipeListener::handleTimeout(plat::Timer* timer) {
  if (timer != &refreshTimer_) return io::FdListener::handleTimeout(timer);
  refresh();
  return true;
}

void NamedPipeListener::refresh() {
  if (plat::pathExists(path_)) {
    utimensat(AT_FDCWD, path_, nullptr, AT_SYMLINK_NOFOLLOW);
    return;
  }
  vlog.debug("Recreating socket: %s", path_.str());
  // Kept across failed attempts, so a later refresh serves it again.
  if (acceptor) savedAcceptor_ = acceptor;
  try {
    setAcceptor(nullptr);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    create();
    setAcceptor(savedAcceptor_);
    savedAcceptor_ = nullptr;
  } catch (plat::Exception& e) {
    logFailure("Failed to recreate socket: %s", nullptr, e);
  }
}

}  // namespace os
