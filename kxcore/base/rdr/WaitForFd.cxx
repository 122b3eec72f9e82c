#include "rdr/WaitForFd.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>

#include "plat/Exception.h"
#include "plat/Time.h"

namespace rdr {

// poll, not select: descriptors of any number, as the soft limit allows.
bool waitForFd(int fd, int timeoutMs, bool read, bool write) {
  if (fd < 0) throw plat::SystemException("poll", EBADF);
  int64_t limit = timeoutMs;
  for (;;) {
    pollfd p = {fd, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    // One extra millisecond so that a wait never ends before the limit.
    const int64_t wait = (limit >= 1 && limit <= INT_MAX - 1) ? limit + 1 : limit;
    const int64_t begin = plat::monoTime();
    const int r = poll(&p, 1, limit < 0 ? -1 : int(wait));
    if (r > 0) {
      if (p.revents & POLLNVAL) throw plat::SystemException("poll", EBADF);
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) throw plat::SystemException("poll", errno);
    if (limit >= 0) {
      int64_t left = (begin + limit * 10000 - plat::monoTime() + 9999) / 10000;
      limit = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : left);
    }
  }
}

}  // namespace rdr
