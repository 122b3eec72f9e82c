#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "plat/TimerClock.h"

namespace zeltest {

constexpr int64_t kMs = 10000;  // 100-ns units

// Clocks that move only when the test says so.
class FakeClock : public ::testing::Test {
 protected:
  inline static int64_t mono_ = 0;
  inline static int64_t wall_ = 0;
  static int64_t mono() { return mono_; }
  static int64_t wall() { return wall_; }

  void SetUp() override {
    mono_ = 1000 * kMs;
    wall_ = 133000000000000000LL;  // some day in 2022
    plat::TimerClock::setMono(&FakeClock::mono);
    plat::TimerClock::setWall(&FakeClock::wall);
  }
  void TearDown() override {
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }
  // Both clocks run on, as they do while the machine is awake.
  void advanceMs(int64_t ms) {
    mono_ += ms * kMs;
    wall_ += ms * kMs;
  }
};

// The same for a scope, where the test has a fixture of its own: both
// clocks stop where they stand and move only by advanceMs.
class ScopedFakeClock {
 public:
  ScopedFakeClock() {
    mono_ = plat::TimerClock::mono();
    wall_ = plat::TimerClock::wall();
    plat::TimerClock::setMono(&ScopedFakeClock::mono);
    plat::TimerClock::setWall(&ScopedFakeClock::wall);
  }
  ~ScopedFakeClock() {
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
  }
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void advanceMs(int64_t ms) {
    mono_ += ms * kMs;
    wall_ += ms * kMs;
  }

 private:
  inline static int64_t mono_ = 0;
  inline static int64_t wall_ = 0;
  static int64_t mono() { return mono_; }
  static int64_t wall() { return wall_; }
};

}  // namespace zeltest
