#pragma once

// Socket calls of the test helpers, retried when a signal interrupts them:
// the code under test installs its handlers without SA_RESTART, so a child
// ending during a connect or accept makes it fail with EINTR.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace plattest {

// connect() of a blocking socket; true once connected, else errno says why.
// An interrupted connect goes on in the kernel: the retry finds it done
// (EISCONN) or still going (EALREADY), and then waits for its outcome.
inline bool connectRetrying(int fd, const sockaddr* address, socklen_t length) {
  bool retried = false;
  while (::connect(fd, address, length) != 0) {
    if (retried && errno == EISCONN) return true;
    if (retried && errno == EALREADY) {
      pollfd p = {fd, POLLOUT, 0};
      while (poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
      int err = 0;
      socklen_t len = sizeof(err);
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
      errno = err;
      return err == 0;
    }
    if (errno != EINTR) return false;
    retried = true;
  }
  return true;
}

// accept4(); -1 with errno on failure.
inline int acceptRetrying(int listenFd, int flags = SOCK_CLOEXEC) {
  int fd;
  do {
    fd = accept4(listenFd, nullptr, nullptr, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace plattest
