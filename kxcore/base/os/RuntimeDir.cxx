#include "os/RuntimeDir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/SystemRoot.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace os {

plat::String getTempDir() {
  return systemPath("/tmp");
}

plat::String getRuntimeDir(const char* name) {
  plat::String tmp = getTempDir();
  plat::DString dir(plat::kFmt, "%s/.%s-", tmp.str(), getAppPathComponent(false));
  if (name) {
    dir += name;
    return plat::String::adopt(dir.release());
  }
  dir.appendf("%u", static_cast<unsigned>(geteuid()));
  makeRuntimeDir(dir.str(), geteuid());
  return plat::String::adopt(dir.release());
}

int openRuntimeDir(const char* path, uid_t owner) {
  bool created = mkdir(path, 0700) == 0;
  if (!created && errno != EEXIST) throw plat::SystemExceptionFmt("mkDir(%s)", errno, path);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or something other than a directory at the name.
    if (errno == ELOOP || errno == ENOTDIR)
      throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, path);
    throw plat::SystemExceptionFmt("open(%s)", errno, path);
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path);
  if (st.st_uid != owner) {
    if (geteuid() != 0 || st.st_uid != 0)
      throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, path);
    if (fchown(fd, owner, static_cast<gid_t>(-1)) != 0)
      throw plat::SystemExceptionFmt("chown(%s,%d,%d)", errno, path, static_cast<int>(owner), -1);
  }
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = created ? 0700 : (mode & 07700);
  if (mode != wanted && fchmod(fd, wanted) != 0)
    throw plat::SystemExceptionFmt("chmod(%s)", errno, path);
  closer.fd = -1;
  return fd;
}

void makeRuntimeDir(const char* path, uid_t owner) {
  close(openRuntimeDir(path, owner));
}

void makeServiceRuntimeDir(const char* path) {
  // Made here, or else made earlier by root: anything another account could
  // have made or could still change (a link, its own folder, a folder it
  // may write) would let it swap the sockets root binds, chmods and
  // removes there.
  bool created = mkdir(path, 0700) == 0;
  if (!created && errno != EEXIST) throw plat::SystemExceptionFmt("mkDir(%s)", errno, path);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, path);
    throw plat::SystemExceptionFmt("open(%s)", errno, path);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, path);
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    throw plat::SystemExceptionFmt("runtime directory %s is not ours", EPERM, path);
  // Local clients of every account reach the sockets; only root adds any.
  if (created && fchmod(fd, 0755) != 0) throw plat::SystemExceptionFmt("chmod(%s)", errno, path);
}

bool isNamedPipeListening(const char* path, bool datagram) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (plat::strLen(path) >= static_cast<int>(sizeof(addr.sun_path)))
    throw plat::SystemException("isNamedPipeListening", ENAMETOOLONG);
  strcpy(addr.sun_path, path);
  int fd = createSocket(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) throw plat::SystemException("socket", errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (!datagram) setBlocking(fd, false);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  int err = errno;
  if (err == ECONNREFUSED || err == ENOENT || err == EDESTADDRREQ) return false;
  // A full backlog: somebody listens but is busy.
  if (err == EAGAIN && !datagram) return true;
  throw plat::SystemException("connect", err);
}

}  // namespace os
