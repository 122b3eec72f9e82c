/*
 * Holds the two replaceable clock functions; null puts monoTime or timeNow back, so readers need
 * no check.
 */
#include "plat/TimerClock.h"

#include "plat/Time.h"

namespace plat {

std::atomic<TimerClock::Fn> TimerClock::monoFn_{&monoTime};
std::atomic<TimerClock::Fn> TimerClock::wallFn_{&timeNow};

void TimerClock::setMono(Fn fn) {
  monoFn_.store(fn ? fn : &monoTime);
}

void TimerClock::setWall(Fn fn) {
  wallFn_.store(fn ? fn : &timeNow);
}

}  // namespace plat
