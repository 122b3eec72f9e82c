#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeClock.h"
#include "os/PowerMonitor.h"
#include "os/ResumeMonitor.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "plat/TimerManager.h"
#include "plat/svc/AbsoluteTimer.h"

namespace {

using zeltest::FakeClock;
using zeltest::kMs;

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
