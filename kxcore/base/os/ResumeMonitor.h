#pragma once

#include <stdint.h>

#include "os/PowerMonitor.h"
#include "plat/Timer.h"

namespace os {

// The timer of the resume monitor; made and owned by PowerMonitor::start.
class ResumeMonitor : private plat::Timer::Callback {
 public:
  static constexpr int kIntervalMs = 5000;
  // Wall-clock gain over the monotonic clock that counts as a sleep (100 ms).
  static constexpr int64_t kResumeThreshold = 1000000;

  // list: not owned; outlives the monitor.
  explicit ResumeMonitor(PowerMonitor::CallbackList* list);
  ~ResumeMonitor() override;

  // One comparison of the clocks, as the timer makes every interval.
  void check();

 private:
  bool handleTimeout(plat::Timer* timer) override;

  PowerMonitor::CallbackList* list_;  // not owned
  plat::Timer timer_;
  int64_t lastOffset_;  // wall minus monotonic, 100-ns units
};

}  // namespace os
