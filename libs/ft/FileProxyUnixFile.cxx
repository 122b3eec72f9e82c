#include "ft/FileProxyUnixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ft/FdInStream.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"

namespace ft {

namespace {

plat::LogSrc vlog("FileProxyUnixFile");

// Opens without blocking on a FIFO put in the file's place, and takes only
// a regular file; the descriptor then blocks as usual.
int checkedContent(int fd, const char* name) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    throw plat::SystemExceptionFmt("fstat(%s)", err, name);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw SpecialFileException(name);
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileProxyUnixFile::FileProxyUnixFile(const char* path, const char* name) : path_(path) {
  this->name = name;
  fillFromFile(path, name);
}

FileProxyUnixFile::FileProxyUnixFile(plat::SharedPtr<ShareRoot> root, const char* name)
    : root_(root) {
  this->name = name;
  path_ = root->path() + "/" + (strcmp(name, "/") == 0 ? "" : name);
  // O_PATH: looking at a FIFO must not wait for its writer.
  const int fd = root->openBeneath(name, O_PATH);
  auto closeFd = plat::ScopeExit([fd] { close(fd); });
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, path_.c_str());
  fillFromStat(st, name);
}

FileProxyUnixFile::~FileProxyUnixFile() = default;

std::unique_ptr<rdr::InStream> FileProxyUnixFile::open(uint64_t offset, rfb::Connection*,
                                                       UploadManager*) {
  if (offset > uint64_t(INT64_MAX)) {
    vlog.error("Attempt to seek beyond %ld", long(INT64_MAX));
    throw plat::ExceptionFmt("Attempt to seek beyond %ld", long(INT64_MAX));
  }
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  int fd = root_ ? root_->openBeneath(name.c_str(), flags)
                 : plat::fileOpenFd(path_.c_str(), flags);
  fd = checkedContent(fd, name.c_str());
  // Several PDUs a read for a large file; no more than a small one needs.
  const uint64_t rest = size > offset ? size - offset : 0;
  const int bufSize = int(std::clamp<uint64_t>(rest, 4096, 65536));
  std::unique_ptr<rdr::InStream> in(new FdInStream(fd, bufSize));
  if (offset && lseek(fd, off_t(offset), SEEK_SET) < 0)
    throw plat::SystemExceptionFmt("lseek(%s)", errno, name.c_str());
  return in;
}

}  // namespace ft
