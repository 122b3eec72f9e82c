/*
 * Starting or stopping a timer takes it out of its manager first and bumps changes_, which lets
 * TimerManager::runDue() see that a callback touched its own timer and drop the repeat.
 */
#include "plat/Timer.h"

#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace plat {

Timer::Callback::~Callback() = default;

Timer::Timer(Callback* callback) : callback_(callback) {}

Timer::~Timer() {
  stop();
}

void Timer::start(int ms) {
  changes_++;
  if (manager_) manager_->remove(this);
  TimerManager::instance().add(this, ms);
}

void Timer::startAt(int64_t expiry) {
  changes_++;
  if (manager_) manager_->remove(this);
  TimerManager::instance().addAt(this, expiry);
}

void Timer::stop() {
  changes_++;
  if (manager_) manager_->remove(this);
}

int64_t Timer::timeLeft() const {
  return expiry_ - TimerClock::mono();
}

}  // namespace plat
