#pragma once

namespace rdr {

// Waits with select() until fd is readable (read) or writable (write), for at
// most timeoutMs milliseconds (negative: no limit). True when ready, false
// when the limit passed. EINTR waits on for the time left. Raises
// SystemException "select", with EMFILE for a descriptor above 1023, which
// select() cannot watch.
bool waitForFd(int fd, int timeoutMs, bool read, bool write);

}  // namespace rdr
