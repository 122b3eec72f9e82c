#include "sysauth/unix/BlocklistCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kxauth/TooManySecFail.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("BlocklistCheck");

constexpr const char* kDefaultDir = "/var/run/zelserver-auth";
constexpr int64_t kBlockAge = 60 * plat::kTimeSecond;
constexpr off_t kBlockCount = 10;

std::string& dirSetting() {
  static std::string dir = kDefaultDir;
  return dir;
}

// Descriptor closed on every way out of the scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// flock held for a scope; the lock ends with the descriptor at the latest.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw plat::SystemException("flock", errno);
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The parent ("/var/run") is a system folder: it may be reached through a
// link, but it must be root's (or ours) and writable by nobody else, since
// everything below it is trusted. A missing one is made like its own parent.
int openTrustedParent(const std::string& parent) {
  struct stat st;
  if (stat(parent.c_str(), &st) != 0) {
    if (errno != ENOENT) throw plat::SystemException("stat", errno);
    struct stat above;
    if (stat(parentOf(parent).c_str(), &above) != 0) throw plat::SystemException("stat", errno);
    if (mkdir(parent.c_str(), above.st_mode & 07777) != 0 && errno != EEXIST)
      throw plat::SystemException("mkdir", errno);
    if (lchown(parent.c_str(), above.st_uid, above.st_gid) != 0)
      throw plat::SystemException("lchown", errno);
  }
  Fd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw plat::SystemException("open", errno);
  if (fstat(fd.get(), &st) != 0) throw plat::SystemException("fstat", errno);
  if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))
    throw plat::Exception(plat::kFmt, "%s: permissions are not restrictive enough", parent.c_str());
  return fd.release();
}

// The attempt folder itself is never reached through a link, so a planted
// one cannot make root create files or change modes elsewhere.
int openPrivateDir(int parentFd, const std::string& leaf) {
  int fd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parentFd, leaf.c_str(), 0700) != 0 && errno != EEXIST)
      throw plat::SystemException("mkdir", errno);
    fd = openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) throw plat::SystemException("open", errno);
  Fd dir(fd);
  struct stat st;
  if (fstat(dir.get(), &st) != 0) throw plat::SystemException("fstat", errno);
  if (st.st_uid != geteuid() && fchown(dir.get(), geteuid(), getegid()) != 0)
    throw plat::SystemException("fchown", errno);
  if ((st.st_mode & 077) && fchmod(dir.get(), 0700) != 0)
    throw plat::SystemException("fchmod", errno);
  return dir.release();
}

// An entry that is not a plain file of ours with one name (a link, a hard
// link to another file, a folder) was planted: it goes, unfollowed.
void removeForeignEntry(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw plat::SystemException("stat", errno);
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid()) return;
  int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (unlinkat(dirFd, name, flags) != 0 && errno != ENOENT)
    throw plat::SystemException("unlink", errno);
}

}  // namespace

void BlocklistCheck::setDirForTests(const char* dir) { dirSetting() = dir ? dir : kDefaultDir; }

BlocklistCheck::BlocklistCheck(long uid) {
  const std::string dir = dirSetting();
  Fd parent(openTrustedParent(parentOf(dir)));
  Fd dirFd(openPrivateDir(parent.get(), leafOf(dir)));
  const std::string name = std::to_string(uid);
  path_ = dir + "/" + name;

  removeForeignEntry(dirFd.get(), name.c_str());
  Fd file(openat(dirFd.get(), name.c_str(),
                 O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (file.get() < 0) throw plat::SystemException("open", errno);
  struct stat st;
  if (fstat(file.get(), &st) != 0) throw plat::SystemException("fstat", errno);
  // Raced in between: a folder or a second name made after the check above.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    throw plat::Exception(plat::kFmt, "%s: not a plain file", path_.c_str());

  {
    FileLock lock(file.get());
    if (fstat(file.get(), &st) != 0) throw plat::SystemException("fstat", errno);
    if (st.st_size > 0) {
      int64_t age = plat::TimerClock::wall() -
                    plat::timeFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      if (age < kBlockAge) {
        if (st.st_size >= kBlockCount) {
          vlog.status("Blocklist active: last attempt %ds ago", int(age / plat::kTimeSecond));
          throw kxauth::TooManySecFail(loc::translate("kxauth_error_too_many_failures"));
        }
      } else if (ftruncate(file.get(), 0) != 0) {
        // Emptied rather than removed: another coprocess may be waiting on
        // this file's lock.
        throw plat::SystemException("ftruncate", errno);
      }
    }
    if (write(file.get(), " ", 1) != 1) throw plat::SystemException("write", errno);
  }
  fd_ = file.release();
}

BlocklistCheck::~BlocklistCheck() {
  if (fd_ >= 0) close(fd_);
}

void BlocklistCheck::succeeded() {
  if (fd_ < 0) return;
  FileLock lock(fd_);
  struct stat st;
  if (fstat(fd_, &st) != 0) throw plat::SystemException("fstat", errno);
  if (st.st_size > 0 && ftruncate(fd_, st.st_size - 1) != 0)
    throw plat::SystemException("ftruncate", errno);
  close(fd_);
  fd_ = -1;
}

}  // namespace sysauth
