#include "os/FileFdOutStream.h"

#include <errno.h>
#include <unistd.h>

#include "plat/Exception.h"
#include "plat/FileOps.h"

namespace os {

FileFdOutStream::FileFdOutStream(int fd, bool owned)
    : BufferedNBOutStream(kDefaultBufSize), fd_(fd), owned_(owned) {}

FileFdOutStream::FileFdOutStream(const char* path, int flags, int mode)
    : BufferedNBOutStream(kDefaultBufSize),
      fd_(plat::fileOpenFd(path, flags, mode)),
      owned_(true) {}

FileFdOutStream::~FileFdOutStream() {
  if (fd_ < 0) return;
  try {
    flushBuffer(true);
  } catch (plat::Exception&) {
  }
  if (owned_) ::close(fd_);
}

void FileFdOutStream::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  try {
    flushBuffer(true);
  } catch (...) {
    if (owned_) ::close(fd);
    fd_ = -1;
    throw;
  }
  fd_ = -1;
  // The descriptor is gone whatever close reports; EINTR must not retry.
  if (owned_ && ::close(fd) != 0 && errno != EINTR) throw plat::SystemException("close", errno);
}

void FileFdOutStream::writeBytes(const void* data, int len) {
  if (len < bufSize) {
    BufferedNBOutStream::writeBytes(data, len);
    return;
  }
  // Copying a large piece through the buffer would only split it into more
  // system calls.
  flushBuffer(true);
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    int n = writeData(p, len, true);
    p += n;
    len -= n;
    offset += uint64_t(n);
  }
}

int FileFdOutStream::writeData(const void* data, int len, bool) {
  if (fd_ < 0) throw plat::SystemException("write", EBADF);
  for (;;) {
    ssize_t n = ::write(fd_, data, size_t(len));
    if (n >= 0) {
      // A regular file that takes nothing is full (write reports ENOSPC
      // only on the next call); never hand back 0, which means "try later".
      if (n == 0 && len > 0) throw plat::SystemException("write", ENOSPC);
      return int(n);
    }
    if (errno != EINTR) throw plat::SystemException("write", errno);
  }
}

}  // namespace os
