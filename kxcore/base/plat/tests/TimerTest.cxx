#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/PowerMonitor.h"
#include "os/ResumeMonitor.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"
#include "plat/svc/AbsoluteTimer.h"

namespace {

constexpr int64_t kMs = 10000;  // 100-ns units

// Clocks that move only when the test says so.
class FakeClock : public ::testing::Test {
 protected:
  static int64_t mono_;
  static int64_t wall_;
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

int64_t FakeClock::mono_;
int64_t FakeClock::wall_;

// A timer whose callback runs a function of the test.
struct TestTimer : plat::Timer::Callback {
  std::function<bool(plat::Timer*)> onFire;
  plat::Timer timer{this};
  int fired = 0;
  bool handleTimeout(plat::Timer* t) override {
    fired++;
    return onFire ? onFire(t) : false;
  }
};

using TimerTest = FakeClock;

TEST_F(TimerTest, ZeroDelayTimersFireInStartOrderInTheNextRun) {
  plat::TimerManager mgr(true);
  std::string order;
  TestTimer a, b, c;
  a.onFire = [&](plat::Timer*) {
    order += 'A';
    return false;
  };
  b.onFire = [&](plat::Timer*) {
    order += 'B';
    return false;
  };
  c.onFire = [&](plat::Timer*) {
    order += 'C';
    return false;
  };
  a.timer.start(0);
  b.timer.start(0);
  c.timer.start(0);
  EXPECT_EQ(mgr.runDue(), 0);
  EXPECT_EQ(order, "ABC");
  EXPECT_FALSE(a.timer.isRunning());
}

TEST_F(TimerTest, TimersFireInExpiryOrder) {
  plat::TimerManager mgr(true);
  std::string order;
  TestTimer t30, t10, t20;
  t30.onFire = [&](plat::Timer*) {
    order += "30 ";
    return false;
  };
  t10.onFire = [&](plat::Timer*) {
    order += "10 ";
    return false;
  };
  t20.onFire = [&](plat::Timer*) {
    order += "20 ";
    return false;
  };
  t30.timer.start(30);
  t10.timer.start(10);
  t20.timer.start(20);
  EXPECT_EQ(mgr.nextTimeout(), 10);
  advanceMs(25);
  mgr.runDue();
  EXPECT_EQ(order, "10 20 ");
  EXPECT_EQ(mgr.nextTimeout(), 5);
  advanceMs(5);
  mgr.runDue();
  EXPECT_EQ(order, "10 20 30 ");
}

TEST_F(TimerTest, ManyTimersFireByExpiryThenStartOrderAfterStopsAndRestarts) {
  plat::TimerManager mgr(true);
  constexpr int kCount = 60;
  std::vector<std::unique_ptr<TestTimer>> timers;
  std::vector<int> fired;
  for (int i = 0; i < kCount; i++) {
    timers.push_back(std::make_unique<TestTimer>());
    timers[i]->onFire = [&fired, i](plat::Timer*) {
      fired.push_back(i);
      return false;
    };
  }
  // Delays 0..2 ms in a scrambled order; every fifth timer is stopped and
  // every seventh restarted, which moves it behind the others of its delay.
  for (int i = 0; i < kCount; i++)
    timers[i]->timer.start((i * 7) % 3);
  for (int i = 0; i < kCount; i += 5)
    timers[i]->timer.stop();
  for (int i = 3; i < kCount; i += 7)
    timers[i]->timer.start((i * 7) % 3);
  std::vector<std::pair<int, int>> expected;  // (delay, start rank)
  for (int i = 0; i < kCount; i++) {
    if (i % 5 == 0 && (i < 3 || (i - 3) % 7 != 0)) continue;
    int rank = (i >= 3 && (i - 3) % 7 == 0) ? kCount + i : i;
    expected.push_back({(i * 7) % 3, rank});
  }
  std::sort(expected.begin(), expected.end());
  advanceMs(2);
  mgr.runDue();
  ASSERT_EQ(fired.size(), expected.size());
  for (size_t k = 0; k < fired.size(); k++) {
    int rank = expected[k].second;
    EXPECT_EQ(fired[k], rank >= kCount ? rank - kCount : rank) << k;
  }
}

struct LateCase {
  int lateMs;
  int64_t nextInMs;  // after the run, from the moment it ran
};

const LateCase kLateCases[] = {
    {0, 100},
    {30, 70},  // old expiry + interval
    {99, 1},
    {250, 100},  // missed periods are skipped: now + interval
};

TEST_F(TimerTest, RepeatingTimerCatchesUpWithoutBursts) {
  for (const LateCase& c : kLateCases) {
    SCOPED_TRACE(c.lateMs);
    plat::TimerManager mgr(true);
    TestTimer t;
    t.onFire = [](plat::Timer*) { return true; };
    t.timer.start(100);
    advanceMs(100 + c.lateMs);
    EXPECT_EQ(mgr.runDue(), 0);
    EXPECT_TRUE(t.timer.isRunning());
    EXPECT_EQ(t.timer.timeLeft(), c.nextInMs * kMs);
  }
}

TEST_F(TimerTest, StoppingATimerDueInTheSameRunPreventsIt) {
  plat::TimerManager mgr(true);
  TestTimer first, second;
  first.onFire = [&](plat::Timer*) {
    second.timer.stop();
    return false;
  };
  first.timer.start(0);
  second.timer.start(0);
  mgr.runDue();
  EXPECT_EQ(first.fired, 1);
  EXPECT_EQ(second.fired, 0);
  EXPECT_FALSE(second.timer.isRunning());
}

TEST_F(TimerTest, TimerStartedByACallbackFiresInTheFollowingRun) {
  plat::TimerManager mgr(true);
  TestTimer first, later;
  first.onFire = [&](plat::Timer*) {
    later.timer.start(0);
    return false;
  };
  first.timer.start(0);
  mgr.runDue();
  EXPECT_EQ(later.fired, 0);
  EXPECT_TRUE(later.timer.isRunning());
  mgr.runDue();
  EXPECT_EQ(later.fired, 1);
}

TEST_F(TimerTest, OwnRestartInTheCallbackWinsOverReturningTrue) {
  plat::TimerManager mgr(true);
  TestTimer t;
  t.onFire = [](plat::Timer* timer) {
    timer->start(500);
    return true;
  };
  t.timer.start(10);
  advanceMs(10);
  mgr.runDue();
  EXPECT_EQ(t.timer.timeLeft(), 500 * kMs);
  EXPECT_EQ(t.timer.getInterval(), 500);
}

TEST_F(TimerTest, RunDueAndNextTimeoutRoundUp) {
  plat::TimerManager mgr(true);
  EXPECT_EQ(mgr.runDue(), -1);
  EXPECT_EQ(mgr.nextTimeout(), -1);
  TestTimer t;
  t.timer.start(3);
  FakeClock::mono_ += kMs / 2;  // due in 2.5 ms
  EXPECT_EQ(mgr.runDue(), 3);
  EXPECT_EQ(mgr.nextTimeout(), 3);
  EXPECT_EQ(t.fired, 0);
  advanceMs(5);
  EXPECT_EQ(mgr.nextTimeout(), 0);  // overdue
}

TEST_F(TimerTest, FailingCallbackLeavesTheOtherDueTimersRunning) {
  plat::TimerManager mgr(true);
  TestTimer bad, good;
  bad.onFire = [](plat::Timer*) -> bool { throw plat::Exception("timer failed"); };
  bad.timer.start(0);
  good.timer.start(0);
  EXPECT_THROW(mgr.runDue(), plat::Exception);
  EXPECT_EQ(good.fired, 0);
  EXPECT_TRUE(good.timer.isRunning());
  mgr.runDue();
  EXPECT_EQ(good.fired, 1);
}

TEST_F(TimerTest, DestroyingTheManagerStopsItsTimers) {
  TestTimer t;
  {
    plat::TimerManager mgr(true);
    t.timer.start(10);
  }
  EXPECT_FALSE(t.timer.isRunning());
}

TEST_F(TimerTest, NestedManagerServesAloneAndRestoresTheOuterOne) {
  plat::TimerManager outer(true);
  TestTimer o, n;
  o.timer.start(0);
  {
    plat::TimerManager nested(true);
    EXPECT_EQ(&plat::TimerManager::instance(), &nested);
    n.timer.start(0);
    nested.runDue();
    EXPECT_EQ(o.fired, 0);
    EXPECT_EQ(n.fired, 1);
  }
  EXPECT_EQ(&plat::TimerManager::instance(), &outer);
  outer.runDue();
  EXPECT_EQ(o.fired, 1);
}

TEST(TimerManagerDeathTest, SecondManagerMustBeNested) {
  EXPECT_DEATH(
      {
        plat::TimerManager a(true);
        plat::TimerManager b(false);
      },
      "Assertion 'nested \\|\\| !thrInst' failed");
}

TEST(TimerManagerDeathTest, StartingWithoutManagerStops) {
  EXPECT_DEATH(
      {
        TestTimer t;
        t.timer.start(1);
      },
      "Assertion 'thrInst' failed");
}

// Absolute timers.

struct AbsFired : plat::AbsoluteTimer::Callback {
  int fired = 0;
  void absoluteTimerFired(plat::AbsoluteTimer*) override { fired++; }
};

struct ArmCase {
  const char* name;
  int64_t aheadUnits;
  int waitMs;
};

const ArmCase kArmCases[] = {
    {"10 hours ahead", 10LL * 3600 * 1000 * kMs, 300000},
    {"2 ms ahead", 2 * kMs, 5},
    {"1.5 s ahead", 1500 * kMs, 1500},
    {"in the past", -1, 0},
};

using AbsoluteTimerTest = FakeClock;

TEST_F(AbsoluteTimerTest, EmbeddedTimerWaitIsCappedBetween5MsAnd5Minutes) {
  for (const ArmCase& c : kArmCases) {
    SCOPED_TRACE(c.name);
    plat::TimerManager mgr(true);
    AbsFired cb;
    plat::AbsoluteTimer at(&cb);
    at.start(wall_ + c.aheadUnits);
    EXPECT_TRUE(at.isArmed());
    EXPECT_EQ(at.getWaitMs(), c.waitMs);
    EXPECT_TRUE(os::PowerMonitor::isRunning());
  }
  EXPECT_FALSE(os::PowerMonitor::isRunning());
  EXPECT_TRUE(os::PowerMonitor::callbacks().empty());
}

TEST_F(AbsoluteTimerTest, PastTargetFiresInTheNextRunAndUnregisters) {
  plat::TimerManager mgr(true);
  AbsFired cb;
  plat::AbsoluteTimer at(&cb);
  at.start(wall_ - 1);
  mgr.runDue();
  EXPECT_EQ(cb.fired, 1);
  EXPECT_FALSE(at.isArmed());
  EXPECT_EQ(at.getTarget(), wall_ - 1);
  EXPECT_TRUE(os::PowerMonitor::callbacks().empty());
  EXPECT_FALSE(os::PowerMonitor::isRunning());
}

TEST_F(AbsoluteTimerTest, WallClockStepPastTheTargetIsNoticedWithinFiveMinutes) {
  plat::TimerManager mgr(true);
  AbsFired cb;
  plat::AbsoluteTimer at(&cb);
  at.start(wall_ + 10LL * 3600 * 1000 * kMs);
  // Without the resume monitor, which would take the step for a sleep.
  os::PowerMonitor::stop();
  wall_ += 11LL * 3600 * 1000 * kMs;  // the clock is set forward
  advanceMs(299999);
  mgr.runDue();
  EXPECT_EQ(cb.fired, 0);
  advanceMs(1);
  mgr.runDue();
  EXPECT_EQ(cb.fired, 1);
}

TEST_F(AbsoluteTimerTest, WallClockStepBackRearmsInsteadOfFiring) {
  plat::TimerManager mgr(true);
  AbsFired cb;
  plat::AbsoluteTimer at(&cb);
  at.start(wall_ + 1000 * kMs);
  wall_ -= 3600LL * 1000 * kMs;  // an hour back
  advanceMs(1000);
  mgr.runDue();
  EXPECT_EQ(cb.fired, 0);
  EXPECT_TRUE(at.isArmed());
  EXPECT_EQ(at.getWaitMs(), 300000);
}

TEST_F(AbsoluteTimerTest, ResumeFromSleepFiresAtOnce) {
  plat::TimerManager mgr(true);
  AbsFired cb;
  plat::AbsoluteTimer at(&cb);
  at.start(wall_ + 60LL * 1000 * kMs);
  // Asleep for an hour: the wall clock runs on, the monotonic clock stands.
  wall_ += 3600LL * 1000 * kMs;
  advanceMs(os::ResumeMonitor::kIntervalMs);
  mgr.runDue();  // the resume monitor's check: re-arms with 0 ms
  mgr.runDue();
  EXPECT_EQ(cb.fired, 1);
}

TEST_F(AbsoluteTimerTest, StopUnregistersAndClearsTheTarget) {
  plat::TimerManager mgr(true);
  AbsFired cb;
  plat::AbsoluteTimer a(&cb), b(&cb);
  a.start(wall_ + 1000 * kMs);
  b.start(wall_ + 2000 * kMs);
  EXPECT_EQ(os::PowerMonitor::callbacks().size(), 2u);
  a.stop();
  EXPECT_EQ(a.getTarget(), 0);
  EXPECT_TRUE(os::PowerMonitor::isRunning());
  b.stop();
  EXPECT_FALSE(os::PowerMonitor::isRunning());
}

struct Resumes : os::PowerMonitor::Callback {
  int resumed = 0;
  void onResume() override { resumed++; }
};

struct ResumeCase {
  const char* name;
  int64_t wallJumpMs;
  int resumed;
};

const ResumeCase kResumeCases[] = {
    {"clock forward 50 ms", 50, 0},
    {"clock forward 100 ms", 100, 0},
    {"suspended 10 s", 10000, 1},
    {"clock back 10 s", -10000, 0},
};

TEST_F(AbsoluteTimerTest, ResumeMonitorReportsOnlyJumpsAbove100Ms) {
  for (const ResumeCase& c : kResumeCases) {
    SCOPED_TRACE(c.name);
    plat::TimerManager mgr(true);
    Resumes cb;
    os::PowerMonitor::CallbackList list{&cb};
    os::PowerMonitor::start(list);
    wall_ += c.wallJumpMs * kMs;
    advanceMs(os::ResumeMonitor::kIntervalMs);
    mgr.runDue();
    EXPECT_EQ(cb.resumed, c.resumed);
    // The reference moved: the next check reports nothing.
    advanceMs(os::ResumeMonitor::kIntervalMs);
    mgr.runDue();
    EXPECT_EQ(cb.resumed, c.resumed);
    os::PowerMonitor::stop();
  }
}

}  // namespace
