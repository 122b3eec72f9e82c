#pragma once

// The retry delay of a client of the hosted services: 5 seconds after a
// failure, doubling with each further one up to the caller's bound. After a
// success the client resets at once, or schedules a reset that falls due
// 60 seconds later unless another delay is asked for first.
//
// Used on its owner's event-loop thread only. Times come from
// plat::TimerClock::mono(), so tests move them without waiting.

#include <stdint.h>

namespace hosted {

class HostedBackoff {
 public:
  static constexpr int32_t kInitialSecs = 5;
  static constexpr int32_t kResetDelaySecs = 60;

  // The delay in seconds before the next attempt, at most maxSecs. Drops a
  // scheduled reset, applying it first when it has fallen due.
  uint32_t next(uint32_t maxSecs);
  // Back to 5 seconds now; keeps a pending schedule when already there.
  void reset();
  // Back to 5 seconds once 60 seconds have passed without a call of next;
  // a second call before then leaves the first due time.
  void scheduleReset();

 private:
  static constexpr int64_t kNoReset = -1;

  int32_t current_ = kInitialSecs;
  int64_t resetAt_ = kNoReset;  // monotonic, 100-ns units
};

}  // namespace hosted
