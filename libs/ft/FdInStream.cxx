/*
 * Reads a local file through a buffered stream that closes the descriptor when destroyed, and
 * supplies the configured transfer buffer size.
 */
#include "ft/FdInStream.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "ft/ftMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"

namespace ft {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("FileStream");
plat::IntParameter bufferSize("FileTransferBufferSize",
                              plat::LocKey("ft_param_filetransferbuffersize"), 262144, false,
                              nullptr, 0, INT_MAX);

}  // namespace

int fileTransferBufferSize() {
  // A negative setting counts by its magnitude: -4096 gives 4096.
  return std::abs(bufferSize.getTypedValue());
}

FdInStream::FdInStream(int fd, int bufSize) : rdr::BufferedInStream(bufSize), fd_(fd) {}

FdInStream::~FdInStream() {
  close(fd_);
}

// One successful read is enough, so fewer than len bytes may come back. A read interrupted by a
// signal is simply repeated.
int FdInStream::readData(void* buf, int len) {
  for (;;) {
    ssize_t n = read(fd_, buf, size_t(len));
    if (n > 0) return int(n);
    if (n == 0) throw rdr::EndOfStream("End of file transfer input stream");
    if (errno != EINTR) throw plat::SystemException("read", errno);
  }
}

}  // namespace ft
