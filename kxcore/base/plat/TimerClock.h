#pragma once

// The clocks that timers read: the monotonic clock for Timer and
// TimerManager, the wall clock for AbsoluteTimer and the resume monitor.
// Tests install their own to move time without sleeping.

#include <stdint.h>

#include <atomic>

namespace plat {

class TimerClock {
 public:
  using Fn = int64_t (*)();

  // 100-ns units, as plat::monoTime and plat::timeNow.
  static int64_t mono() { return monoFn_.load(std::memory_order_relaxed)(); }
  static int64_t wall() { return wallFn_.load(std::memory_order_relaxed)(); }

  // Null restores the system clock.
  static void setMono(Fn fn);
  static void setWall(Fn fn);

 private:
  static std::atomic<Fn> monoFn_;
  static std::atomic<Fn> wallFn_;
};

}  // namespace plat
