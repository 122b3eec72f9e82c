#include "rdr/FdOutStream.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/WaitForFd.h"

namespace rdr {

static plat::LogSrc vlog("FdOutStream");

FdOutStream::FdOutStream(int fd_, int maxPending)
    : BufferedLazyOutStream(kDefaultBufSize, maxPending), fd(fd_) {}

FdOutStream::~FdOutStream() {
  callback = nullptr;
  try {
    flushBuffer(false);
  } catch (plat::Exception&) {
  }
  if (closeFd && fd >= 0) ::close(fd);
}

int FdOutStream::writeData(const void* data, int len, bool wait) {
  ssize_t n;
  for (;;) {
    n = ::write(fd, data, len);
    if (n >= 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (!wait) {
        n = 0;
        break;
      }
      if (waitForFd(fd, timeoutMs, false, true)) continue;
      // The peer took nothing for the whole limit. Even a stream that
      // swallows errors reports this: the caller cannot go on otherwise.
      throw plat::TimedOut("Timed out");
    }
    plat::SystemException e("write", err);
    // A caller that has to wait for the bytes to go gets the failure; only
    // a write that may leave them pending swallows it.
    if (throwErrors || blocking || wait) throw e;
    vlog.debug("%s", e.message());
    return 0;
  }
  if (callback) callback->outputBlocked(*this, n == 0);
  return int(n);
}

bool FdOutStream::closeWrite() {
  if (unflushedBytes() == 0 && shutdown(fd, SHUT_WR) != 0)
    throw plat::SystemException("shutdown(SHUT_WR)", errno);
  if (callback) callback->writeSideClosing(*this);
  return true;
}

void FdOutStream::setNonBlocking(bool nonBlocking) {
  blocking = !nonBlocking;
  writePending(blocking);
}

}  // namespace rdr
