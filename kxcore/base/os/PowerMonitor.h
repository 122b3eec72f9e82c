#pragma once

// Detects a resume from suspend, so that wall-clock timers can re-arm: while
// running, a 5000 ms timer compares the wall clock with the monotonic clock,
// and a jump of the wall clock by more than 100 ms means the machine slept.

#include <vector>

namespace os {

class ResumeMonitor;

class PowerMonitor {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // Told after the system resumed from sleep.
    virtual void onResume() {}
    // Never sent by this system.
    virtual void onSuspend() {}
  };

  using CallbackList = std::vector<Callback*>;

  // The process-wide list; callers add and remove their own pointers (not
  // owned). Created empty on first use.
  static CallbackList& callbacks();

  // Starts the resume monitor on the calling thread's timers, replacing a
  // running one.
  static void start(CallbackList& list);
  static void stop();
  static bool isRunning();
};

}  // namespace os
