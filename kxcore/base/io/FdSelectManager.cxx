#include "io/FdSelectManager.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <vector>

#include "io/FdHandler.h"
#include "plat/Exception.h"
#include "plat/Time.h"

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
  // Its own pass waits in ppoll: descriptors of any number, as many as the
  // soft limit allows, and until a timer's expiry to the timers' own unit
  // (100 ns) rather than rounded up to the next millisecond and one more (a
  // 1 ms timer waited 2 to 3). The sets stay for a foreign loop's select.
  int64_t wait = timeoutMs < 0 ? -1 : int64_t(timeoutMs) * (plat::kTimeSecond / 1000);
  bool timerBound = false;
  const int64_t t = timers().unitsUntilNext();
  if (t >= 0) {
    if (wait < 0 || t < wait) {
      wait = t;
      timerBound = true;
    } else {
      timerBound = t == wait;
    }
  }
  // A pass that need not wait (a timer due, or work queued outside the
  // wait, as a datagram socket queues itself while it hands out its read
  // batch a share at a time) looks at the descriptors only if the pass
  // before it did not: on a busy association those looks were 3% of the
  // loop's time. A descriptor that became ready is still seen within two passes,
  // and a pass with nothing queued always looks.
  if (wait == 0 && timerBound && polledLastPass_) {
    polledLastPass_ = false;
    runPending();
    return true;
  }
  polledLastPass_ = true;
  // The three sets are sorted by address: one merge gives each handler
  // its entry.
  std::vector<pollfd>& fds = pollFds_;
  std::vector<FdHandler*>& handlers = pollHandlers_;
  fds.clear();
  handlers.clear();
  size_t r = 0, w = 0, e = 0;
  for (;;) {
    FdHandler* next = nullptr;
    for (const HandlerSet* set : {&readSet_, &writeSet_, &exceptSet_}) {
      const size_t at = set == &readSet_ ? r : set == &writeSet_ ? w : e;
      if (at < set->size() && (!next || std::less<FdHandler*>()((*set)[at], next)))
        next = (*set)[at];
    }
    if (!next) break;
    short events = 0;
    if (r < readSet_.size() && readSet_[r] == next) {
      events |= POLLIN;
      r++;
    }
    if (w < writeSet_.size() && writeSet_[w] == next) {
      events |= POLLOUT;
      w++;
    }
    if (e < exceptSet_.size() && exceptSet_[e] == next) {
      events |= POLLPRI;
      e++;
    }
    const int fd = next->getFd();
    if (fd < 0) continue;
    fds.push_back({fd, events, 0});
    handlers.push_back(next);
  }
  timespec ts{};
  if (wait >= 0) {
    ts.tv_sec = time_t(wait / plat::kTimeSecond);
    ts.tv_nsec = long(wait % plat::kTimeSecond) * 100;
  }
  const int count = ppoll(fds.data(), nfds_t(fds.size()), wait < 0 ? nullptr : &ts, nullptr);
  if (count < 0 && errno != EINTR) throw plat::SystemException("ppoll", errno);
  if (count > 0) {
    // As select reports them: an error or a hang-up is readable, and
    // writable for a writer.
    for (size_t i = 0; i < fds.size(); i++) {
      const short got = fds[i].revents;
      if (!got) continue;
      const short ev = fds[i].events;
      if ((ev & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        queueReadableNoWake(handlers[i]);
      if ((ev & POLLOUT) && (got & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)))
        queueWritableNoWake(handlers[i]);
      if ((ev & POLLPRI) && (got & POLLPRI)) queueReadableNoWake(handlers[i]);
    }
  }
  runPending();
  return count != 0 || timerBound;
}

}  // namespace io
