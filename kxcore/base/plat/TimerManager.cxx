/*
 * Keeps a thread's running timers in a binary heap, earliest first, and fires them from runDue().
 * A run first moves what is due at one clock reading into due_, then calls the callbacks one by
 * one, so a timer started by a callback waits for a later run. manager_ stays set while a timer
 * waits in either container, and inDue_ tells remove() which of the two holds it.
 */
#include "plat/TimerManager.h"

#include <limits.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Timer.h"
#include "plat/TimerClock.h"

namespace plat {

namespace {

LogSrc gLog("TimerManager");

thread_local TimerManager* thrInst = nullptr;

constexpr int64_t kUnitsPerMs = 10000;

// Milliseconds for a span of 100-ns units, rounded up, 0 to INT_MAX.
int msUntil(int64_t units) {
  if (units <= 0) return 0;
  // 15000 units give 1 + 1 = 2 ms; rounding down would end a wait before the timer is due.
  int64_t ms = units / kUnitsPerMs + (units % kUnitsPerMs ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

TimerManager::TimerManager(bool nested) : previous_(thrInst) {
  PLAT_ASSERT(nested || !thrInst);
  thrInst = this;
}

TimerManager::~TimerManager() {
  while (!heap_.empty())
    remove(heap_.back());
  while (!due_.empty()) {
    Timer* t = due_.back();
    due_.popBack();
    t->inDue_ = false;
    t->manager_ = nullptr;
  }
  PLAT_ASSERT(thrInst == this);
  thrInst = previous_;
}

TimerManager& TimerManager::instance() {
  PLAT_ASSERT(thrInst);
  return *thrInst;
}

TimerManager* TimerManager::current() {
  return thrInst;
}

void TimerManager::add(Timer* timer, int ms) {
  timer->interval_ = ms;
  timer->expiry_ = TimerClock::mono() + static_cast<int64_t>(ms) * kUnitsPerMs;
  timer->manager_ = this;
  insert(timer);
}

void TimerManager::addAt(Timer* timer, int64_t expiry) {
  timer->interval_ = msUntil(expiry - TimerClock::mono());
  timer->expiry_ = expiry;
  timer->manager_ = this;
  insert(timer);
}

bool TimerManager::earlier(const Timer* a, const Timer* b) {
  return a->expiry_ < b->expiry_ || (a->expiry_ == b->expiry_ && a->order_ < b->order_);
}

void TimerManager::place(size_t i, Timer* timer) {
  heap_[i] = timer;
  timer->heapIndex_ = i;
}

void TimerManager::siftUp(size_t i) {
  Timer* t = heap_[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!earlier(t, heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, t);
}

void TimerManager::siftDown(size_t i) {
  Timer* t = heap_[i];
  size_t n = heap_.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) child++;
    if (!earlier(heap_[child], t)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, t);
}

// Equal expiries fire in the order the timers were (re)inserted.
void TimerManager::insert(Timer* timer) {
  timer->order_ = nextOrder_++;
  heap_.push_back(timer);
  siftUp(heap_.size() - 1);
}

void TimerManager::removeFromHeap(Timer* timer) {
  size_t i = timer->heapIndex_;
  Timer* last = heap_.back();
  heap_.pop_back();
  // The timer held the last slot, so the hole is already gone and index i is now past the end.
  if (last == timer) return;
  place(i, last);
  // The last timer may come from another branch, so it can be earlier than its new parent or later
  // than its new children, but not both; one direction is enough.
  if (i > 0 && earlier(last, heap_[(i - 1) / 2])) {
    siftUp(i);
  } else {
    siftDown(i);
  }
}

void TimerManager::remove(Timer* timer) {
  if (timer->inDue_) {
    for (size_t i = 0; i < due_.size(); i++) {
      if (due_[i] == timer) {
        due_.erase(i);
        break;
      }
    }
    timer->inDue_ = false;
  } else {
    removeFromHeap(timer);
  }
  timer->manager_ = nullptr;
}

int TimerManager::nextTimeout(int64_t* now) {
  int64_t t = TimerClock::mono();
  if (now) *now = t;
  if (heap_.empty()) return -1;
  return msUntil(heap_[0]->expiry_ - t);
}

int64_t TimerManager::unitsUntilNext() {
  if (heap_.empty()) return -1;
  const int64_t left = heap_[0]->expiry_ - TimerClock::mono();
  return left > 0 ? left : 0;
}

int TimerManager::runDue() {
  if (heap_.empty()) return -1;
  int64_t now = TimerClock::mono();
  if (heap_[0]->expiry_ > now) {
    int ms = msUntil(heap_[0]->expiry_ - now);
    return ms < 1 ? 1 : ms;
  }
  due_.clear();
  while (!heap_.empty() && heap_[0]->expiry_ <= now) {
    Timer* t = heap_[0];
    removeFromHeap(t);
    t->manager_ = this;
    t->inDue_ = true;
    due_.pushBack(t);
  }
  while (!due_.empty()) {
    Timer* t = due_.front();
    due_.popFront();
    // Cleared before the callback, so that a start() or stop() made inside it does not search the
    // heap or due_ for a timer that is in neither.
    t->inDue_ = false;
    t->manager_ = nullptr;
    // Read before the callback, to be compared afterwards; the watch is asked first, since a
    // destroyed timer has no count left to read.
    unsigned changes = t->changes_;
    DeleteGuard::Watch watch(t->lifetime_);
    bool again;
    try {
      again = t->callback_->handleTimeout(t);
    } catch (...) {
      // The failure goes to the caller; the other due timers stay running
      // and fire in the next run instead of being lost.
      while (!due_.empty()) {
        Timer* waiting = due_.front();
        due_.popFront();
        waiting->inDue_ = false;
        // The expiry is unchanged, so it is due at once in the next run; front-to-back order hands
        // out rising order_ values and keeps ties in sequence.
        insert(waiting);
      }
      throw;
    }
    if (watch.deleted() || !again) continue;
    if (t->changes_ != changes) continue;
    // With a 100 ms interval and an expiry at 1000 ms, a callback ending at 1030 gives 1100, which
    // keeps the rhythm; one ending at 1250 gives 1350.
    int64_t oldExpiry = t->expiry_;
    int64_t interval = static_cast<int64_t>(t->interval_) * kUnitsPerMs;
    int64_t now2 = TimerClock::mono();
    // Missed periods are skipped rather than fired in a burst.
    t->expiry_ = now2 < oldExpiry + interval ? oldExpiry + interval : now2 + interval;
    t->manager_ = this;
    insert(t);
  }
  return 0;
}

}  // namespace plat
