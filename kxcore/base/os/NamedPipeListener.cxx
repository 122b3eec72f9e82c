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
      serves_(options.serves ? options.serves : "nothing"),
      refreshTimer_(this) {
  if (!options.replace && isNamedPipeListening(path_, datagram_))
    throw plat::SystemException("name already bound", EADDRINUSE);
  create();
  int seconds = refreshInterval.getValue();
  refreshTimer_.start(seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
}

NamedPipeListener::~NamedPipeListener() {
  if (dirFd_ >= 0) {
    unlinkat(dirFd_, name_, 0);
    close(dirFd_);
  }
  refreshTimer_.stop();
}

int NamedPipeListener::openDir(const char* dir, bool forOwner) const {
  if (createDir_) return openRuntimeDir(dir, forOwner ? owner_ : geteuid());
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, dir);
    throw plat::SystemExceptionFmt("open(%s)", errno, dir);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    throw plat::SystemExceptionFmt("fstat(%s)", err, dir);
  }
  // Root binds, chmods and removes here: a folder that another account may
  // change could swap the socket for a link to anything.
  bool trusted = st.st_uid == 0 || (forOwner && st.st_uid == owner_);
  bool othersWrite = (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0;
  if (isRoot() && (!trusted || othersWrite)) {
    close(fd);
    throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, dir);
  }
  return fd;
}

void NamedPipeListener::create() {
  if (path_.length() > kMaxPath) throw plat::SystemException("NamedPipeListener", ENAMETOOLONG);
  bool forOwner = isRoot() && owner_ != static_cast<uid_t>(-1);
  plat::String dir = plat::pathDirName(path_);
  plat::String name = plat::pathBaseName(path_);
  // Everything below goes through the checked directory's descriptor: the
  // path's folders may be renamed and replaced by links meanwhile.
  int dirFd = openDir(dir, forOwner);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } dirCloser{dirFd};
  int fd = createSocket(AF_UNIX, datagram_ ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) throw plat::SystemException("socket", errno);
  Closer closer{fd};
  unlinkat(dirFd, name, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  plat::DString byFd(plat::kFmt, "/proc/self/fd/%d/%s", dirFd, name.str());
  // In another account's directory the socket is bound through the
  // descriptor, as that account may rename the directory away and leave a
  // link; elsewhere (and for a name too long for that form) by path, which
  // then must still lead to the directory opened. Peers see the path.
  bool viaFd = forOwner && byFd.length() <= kMaxPath;
  strcpy(addr.sun_path, viaFd ? byFd.str() : path_.str());
  mode_t oldMask = umask(priv_ ? 0177 : 0111);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int err = errno;
  umask(oldMask);
  if (rc != 0) throw plat::SystemException("bind", err);
  if (!viaFd && !sameDir(dirFd, dir)) throw plat::SystemException("bind", EPERM);
  prepareSocketFile(dirFd, name, forOwner);
  if (!datagram_ && listen(fd, 5) != 0) throw plat::SystemException("listen", errno);
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = fd;
  ownsFd_ = true;
  closer.fd = -1;
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = dirFd;
  dirCloser.fd = -1;
  name_ = name;
}

bool NamedPipeListener::sameDir(int dirFd, const char* dir) {
  struct stat held, named;
  return fstat(dirFd, &held) == 0 && lstat(dir, &named) == 0 && S_ISDIR(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void NamedPipeListener::prepareSocketFile(int dirFd, const char* name, bool forOwner) {
  // The owner of the directory may swap the file for a link at any time:
  // work on the inode through one descriptor that never follows.
  int fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  struct stat st;
  if (err == 0 && fstat(fd, &st) != 0) {
    err = errno;
  } else if (err == 0 && !S_ISSOCK(st.st_mode)) {
    err = EPERM;  // not the socket we bound
  } else if (err == 0 && forOwner &&
             fchownat(fd, "", owner_, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (fd >= 0) close(fd);
    if (forOwner)
      throw plat::SystemExceptionFmt("chown(%s,%d,%d)", err, path_.str(), static_cast<int>(owner_),
                                     -1);
    plat::SystemExceptionFmt e("fileMakeSticky/stat(%s)", err, path_.str());
    logFailure("Failed to set sticky bit on %s: %s", path_, e);
    return;
  }
  try {
    plat::fileMakeStickyFd(fd);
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
  struct stat st;
  if (dirFd_ >= 0 && sameDir(dirFd_, plat::pathDirName(path_)) &&
      fstatat(dirFd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    utimensat(dirFd_, name_, nullptr, AT_SYMLINK_NOFOLLOW);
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
    if (lost_) vlog.status("Socket %s is back", path_.str());
    lost_ = false;
  } catch (plat::Exception& e) {
    // Where an administrator looks: the process runs on, unreachable there.
    char report[plat::Exception::kMessageSize];
    plat::Exception::formatFull(report, e);
    vlog.error("Failed to recreate socket %s: %s; %s cannot reach this process until it is back",
               path_.str(), report, serves_.str());
    lost_ = true;
  }
}

}  // namespace os
