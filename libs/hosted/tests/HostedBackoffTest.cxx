// Retry delays: doubling up to the bound, resets now and after 60 seconds,
// on a clock the tests move.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "hosted/HostedBackoff.h"

namespace hosted {
namespace {

class HostedBackoffTest : public zeltest::FakeClock {};

TEST_F(HostedBackoffTest, DelaysDoubleUpToTheBound) {
  struct Case {
    const char* name;
    std::vector<uint32_t> bounds;
    std::vector<uint32_t> delays;
  };
  const Case cases[] = {
      {"bound 300", {300, 300, 300, 300, 300, 300, 300, 300}, {5, 10, 20, 40, 80, 160, 300, 300}},
      // Twice the capped result: a low bound keeps the next delay low.
      {"bound 3 then 300", {3, 300, 300}, {3, 6, 12}},
      {"bound 28800", {28800, 28800, 28800}, {5, 10, 20}},
      // Beyond the signed range the bound counts as the largest signed one.
      {"bound above 2^31", {0x80000000u, 0xFFFFFFFFu}, {5, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedBackoff b;
    std::vector<uint32_t> got;
    for (uint32_t bound : c.bounds)
      got.push_back(b.next(bound));
    EXPECT_EQ(got, c.delays);
  }
}

TEST_F(HostedBackoffTest, DoublingSaturatesAtTheLargestDelay) {
  HostedBackoff b;
  uint32_t last = 0;
  for (int i = 0; i < 40; ++i) {
    last = b.next(0xFFFFFFFFu);
    ASSERT_LE(last, static_cast<uint32_t>(INT32_MAX)) << "call " << i;
  }
  EXPECT_EQ(last, static_cast<uint32_t>(INT32_MAX));
  EXPECT_EQ(b.next(300), 300u);
}

TEST_F(HostedBackoffTest, ScheduledResetFallsDueAfterSixtySeconds) {
  struct Case {
    const char* name;
    int64_t waitMs;     // after scheduleReset
    uint32_t expected;  // the delay after 5, 10, 20
    bool logsReset;
  };
  const Case cases[] = {
      {"within 60 s", 30000, 40, false},
      {"exactly 60 s", 60000, 40, false},
      {"after 60 s", 60001, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedBackoff b;
    for (int i = 0; i < 3; ++i)
      b.next(300);
    b.scheduleReset();
    advanceMs(c.waitMs);
    plattest::LogCapture log({"HostedBackoff"});
    EXPECT_EQ(b.next(300), c.expected);
    ASSERT_FALSE(log.texts.empty());
    if (c.logsReset) {
      ASSERT_EQ(log.texts.size(), 2u) << log.all();
      EXPECT_NE(log.texts[0].find("] Reset to 5s"), std::string::npos) << log.all();
      EXPECT_NE(log.texts[1].find("] Returned 5s (max: 300s)"), std::string::npos) << log.all();
    } else {
      EXPECT_EQ(log.texts.size(), 1u) << log.all();
    }
    // next drops the schedule whether or not it was due: no reset later.
    advanceMs(120000);
    EXPECT_EQ(b.next(300), c.expected * 2);
  }
}

TEST_F(HostedBackoffTest, SecondScheduleKeepsTheFirstDueTime) {
  HostedBackoff b;
  b.next(300);
  b.next(300);
  b.scheduleReset();
  advanceMs(40000);
  b.scheduleReset();
  advanceMs(30000);  // 70 s after the first, 30 s after the second
  EXPECT_EQ(b.next(300), 5u);
}

TEST_F(HostedBackoffTest, ResetNow) {
  {
    SCOPED_TRACE("grown");
    HostedBackoff b;
    b.next(300);
    b.next(300);
    b.scheduleReset();
    b.reset();
    EXPECT_EQ(b.next(300), 5u);
    // The reset cleared the schedule: nothing to fall due later.
    advanceMs(120000);
    EXPECT_EQ(b.next(300), 10u);
  }
  {
    SCOPED_TRACE("already at 5 keeps a pending schedule");
    HostedBackoff b;
    b.scheduleReset();
    plattest::LogCapture log({"HostedBackoff"});
    b.reset();
    // Still pending: a second schedule is no new one.
    b.scheduleReset();
    EXPECT_TRUE(log.texts.empty()) << log.all();
  }
}

}  // namespace
}  // namespace hosted
