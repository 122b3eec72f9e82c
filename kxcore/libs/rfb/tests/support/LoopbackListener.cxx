/*
 * Opens a loopback TCP listener on a port chosen by the system and makes connected socket pairs
 * through it. The constructor reads the chosen port back into address_, which connect() then
 * dials.
 */
#include "LoopbackListener.h"

#include "SocketRetry.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rfbtest {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("LoopbackListener: ") + what + ": " + strerror(errno));
}

}  // namespace

LoopbackListener::LoopbackListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  address_.sin_family = AF_INET;
  address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address_);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) != 0 ||
      listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
    const int saved = errno;
    // The destructor does not run when a constructor throws, so the socket is closed here. close()
    // may change errno, which fail() still has to report.
    close(fd_);
    errno = saved;
    fail("bind");
  }
}

LoopbackListener::~LoopbackListener() {
  close(fd_);
}

int LoopbackListener::connect(int* accepted) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  // The kernel completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards.
  if (!plattest::connectRetrying(fd, reinterpret_cast<const sockaddr*>(&address_),
                                 sizeof(address_))) {
    close(fd);
    fail("connect");
  }
  *accepted = plattest::acceptRetrying(fd_);
  if (*accepted < 0) {
    close(fd);
    fail("accept");
  }
  return fd;
}

}  // namespace rfbtest
