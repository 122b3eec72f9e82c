#include "plat/svc/AbsoluteTimer.h"

#include <algorithm>

#include "plat/TimerClock.h"

namespace plat {

AbsoluteTimer::Callback::~Callback() = default;

AbsoluteTimer::AbsoluteTimer(Callback* callback) : callback_(callback), timer_(this) {}

AbsoluteTimer::~AbsoluteTimer() {
  unregisterPower();
  timer_.stop();
}

void AbsoluteTimer::start(int64_t systemTime) {
  registerPower();
  target_ = systemTime;
  arm();
}

void AbsoluteTimer::stop() {
  unregisterPower();
  target_ = 0;
  timer_.stop();
}

void AbsoluteTimer::resumed() {
  arm();
}

void AbsoluteTimer::arm() {
  int64_t now = TimerClock::wall();
  if (target_ < now) {
    timer_.start(0);
    return;
  }
  int64_t ms = (target_ - now + 9999) / 10000;
  timer_.start(static_cast<int>(std::clamp<int64_t>(ms, kMinWaitMs, kMaxWaitMs)));
}

bool AbsoluteTimer::handleTimeout(Timer*) {
  if (target_ < TimerClock::wall()) {
    unregisterPower();
    // The callback may delete this timer or start it again.
    callback_->absoluteTimerFired(this);
  } else {
    // Early: the wall clock moved, or the five-minute cap cut the wait.
    arm();
  }
  return false;
}

void AbsoluteTimer::registerPower() {
  if (registered_) return;
  os::PowerMonitor::callbacks().push_back(this);
  registered_ = true;
  if (!os::PowerMonitor::isRunning()) os::PowerMonitor::start(os::PowerMonitor::callbacks());
}

void AbsoluteTimer::unregisterPower() {
  if (!registered_) return;
  os::PowerMonitor::CallbackList& list = os::PowerMonitor::callbacks();
  std::erase(list, static_cast<os::PowerMonitor::Callback*>(this));
  registered_ = false;
  if (list.empty()) os::PowerMonitor::stop();
}

}  // namespace plat
