#pragma once

// One thread's running timers in expiry order. The thread's event loop asks
// it how long it may wait and tells it to run the timers that are due.
// Nothing is locked: timers, their manager and their callbacks belong to one
// thread.

#include <stdint.h>

#include <vector>

#include "plat/CircularVector.h"

namespace plat {

class Timer;

class TimerManager {
 public:
  // Becomes the thread's current manager. A second manager on one thread
  // must say nested; it serves alone until destroyed.
  explicit TimerManager(bool nested);
  // Stops every timer it still holds; must be the thread's current manager.
  virtual ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // The thread's current manager; stops the process when there is none.
  static TimerManager& instance();
  // Null when the thread has none.
  static TimerManager* current();

  // -1 without timers, else the milliseconds until the first one (rounded
  // up, 0 to INT_MAX). now receives the clock reading when given.
  int nextTimeout(int64_t* now = nullptr);
  // -1 without timers, else the 100-ns units until the first one (0 when
  // it is due): for a wait that can end closer to it than a millisecond.
  int64_t unitsUntilNext();
  // -1 without timers; the milliseconds until the first (at least 1) when
  // none is due; else fires the due timers and returns 0.
  int runDue();

  bool empty() const { return heap_.empty(); }

 private:
  friend class Timer;

  void add(Timer* timer, int ms);
  void addAt(Timer* timer, int64_t expiry);
  void insert(Timer* timer);
  void remove(Timer* timer);
  void removeFromHeap(Timer* timer);
  Timer* first() const { return heap_.empty() ? nullptr : heap_[0]; }
  static bool earlier(const Timer* a, const Timer* b);
  void place(size_t i, Timer* timer);
  void siftUp(size_t i);
  void siftDown(size_t i);

  TimerManager* previous_;  // the thread's manager before this one
  // Running timers ordered by (expiry, start order) in a binary heap, so
  // starting and stopping cost O(log n) even with thousands of timers, and
  // nothing is allocated once the vector has grown.
  std::vector<Timer*> heap_;
  uint64_t nextOrder_ = 0;
  CircularVector<Timer*> due_;  // taken out of the heap by the current run
};

}  // namespace plat
