#pragma once

// A timer for a wall-clock moment (a certificate or token expiry, a
// scheduled check) that stays correct when the wall clock is changed or the
// machine sleeps: its embedded timer wakes at most every five minutes to
// compare the wall clock again, and a resume from sleep re-arms it at once.

#include <stdint.h>

#include "os/PowerMonitor.h"
#include "plat/Timer.h"

namespace plat {

class AbsoluteTimer : private Timer::Callback, private os::PowerMonitor::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void absoluteTimerFired(AbsoluteTimer* timer) = 0;
  };

  static constexpr int kMinWaitMs = 5;
  static constexpr int kMaxWaitMs = 300000;

  // callback: not owned; outlives the timer.
  explicit AbsoluteTimer(Callback* callback);
  ~AbsoluteTimer() override;

  // Fires at systemTime (plat::timeNow units); calling again re-targets.
  void start(int64_t systemTime);
  void stop();
  // Arms again from the current wall clock (after a resume from sleep).
  void resumed();

  // 0 when stopped; kept after firing.
  int64_t getTarget() const { return target_; }
  bool isArmed() const { return timer_.isRunning(); }
  // The embedded timer's wait, for diagnostics and tests.
  int getWaitMs() const { return timer_.getInterval(); }

 private:
  bool handleTimeout(Timer* timer) override;
  void onResume() override { resumed(); }
  void arm();
  void registerPower();
  void unregisterPower();

  int64_t target_ = 0;
  Callback* callback_;  // not owned
  Timer timer_;
  bool registered_ = false;
};

}  // namespace plat
