#include "io/TcpListener.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/FdManager.h"
#include "io/OwnedFd.h"
#include "io/SocketUtil.h"
#include "io/TcpIo.h"
#include "plat/Exception.h"

namespace io {

namespace {

int listening(OwnedFd fd) {
  if (listen(fd.get(), TcpListener::kBacklog) < 0) throw plat::SystemException("listen", errno);
  return fd.release();
}

int boundTo(const IpInfo& address) {
  return listening(OwnedFd(os::bindSocket(address, SOCK_STREAM, false)));
}

}  // namespace

TcpListener::TcpListener(int port, int family, bool loopback)
    : FdListener(boundTo(IpInfo(port, loopback, family))) {}

TcpListener::TcpListener(const IpInfo& address) : FdListener(boundTo(address)) {}

TcpListener::TcpListener(int boundFd) : FdListener(listening(OwnedFd(boundFd))) {}

IoPtr TcpListener::acceptWithin(int ms) {
  if (!waitForConnection(ms)) return nullptr;
  return acceptOne();
}

const IpInfo& TcpListener::localAddress() {
  if (local_.empty()) local_ = IpInfo(getFd(), true);
  return local_;
}

IoPtr TcpListener::acceptOne() {
  int fd;
  try {
    fd = os::acceptFd(getFd());
  } catch (plat::SystemException& e) {
    int err = e.errorNumber();
    if ((err == ENFILE || err == EMFILE) && acceptor) {
      pauseAccepting();
      return nullptr;
    }
    throw;
  }
  if (fd < 0) return nullptr;
  if (fdMgr) fdMgr->fdAccepted(fd);
  return IoPtr(new TcpIo(fd, true, false, inTimeout_, outLimit_));
}

}  // namespace io
