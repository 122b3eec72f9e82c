/*
 * Tests plat::Timer and plat::TimerManager, for the most part on a hand-moved clock, so that
 * expiries are exact numbers and nothing sleeps. A test creates a manager, starts timers, moves
 * the clock and calls runDue, which calls handleTimeout on what is due; it then checks the firing
 * order, the reported wait and the timers' state. Timers are not handed a manager: they join the
 * current one of the thread, so one must exist before start. A callback's return value says
 * whether its timer goes on repeating.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace {

using zeltest::FakeClock;
using zeltest::kMs;

// A timer whose callback runs a function of the test.
struct TestTimer : plat::Timer::Callback {
  // Left empty, the timer fires once, since handleTimeout then returns false.
  std::function<bool(plat::Timer*)> onFire;
  // Declared after onFire, so it is destroyed before the function its callback would run.
  plat::Timer timer{this};
  int fired = 0;
  bool handleTimeout(plat::Timer* t) override {
    // Counted before onFire runs, so a callback that throws is counted too.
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
  // 0 although no timer is left: a run that fired something reports no wait, while -1 is the
  // answer of a manager with no timers.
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
  // At 25 ms the timers of 10 and 20 are due and the one of 30 has 5 ms left.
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
    // Held by pointer because each timer keeps the address of its TestTimer, which must not move
    // when the vector grows.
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
  // Timers 10 and 45 were stopped just above and come back here; the other seven are restarted
  // while running. 60 timers less 12 stopped plus these 2 leave 50 to fire.
  for (int i = 3; i < kCount; i += 7)
    timers[i]->timer.start((i * 7) % 3);
  std::vector<std::pair<int, int>> expected;  // (delay, start rank)
  for (int i = 0; i < kCount; i++) {
    if (i % 5 == 0 && (i < 3 || (i - 3) % 7 != 0)) continue;
    // Adding kCount puts a restarted timer behind all first starts of its delay, and keeps
    // restarts in their own order. Timer 10 has delay 70 % 3 = 1 and rank 70, so it sorts as (1,
    // 70), after (1, 58).
    int rank = (i >= 3 && (i - 3) % 7 == 0) ? kCount + i : i;
    expected.push_back({(i * 7) % 3, rank});
  }
  std::sort(expected.begin(), expected.end());
  advanceMs(2);
  mgr.runDue();
  // Must stop the test on a mismatch, as the loop below indexes both vectors by the same k.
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

// For a 100 ms timer: run 30 ms late, at 130, the next expiry is 200, so 70 are left. Run 250 ms
// late, at 350, the expiry at 200 has already passed, so the next is 350 + 100.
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
    // timeLeft counts in clock units of 100 ns, hence the factor kMs.
    EXPECT_EQ(t.timer.timeLeft(), c.nextInMs * kMs);
  }
}

TEST_F(TimerTest, StoppingATimerDueInTheSameRunPreventsIt) {
  plat::TimerManager mgr(true);
  TestTimer first, second;
  first.onFire = [&](plat::Timer*) {
    // Both timers are already due when the run begins, so the run has to notice a stop made
    // between two of its callbacks.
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

// A callback that destroys timers due in the same run, its own included,
// whatever it returns: the run calls none of them and touches none of them
// again (ASan sees any use of the freed ones), and the others fire in order.
TEST_F(TimerTest, CallbackDestroyingDueTimersLeavesTheRestOfTheRun) {
  // The callback lives outside the timers it destroys.
  struct Named : plat::Timer::Callback {
    std::function<bool(char)>* onFire;
    char name;
    plat::Timer timer{this};
    Named(std::function<bool(char)>* f, char n) : onFire(f), name(n) {}
    // The callback may destroy this object, so no member may be read after the call; name is
    // passed by value for the same reason.
    bool handleTimeout(plat::Timer*) override { return (*onFire)(name); }
  };
  struct Case {
    const char* name;
    const char* destroys;  // of "abc", by a's callback
    bool returns;
    const char* fired;
  };
  const Case cases[] = {
      {"itself, asking for a restart", "a", true, "a b c "},
      {"itself, no restart", "a", false, "a b c "},
      {"the next due timer", "b", false, "a c "},
      {"the next due timer, asking for a restart", "b", true, "a c "},
      {"itself and the last, as an owner of both", "ac", true, "a b "},
      {"every one", "abc", true, "a "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::TimerManager mgr(true);
    std::string fired;
    std::unique_ptr<Named> timers[3];
    std::function<bool(char)> onFire = [&](char name) {
      fired += std::string(1, name) + " ";
      if (name != 'a') return false;
      for (const char* d = c.destroys; *d; d++)
        timers[*d - 'a'].reset();
      // Read from the case, not from the timer, which may be gone by now.
      return c.returns;
    };
    for (int i = 0; i < 3; i++) {
      timers[i] = std::make_unique<Named>(&onFire, char('a' + i));
      timers[i]->timer.start(0);
    }
    EXPECT_EQ(mgr.runDue(), 0);
    EXPECT_EQ(fired, c.fired);
    // What is left runs on normally; what went is in no queue.
    if (timers[0]) {
      EXPECT_EQ(timers[0]->timer.isRunning(), c.returns);
    }
    fired.clear();
    advanceMs(1);
    mgr.runDue();
    // Only the fourth case both keeps timer a and asks for a repeat. Its interval is 0, yet it
    // fires once per run, not over and over within one.
    EXPECT_EQ(fired, timers[0] && c.returns ? "a " : "");
  }
}

TEST_F(TimerTest, TimerStartedByACallbackFiresInTheFollowingRun) {
  plat::TimerManager mgr(true);
  TestTimer first, later;
  first.onFire = [&](plat::Timer*) {
    // Due at once, but left for the next run; otherwise callbacks that start zero-delay timers
    // could keep runDue from returning.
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
    // Sets a new expiry and interval; the true returned afterwards must not put the timer back on
    // its old 10 ms.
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
  // Rounding 2.5 down to 2 would wake a waiting caller before the timer is due, with nothing to
  // fire.
  FakeClock::mono_ += kMs / 2;  // due in 2.5 ms
  EXPECT_EQ(mgr.runDue(), 3);
  EXPECT_EQ(mgr.nextTimeout(), 3);
  EXPECT_EQ(t.fired, 0);
  advanceMs(5);
  // The timer is 2.5 ms late; the wait stops at 0, so it can't be mistaken for the -1 of no
  // timers.
  EXPECT_EQ(mgr.nextTimeout(), 0);  // overdue
}

// A timer started at a time fires at that time to the unit, where start
// waits whole milliseconds; one at a time gone by fires at the next run,
// and a repeat waits what the first had left, rounded up.
TEST_F(TimerTest, ATimerStartedAtATimeFiresThenToTheUnit) {
  plat::TimerManager mgr(true);
  EXPECT_EQ(mgr.unitsUntilNext(), -1);
  TestTimer t;
  // 1.25 ms, or 12500 units: unitsUntilNext gives this exactly, while nextTimeout rounds it up to
  // 2 ms.
  const int64_t at = mono_ + kMs + kMs / 4;
  t.timer.startAt(at);
  EXPECT_EQ(mgr.unitsUntilNext(), kMs + kMs / 4);
  EXPECT_EQ(mgr.nextTimeout(), 2);
  mono_ = at - 1;
  EXPECT_EQ(mgr.unitsUntilNext(), 1);
  mgr.runDue();
  EXPECT_EQ(t.fired, 0);
  mono_ = at;
  EXPECT_EQ(mgr.unitsUntilNext(), 0);
  EXPECT_EQ(mgr.runDue(), 0);
  EXPECT_EQ(t.fired, 1);

  t.onFire = [](plat::Timer*) { return true; };
  t.timer.startAt(mono_ - kMs);
  EXPECT_EQ(mgr.unitsUntilNext(), 0);
  EXPECT_EQ(mgr.runDue(), 0);
  EXPECT_EQ(t.fired, 2);
  // Replaces the repeat that the previous run left pending. Half a millisecond remains, so the
  // interval becomes 1; rounded down it would be 0, due again in every run.
  t.timer.startAt(mono_ + kMs / 2);
  advanceMs(1);
  EXPECT_EQ(mgr.runDue(), 0);
  EXPECT_EQ(t.fired, 3);
  EXPECT_EQ(t.timer.getInterval(), 1);
  EXPECT_TRUE(t.timer.isRunning());
}

TEST_F(TimerTest, FailingCallbackLeavesTheOtherDueTimersRunning) {
  plat::TimerManager mgr(true);
  TestTimer bad, good;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // doesn't fit onFire.
  bad.onFire = [](plat::Timer*) -> bool { throw plat::Exception("timer failed"); };
  bad.timer.start(0);
  good.timer.start(0);
  // The exception leaves runDue at once, so the second timer isn't reached but stays queued for
  // the next run.
  EXPECT_THROW(mgr.runDue(), plat::Exception);
  EXPECT_EQ(good.fired, 0);
  EXPECT_TRUE(good.timer.isRunning());
  mgr.runDue();
  EXPECT_EQ(good.fired, 1);
}

TEST_F(TimerTest, DestroyingTheManagerStopsItsTimers) {
  // Declared outside the block so that it outlives the manager it was started on.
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
    // The outer timer is due as well, but stays with the manager it was started on.
    EXPECT_EQ(o.fired, 0);
    EXPECT_EQ(n.fired, 1);
  }
  EXPECT_EQ(&plat::TimerManager::instance(), &outer);
  outer.runDue();
  EXPECT_EQ(o.fired, 1);
}

TEST(TimerManagerDeathTest, SecondManagerMustBeNested) {
  // The statement runs in a child process, so no manager is left behind here. The pattern is a
  // regular expression, hence the escaped bars.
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

}  // namespace
