#pragma once

// A one-shot millisecond timer on the monotonic clock. It belongs to the
// thread that started it: starting registers it with that thread's
// TimerManager, and it fires from that thread's event loop. It fires again
// only when its callback asks for it.
//
// Lifetime: a callback may start, stop or destroy its timer, other timers
// and the object that owns them; the manager watches the timer while its
// callback runs and never touches one that went, whatever the callback
// returned.

#include <stddef.h>
#include <stdint.h>

#include "plat/DeleteGuard.h"

namespace plat {

class TimerManager;

class Timer {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // true asks for the timer to run again with the same interval (ignored
    // when the callback started, stopped or destroyed the timer itself).
    virtual bool handleTimeout(Timer* timer) = 0;
  };

  // callback: not owned; outlives the timer.
  explicit Timer(Callback* callback);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Due after ms milliseconds (0: at the next run) on the calling thread's
  // manager; restarting a running timer moves it.
  void start(int ms);
  // Due at expiry on the monotonic clock in 100-ns units (at the next run
  // when that has passed): a wait that ends at a given time, not after
  // whole milliseconds. A repeat waits the milliseconds this one had left,
  // rounded up.
  void startAt(int64_t expiry);
  void stop();
  bool isRunning() const { return manager_ != nullptr; }
  // Expiry minus now in 100-ns units (negative when overdue); meaningful
  // only while running.
  int64_t timeLeft() const;
  // When it is due, on the monotonic clock in 100-ns units, without reading
  // the clock; meaningful only while running.
  int64_t expiry() const { return expiry_; }
  int getInterval() const { return interval_; }

 private:
  friend class TimerManager;

  int64_t expiry_ = 0;               // monotonic, 100-ns units
  uint64_t order_ = 0;               // start order, to keep ties in the order started
  size_t heapIndex_ = 0;             // place in the manager's heap while in it
  int interval_ = 0;                 // ms given to the last start
  Callback* callback_;               // not owned
  TimerManager* manager_ = nullptr;  // set exactly while running
  bool inDue_ = false;               // waiting in the manager's due vector
  unsigned changes_ = 0;             // counts starts and stops
  DeleteGuard lifetime_;             // watched by the manager around the callback
};

}  // namespace plat
