// The per-connection bound on repeated log lines, notifications and audit
// events, on the injectable clock and a real loop's timers.

#include <gtest/gtest.h>

#include <string>

#include "FakeClock.h"
#include "LogCapture.h"
#include "io/FdSelectManager.h"
#include "plat/LogSrc.h"
#include "score/ConnRateLimit.h"

namespace {

plat::LogSrc testLog("ConnRateLimitTest");

using score::ConnRateLimit;

struct ConnRateLimitTest : zeltest::FakeClock {
  // Passes of the loop after the clock moved on by ms.
  void after(int ms) {
    advanceMs(ms);
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
  }
  io::FdSelectManager loop{true};
  int a = 0, b = 0;  // two connections' addresses
};

// A connection has its burst at once and one more each period; another
// connection's budget is its own.
TEST_F(ConnRateLimitTest, EachConnectionHasItsBurstThenOneAPeriod) {
  ConnRateLimit limit(testLog, 10, "things");
  for (int i = 0; i < ConnRateLimit::kBurst; i++)
    EXPECT_TRUE(limit.admit(&a, "a")) << i;
  EXPECT_FALSE(limit.admit(&a, "a"));
  EXPECT_TRUE(limit.admit(&b, "b"));
  advanceMs(ConnRateLimit::kRefillMs / 2);
  EXPECT_FALSE(limit.admit(&a, "a"));
  advanceMs(ConnRateLimit::kRefillMs / 2);
  EXPECT_TRUE(limit.admit(&a, "a"));
  EXPECT_FALSE(limit.admit(&a, "a"));
  // A long quiet refills no more than the burst.
  advanceMs(100 * ConnRateLimit::kRefillMs);
  for (int i = 0; i < ConnRateLimit::kBurst; i++)
    EXPECT_TRUE(limit.admit(&a, "a")) << i;
  EXPECT_FALSE(limit.admit(&a, "a"));
}

// What was dropped goes out as one line per connection and period, named
// as when its dropping began; the owner hears that the period ended; a
// connection forgotten reports at once.
TEST_F(ConnRateLimitTest, DropsAreCountedInOneLinePerPeriod) {
  plattest::LogCapture log({"ConnRateLimitTest"});
  int periods = 0;
  ConnRateLimit limit(testLog, 10, "things", [&] { periods++; });
  for (int i = 0; i < ConnRateLimit::kBurst + 5; i++)
    limit.admit(&a, "a");
  for (int i = 0; i < ConnRateLimit::kBurst + 2; i++)
    limit.admit(&b, "b");
  EXPECT_EQ(limit.pendingDrops(), 7u);
  EXPECT_TRUE(log.lines.empty()) << log.all();
  after(ConnRateLimit::kRefillMs);
  EXPECT_TRUE(log.has("ConnRateLimitTest: 5 more things from a not logged")) << log.all();
  EXPECT_TRUE(log.has("ConnRateLimitTest: 2 more things from b not logged")) << log.all();
  EXPECT_EQ(log.lines.size(), 2u) << log.all();
  EXPECT_EQ(periods, 1);
  EXPECT_EQ(limit.pendingDrops(), 0u);
  // Nothing dropped since: no line.
  after(ConnRateLimit::kRefillMs);
  EXPECT_EQ(log.lines.size(), 2u) << log.all();
  limit.admit(&a, "a");
  limit.admit(&a, "a");
  limit.admit(&a, "a2");
  limit.forget(&a);
  EXPECT_TRUE(log.has("ConnRateLimitTest: 1 more things from a2 not logged")) << log.all();
  EXPECT_EQ(log.lines.size(), 3u) << log.all();
}

}  // namespace
