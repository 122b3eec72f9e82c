#include "io/FdListener.h"

#include <errno.h>
#include <poll.h>

#include "io/FdAddressChanged.h"
#include "io/FdManager.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace io {

FdAddressChanged::~FdAddressChanged() = default;

FdListener::FdListener(int fd) : FdHandler(fd, true), retryTimer(this) {
  os::initSockets();
}

FdListener::~FdListener() {
  setAcceptor(nullptr);
  retryTimer.stop();
}

void FdListener::setAcceptor(IoAcceptor* newAcceptor) {
  if (!newAcceptor && !acceptor) return;
  if (!fdMgr) {
    fdMgr = FdManager::current();
    PLAT_ASSERT(fdMgr);
  }
  acceptor = newAcceptor;
  fdMgr->registerHandler(this, acceptor != nullptr);
  setAccepting(acceptor != nullptr);
  if (!acceptor) {
    fdMgr = nullptr;
    retryTimer.stop();
  }
  if (fd_ >= 0) {
    try {
      os::setBlocking(fd_, acceptor == nullptr);
    } catch (plat::Exception&) {
    }
  }
}

void FdListener::setAccepting(bool on) {
  accepting = on;
  fdMgr->setInterest(this, false, false, false, on, acceptor && observer);
  // A connection already waiting is taken at once.
  if (on) fdMgr->queueReadable(this);
}

void FdListener::setObserver(FdAddressChanged* newObserver) {
  PLAT_ASSERT(fdMgr);
  observer = newObserver;
  fdMgr->setInterest(this, false, false, false, accepting, observer != nullptr);
}

void FdListener::pauseAccepting() {
  setAccepting(false);
  retryTimer.start(100);
}

bool FdListener::waitForConnection(int timeoutMs) {
  int64_t startTime = plat::monoTime();
  int left = timeoutMs;
  for (;;) {
    pollfd p = {fd_, POLLIN, 0};
    int n = poll(&p, 1, left < 0 ? -1 : left);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw plat::SystemException("poll", errno);
    if (timeoutMs >= 0) {
      int64_t elapsedMs = (plat::monoTime() - startTime) / 10000;
      left = elapsedMs >= timeoutMs ? 0 : int(timeoutMs - elapsedMs);
    }
  }
}

void FdListener::readable() {
  // Everything queued, until accepting would block: one connection per
  // event lets the queue overflow while the loop is busy.
  while (acceptor && accepting) {
    IoPtr io = acceptOne();
    if (!io) return;
    io->addFlag("incoming");
    // Exceptions from the acceptor leave the loop's pass.
    acceptor->ioAccept(std::move(io));
  }
}

void FdListener::event() {
  if (observer) observer->addressChanged(this);
}

void FdListener::fdManagerDestroyed() {
  acceptor = nullptr;
  fdMgr = nullptr;
  retryTimer.stop();
}

bool FdListener::handleTimeout(plat::Timer*) {
  if (fdMgr) setAccepting(acceptor != nullptr);
  return false;
}

}  // namespace io
