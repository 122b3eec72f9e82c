#include "io/FdSelectManager.h"

#include <errno.h>
#include <string.h>

#include "io/FdHandler.h"
#include "plat/Exception.h"

namespace io {

namespace {

bool watchable(int fd) {
  return fd >= 0 && fd <= FdSelectManager::kMaxWatchedFd;
}

void addBits(const std::vector<FdHandler*>& handlers, fd_set* set, int* maxFdPlusOne) {
  for (FdHandler* handler : handlers) {
    int fd = handler->getFd();
    if (!watchable(fd)) continue;
    FD_SET(fd, set);
    if (fd + 1 > *maxFdPlusOne) *maxFdPlusOne = fd + 1;
  }
}

}  // namespace

FdSelectManager::FdSelectManager(bool nested) : FdManager(nested) {}

FdSelectManager::~FdSelectManager() = default;

FdSelectManager& FdSelectManager::mainInstance() {
  // Never destroyed: handlers of static objects may still be registered at
  // exit.
  static FdSelectManager* main = new FdSelectManager(false);
  return *main;
}

bool FdSelectManager::interestChanged(FdHandler* handler, bool read, bool write, bool except,
                                      bool accept, bool event) {
  if (read || accept) {
    setInsert(readSet_, handler);
  } else {
    setErase(readSet_, handler);
  }
  if (write) {
    setInsert(writeSet_, handler);
  } else {
    setErase(writeSet_, handler);
  }
  if (except) {
    setInsert(exceptSet_, handler);
  } else {
    setErase(exceptSet_, handler);
  }
  return !event;
}

bool FdSelectManager::prepare(int* maxFdPlusOne, fd_set* readSet, fd_set* writeSet,
                              fd_set* exceptSet, int* timeoutMs) {
  addBits(readSet_, readSet, maxFdPlusOne);
  addBits(writeSet_, writeSet, maxFdPlusOne);
  if (exceptSet) addBits(exceptSet_, exceptSet, maxFdPlusOne);
  int t = timers().nextTimeout();
  if (t < 0) return false;
  if (*timeoutMs < 0 || t < *timeoutMs) {
    *timeoutMs = t;
    return true;
  }
  return t == *timeoutMs;
}

void FdSelectManager::dispatch(bool ready, const fd_set* readSet, const fd_set* writeSet,
                               const fd_set* exceptSet) {
  if (ready) {
    for (FdHandler* handler : registry_) {
      int fd = handler->getFd();
      if (!watchable(fd)) continue;
      if (FD_ISSET(fd, readSet)) queueReadableNoWake(handler);
      if (FD_ISSET(fd, writeSet)) queueWritableNoWake(handler);
      if (exceptSet && FD_ISSET(fd, exceptSet)) queueReadableNoWake(handler);
    }
  }
  runPending();
}

bool FdSelectManager::processEvents(int timeoutMs) {
  fd_set readSet, writeSet, exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  int maxFdPlusOne = 0;
  bool timerBound = prepare(&maxFdPlusOne, &readSet, &writeSet, &exceptSet, &timeoutMs);
  struct timeval tv;
  struct timeval* wait = nullptr;
  if (timeoutMs >= 0) {
    int ms = timeoutMs;
    // One more millisecond, so the wait does not end just before the timer.
    if (ms >= 1 && ms <= 2147483646) ms++;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    wait = &tv;
  }
  int count = select(maxFdPlusOne, &readSet, &writeSet, &exceptSet, wait);
  if (count < 0) {
    if (errno != EINTR) throw plat::SystemException("select", errno);
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
  }
  dispatch(count > 0, &readSet, &writeSet, &exceptSet);
  return count != 0 || timerBound;
}

}  // namespace io
