#include "rdr/WaitForFd.h"

#include <errno.h>
#include <limits.h>
#include <sys/select.h>

#include "plat/Exception.h"
#include "plat/Time.h"

namespace rdr {

bool waitForFd(int fd, int timeoutMs, bool read, bool write) {
  if (fd < 0) throw plat::SystemException("select", EBADF);
  if (fd >= FD_SETSIZE) throw plat::SystemException("select", EMFILE);
  int64_t limit = timeoutMs;
  for (;;) {
    fd_set rfds, wfds;
    FD_ZERO(&rfds);
    FD_ZERO(&wfds);
    if (read) FD_SET(fd, &rfds);
    if (write) FD_SET(fd, &wfds);
    // One extra millisecond so that a wait never ends before the limit.
    int64_t wait = (limit >= 1 && limit <= INT_MAX - 1) ? limit + 1 : limit;
    struct timeval tv;
    tv.tv_sec = wait / 1000;
    tv.tv_usec = (wait % 1000) * 1000;
    int64_t begin = plat::monoTime();
    int r = select(fd + 1, read ? &rfds : nullptr, write ? &wfds : nullptr, nullptr,
                   limit < 0 ? nullptr : &tv);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw plat::SystemException("select", errno);
    if (limit >= 0) {
      int64_t left = (begin + limit * 10000 - plat::monoTime() + 9999) / 10000;
      limit = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : left);
    }
  }
}

}  // namespace rdr
