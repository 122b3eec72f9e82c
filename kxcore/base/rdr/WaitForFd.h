#pragma once

namespace rdr {

// Waits with poll() until fd is readable (read) or writable (write), for at
// most timeoutMs milliseconds (negative: no limit). True when ready (an
// error or hang-up counts), false when the limit passed. EINTR waits on for
// the time left. Raises SystemException "poll" (EBADF for a descriptor that
// is not open).
bool waitForFd(int fd, int timeoutMs, bool read, bool write);

}  // namespace rdr
