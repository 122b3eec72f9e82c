#include "io/FdManager.h"

#include <unistd.h>

#include <algorithm>

#include "io/FdHandler.h"

namespace io {

namespace {

thread_local FdManager* thrInst = nullptr;

}  // namespace

FdManager::FdManager(bool nested) : timers_(nested), wakeTimer_(this), previous_(thrInst) {
  thrInst = this;
}

FdManager::~FdManager() {
  while (!registry_.empty()) {
    FdHandler* handler = registry_.back();
    registry_.pop_back();
    handler->fdManagerDestroyed();
  }
  thrInst = previous_;
  wakeTimer_.stop();
}

FdManager* FdManager::current() {
  return thrInst;
}

bool FdManager::setInsert(HandlerSet& set, FdHandler* handler) {
  auto it = std::lower_bound(set.begin(), set.end(), handler);
  if (it != set.end() && *it == handler) return false;
  set.insert(it, handler);
  return true;
}

bool FdManager::setErase(HandlerSet& set, FdHandler* handler) {
  auto it = std::lower_bound(set.begin(), set.end(), handler);
  if (it == set.end() || *it != handler) return false;
  set.erase(it);
  return true;
}

bool FdManager::setContains(const HandlerSet& set, FdHandler* handler) {
  return std::binary_search(set.begin(), set.end(), handler);
}

void FdManager::registerHandler(FdHandler* handler, bool add) {
  if (add) {
    setInsert(registry_, handler);
    return;
  }
  if (!setErase(registry_, handler)) return;
  for (Queue& q : queues_) {
    setErase(q.pending, handler);
    setErase(q.running, handler);
  }
  // An unregistered handler is never watched, even when it forgot to clear
  // its interest first.
  interestChanged(handler, false, false, false, false, false);
}

bool FdManager::isRegistered(FdHandler* handler) const {
  return setContains(registry_, handler);
}

bool FdManager::setInterest(FdHandler* handler, bool read, bool write, bool except, bool accept,
                            bool event) {
  if (!read && !except && !accept) {
    setErase(queues_[kReadable].pending, handler);
    setErase(queues_[kReadable].running, handler);
  }
  if (!write) {
    setErase(queues_[kWritable].pending, handler);
    setErase(queues_[kWritable].running, handler);
  }
  if (!event) {
    setErase(queues_[kEvent].pending, handler);
    setErase(queues_[kEvent].running, handler);
  }
  return interestChanged(handler, read, write, except, accept, event);
}

bool FdManager::interestChanged(FdHandler*, bool, bool, bool, bool, bool event) {
  return !event;
}

void FdManager::queueReadable(FdHandler* handler) {
  setInsert(queues_[kReadable].pending, handler);
  wake();
}

void FdManager::queueWritable(FdHandler* handler) {
  setInsert(queues_[kWritable].pending, handler);
  wake();
}

void FdManager::queueEvent(FdHandler* handler) {
  setInsert(queues_[kEvent].pending, handler);
  wake();
}

void FdManager::queueReadableNoWake(FdHandler* handler) {
  setInsert(queues_[kReadable].pending, handler);
}

void FdManager::queueWritableNoWake(FdHandler* handler) {
  setInsert(queues_[kWritable].pending, handler);
}

void FdManager::wake() {
  wakeTimer_.start(0);
}

bool FdManager::handleTimeout(plat::Timer*) {
  return false;
}

void FdManager::runPending() {
  timers_.runDue();
  runPhase(kEvent);
  runPhase(kReadable);
  runPhase(kWritable);
}

void FdManager::runPhase(Phase phase) {
  Queue& q = queues_[phase];
  q.running.swap(q.pending);
  q.pending.clear();
  // The running queue is re-read after every call: a handler unregistered or
  // stripped of its interest meanwhile is not called.
  while (!q.running.empty()) {
    FdHandler* handler = q.running.back();
    q.running.pop_back();
    try {
      switch (phase) {
        case kEvent:
          handler->event();
          break;
        case kReadable:
          handler->readable();
          break;
        case kWritable:
          handler->writable();
          break;
      }
    } catch (...) {
      // The failure goes to the caller, but the handlers still waiting in
      // this phase keep their turn: they may hold buffered data that no
      // descriptor event would report again.
      for (FdHandler* waiting : q.running)
        setInsert(q.pending, waiting);
      q.running.clear();
      wake();
      throw;
    }
  }
}

void FdManager::closeFdsExcept(int fd) {
  for (FdHandler* handler : registry_) {
    int hfd = handler->getFd();
    if (hfd >= 0 && hfd != fd) close(hfd);
  }
}

}  // namespace io
