#include "rdr/FdInStream.h"

#include <errno.h>
#include <unistd.h>

#include "plat/Exception.h"
#include "rdr/WaitForFd.h"

namespace rdr {

FdInStream::FdInStream(int fd_, int bufSize) : BufferedNonBlockableInStream(bufSize), fd(fd_) {
  // Blocking until told otherwise: a plain reader never sets checkpoints.
  rewindable = false;
}

FdInStream::FdInStream(FdInStream&& other) noexcept
    : BufferedNonBlockableInStream(std::move(other)),
      timeoutMs(other.timeoutMs),
      nonBlocking(other.nonBlocking),
      fd(other.fd),
      closeFd(other.closeFd),
      timedOut(other.timedOut) {
  other.fd = -1;
  other.closeFd = false;
}

FdInStream::~FdInStream() {
  if (closeFd && fd >= 0) ::close(fd);
}

void FdInStream::setNonBlocking(bool nb) {
  nonBlocking = nb;
  setCheckpoint();
  rewindable = nb;
}

int FdInStream::readData(void* buf, int len) {
  if (timedOut) throw plat::TimedOut("Timed out");
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n > 0) return int(n);
    if (n == 0) throw EndOfStream("End of IO stream");
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) throw plat::SystemException("read", err);
    if (nonBlocking) return 0;
    if (!waitForFd(fd, timeoutMs, true, false)) throw plat::TimedOut("Timed out");
  }
}

}  // namespace rdr
