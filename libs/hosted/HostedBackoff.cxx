#include "hosted/HostedBackoff.h"

#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace hosted {

namespace {
plat::LogSrc vlog("HostedBackoff");
}  // namespace

uint32_t HostedBackoff::next(uint32_t maxSecs) {
  if (resetAt_ != kNoReset && resetAt_ < plat::TimerClock::mono() && current_ != kInitialSecs) {
    current_ = kInitialSecs;
    vlog.debug("[%p] Reset to %ds", static_cast<void*>(this), kInitialSecs);
  }
  resetAt_ = kNoReset;
  // A bound beyond the signed range would compare as negative and give a
  // negative delay: clamp it.
  int32_t bound = maxSecs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(maxSecs);
  int32_t result = current_ < bound ? current_ : bound;
  // Twice the result, saturated: current_ never exceeds twice the bound.
  current_ = result > INT32_MAX / 2 ? INT32_MAX : result * 2;
  vlog.debug("[%p] Returned %ds (max: %ds)", static_cast<void*>(this), result, bound);
  return static_cast<uint32_t>(result);
}

void HostedBackoff::reset() {
  if (current_ == kInitialSecs) return;
  current_ = kInitialSecs;
  resetAt_ = kNoReset;
  vlog.debug("[%p] Reset to %ds", static_cast<void*>(this), kInitialSecs);
}

void HostedBackoff::scheduleReset() {
  if (resetAt_ != kNoReset) return;
  resetAt_ = plat::TimerClock::mono() + kResetDelaySecs * plat::kTimeSecond;
  vlog.debug("[%p] Reset scheduled, will reset backoff in %ds", static_cast<void*>(this),
             kResetDelaySecs);
}

}  // namespace hosted
