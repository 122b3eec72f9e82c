/*
 * Copies files for debugging into a folder named by a tag. saveDebugCopy() prepares the folder,
 * opens it, checks the opened descriptor and creates the copy relative to that descriptor, so the
 * checks and the write concern the same folder. copyFile() is the plain variant, with no folder
 * checks, and its failures reach the caller.
 */
#include "print/svr/PrintDebug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "plat/svc/TempFile.h"

namespace print {

namespace {

void copyFd(int in, int out, const char* from, const char* to) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemExceptionFmt("read(%s)", errno, from);
    if (n == 0) return;
    ssize_t done = 0;
    while (done < n) {
      // write() may take only part of the buffer, so the rest is offered again. A result of 0 is
      // reported as a full disk, which keeps the loop from spinning.
      const ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw plat::SystemExceptionFmt("write(%s)", w < 0 ? errno : ENOSPC, to);
      done += w;
    }
  }
}

// The folder opened without following a link, checked to be a private
// folder of the effective user.
int openPrivateDir(const std::string& dir) {
  const int fd = plat::fileOpenFd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved because close() may change errno before the exception is built.
    const int err = errno;
    ::close(fd);
    throw plat::SystemExceptionFmt("fstat(%s)", err, dir.c_str());
  }
  // No group or other bit may be set: 0700 passes, while 0750 leaves 050 and is refused.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    throw plat::ExceptionFmt("%s is not a private folder of this user", dir.c_str());
  }
  return fd;
}

}  // namespace

std::string debugCopyDir(const char* tag) {
  std::string dir = plat::tempDir().get();
  // Both "/tmp" and "/tmp/" lead to "/tmp/zelprint_debug_job" for the tag "job".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + "zelprint_debug_" + tag;
}

void copyFile(plat::LogSrc& log, const char* from, const char* to) {
  log.debug("DEBUG: Backing up '%s' --> '%s'", from, to);
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
  const int in = plat::fileOpenFd(from, O_RDONLY | O_NONBLOCK);
  auto closeIn = plat::ScopeExit([in] { ::close(in); });
  const int out = plat::fileOpenFd(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto closeOut = plat::ScopeExit([out] { ::close(out); });
  copyFd(in, out, from, to);
}

void saveDebugCopy(plat::LogSrc& log, const char* path, const char* tag, bool clearFirst) {
  const std::string dir = debugCopyDir(tag);
  try {
    if (clearFirst) {
      struct stat st;
      // lstat() looks at a link itself, not at its target. When nothing is there the clearing is
      // skipped and mkdir() below makes the folder.
      if (lstat(dir.c_str(), &st) == 0) {
        // Only our own folder is emptied; a link or another's is left.
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
          throw plat::ExceptionFmt("%s is not a folder of this user", dir.c_str());
        plat::rmDirRecursive(dir.c_str(), true);
      }
    }
    // An existing entry is accepted here because openPrivateDir() checks next what it is and
    // whose.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw plat::SystemExceptionFmt("mkdir(%s)", errno, dir.c_str());
    const int dirFd = openPrivateDir(dir);
    auto closeDir = plat::ScopeExit([dirFd] { ::close(dirFd); });
    std::string base = path;
    const size_t slash = base.rfind('/');
    // Only the last path component is kept: "/a/b.ini" is copied as "b.ini", and a path ending in
    // "/" leaves nothing and is refused below.
    if (slash != std::string::npos) base.erase(0, slash + 1);
    // Replacing a leading dot turns ".." into "_.", so the name cannot refer to the folder itself
    // or its parent.
    if (!base.empty() && base[0] == '.') base[0] = '_';
    if (base.empty()) throw plat::ExceptionFmt("No file name in '%s'", path);
    const std::string to = dir + "/" + base;
    log.debug("DEBUG: Backing up '%s' --> '%s'", path, to.c_str());
    const int in = plat::fileOpenFd(path, O_RDONLY | O_NONBLOCK);
    auto closeIn = plat::ScopeExit([in] { ::close(in); });
    const int out =
        openat(dirFd, base.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) throw plat::SystemExceptionFmt("open(%s)", errno, to.c_str());
    auto closeOut = plat::ScopeExit([out] { ::close(out); });
    copyFd(in, out, path, to.c_str());
  } catch (plat::Exception& e) {
    // A debug copy must not stop the print work that asked for it, so the error ends here.
    log.error("Cannot backup file (%s): %s", dir.c_str(), e.str());
  }
}

}  // namespace print
