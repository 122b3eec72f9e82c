#include "plat/unix/LockFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace plat {

namespace {

LogSrc vlog("LockFile");

// A record that another user could have placed or linked is never ours.
bool isOwnRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

LockFile::LockFile(const char* path, const char* contents, bool priv) : path_(path) {
  mode_t mode = priv ? 0600 : 0644;
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw SystemExceptionFmt("open(%s)", errno, path);
  if (!isOwnRegularFile(fd)) {
    close(fd);
    throw SystemExceptionFmt("open(%s)", EPERM, path);
  }
  if (fchmod(fd, mode) != 0) {
    int err = errno;
    close(fd);
    throw SystemException("fchmod", err);
  }
  if (lockf(fd, F_TLOCK, 0) != 0) {
    int err = errno;
    close(fd);
    if (err == EAGAIN || err == EACCES) return;
    throw SystemException("lockf", err);
  }
  fd_ = fd;
  size_t len = strlen(contents);
  if (ftruncate(fd, 0) != 0 || write(fd, contents, len) != static_cast<ssize_t>(len)) {
    char text[128];
    strError(errno, text, sizeof(text));
    vlog.error("Failed to write lockfile contents: %s", text);
  }
}

LockFile::~LockFile() {
  release();
}

void LockFile::rename(const char* to) {
  PLAT_ASSERT(held());
  if (::rename(path_.c_str(), to) != 0) throw SystemException("rename", errno);
  path_ = to;
}

void LockFile::release() {
  if (fd_ < 0) return;
  // Remove the name only while it still names our file: another process
  // may have replaced it after finding the lock free.
  struct stat own, named;
  if (fstat(fd_, &own) == 0 && lstat(path_.c_str(), &named) == 0 && own.st_dev == named.st_dev &&
      own.st_ino == named.st_ino)
    unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

bool LockFile::isHeld(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (isOwnRegularFile(fd) && lockf(fd, F_TEST, 0) != 0) held = errno == EAGAIN || errno == EACCES;
  close(fd);
  return held;
}

}  // namespace plat
