#include "io/Blacklist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace {

constexpr int64_t kSecond = 10000000;

plat::LogSrc testLog("BlacklistTest");

// A clock the test moves by hand, and the lines of the blacklist's source.
class BlacklistTest : public ::testing::Test {
 protected:
  static int64_t now() { return now_; }
  void SetUp() override {
    now_ = 1000 * kSecond;
    plat::TimerClock::setMono(&BlacklistTest::now);
    testLog.setDestLevel(&dest_, 1000);
  }
  void TearDown() override {
    testLog.setDestLevel(&dest_, -1);
    plat::TimerClock::setMono(nullptr);
    io::Blacklist::thresholdParameter().unset(10, true);
    io::Blacklist::timeoutParameter().unset(10, true);
  }
  void advance(int64_t seconds) { now_ += seconds * kSecond; }
  std::vector<std::string> takeLines() {
    std::vector<std::string> out = dest_.texts();
    dest_.lines.clear();
    return out;
  }
  // Runs one attempt that fails authentication; false when refused.
  bool failOnce(io::Blacklist& bl, const char* host) {
    if (bl.checkAttempt(host)) return false;
    bl.attemptFailed(host);
    return true;
  }

  static inline int64_t now_ = 0;
  CaptureDest dest_;
  io::Blacklist bl_{testLog};
};

// Attempts in progress take the slots below the threshold and never block
// the host: one beyond them waits until an earlier one ends, and each
// failure leaves one slot fewer.
TEST_F(BlacklistTest, AttemptsInProgressWaitForSlotsAndNeverBlock) {
  const char* h = "192.0.2.7";
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(bl_.checkAttempt(h)) << i;
  EXPECT_FALSE(bl_.isBlacklisted(h));
  EXPECT_FALSE(bl_.refuses(h));
  EXPECT_TRUE(bl_.checkAttempt(h));  // a sixth waits
  EXPECT_EQ(takeLines(), std::vector<std::string>{"attempt from 192.0.2.7 waits: 5 in progress"});
  bl_.attemptEnded(h);
  EXPECT_FALSE(bl_.checkAttempt(h));  // and runs once one has ended
  // Two fail: three slots are left, all taken.
  bl_.attemptFailed(h);
  bl_.attemptFailed(h);
  EXPECT_TRUE(bl_.checkAttempt(h));
  EXPECT_FALSE(bl_.refuses(h));
  // The rest fail: the fifth failure blocks the host for the first period.
  for (int i = 0; i < 3; ++i)
    bl_.attemptFailed(h);
  takeLines();
  EXPECT_TRUE(bl_.isBlacklisted(h));
  EXPECT_TRUE(bl_.refuses(h));
  EXPECT_EQ(bl_.blockRemaining(h), 10);
  advance(9);
  EXPECT_EQ(bl_.blockRemaining(h), 1);
  EXPECT_TRUE(bl_.checkAttempt(h));
  advance(1);
  EXPECT_EQ(bl_.blockRemaining(h), 0);
  // After the block, one attempt at a time.
  EXPECT_FALSE(bl_.checkAttempt(h));
  EXPECT_TRUE(bl_.checkAttempt(h));
  bl_.attemptEnded(h);
  EXPECT_EQ(bl_.blockRemaining("10.9.9.9"), 0);
}

// Each row: seconds to wait, then whether the attempt is refused and the
// lines it logs.
struct Step {
  int64_t wait;
  bool refused;
  std::vector<std::string> lines;
};

TEST_F(BlacklistTest, FailuresRefuseForGrowingPeriods) {
  const char* h = "10.0.0.9";
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(failOnce(bl_, h));
  ASSERT_FALSE(bl_.checkAttempt(h));  // the fifth attempt starts the block
  bl_.attemptFailed(h);
  takeLines();
  const Step steps[] = {
      {1, true, {"rejecting blacklisted connection: 10.0.0.9"}},
      {2, true, {"10.0.0.9 still blacklisted: 7s remaining"}},
      {7,
       false,
       {"blacklist timeout expired for 10.0.0.9",
        "increasing blacklist timeout for 10.0.0.9 to 20s"}},
      {19, true, {"rejecting blacklisted connection: 10.0.0.9"}},
      {1,
       false,
       {"blacklist timeout expired for 10.0.0.9",
        "increasing blacklist timeout for 10.0.0.9 to 40s"}},
      {39, true, {"rejecting blacklisted connection: 10.0.0.9"}},
      {1,
       false,
       {"blacklist timeout expired for 10.0.0.9",
        "increasing blacklist timeout for 10.0.0.9 to 80s"}},
  };
  int row = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(row++);
    advance(s.wait);
    bool refused = bl_.checkAttempt(h);
    EXPECT_EQ(refused, s.refused);
    if (!refused) bl_.attemptFailed(h);
    EXPECT_EQ(takeLines(), s.lines);
  }
}

TEST_F(BlacklistTest, SuccessClearsFailuresAndBlock) {
  const char* h = "10.0.0.1";
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(failOnce(bl_, h));
  ASSERT_TRUE(bl_.isBlacklisted(h));
  advance(10);
  ASSERT_FALSE(bl_.checkAttempt(h));  // let in
  takeLines();
  bl_.clear(h);  // authenticated; one attempt still in progress
  EXPECT_EQ(takeLines(), std::vector<std::string>{"cleared from blacklist: 10.0.0.1"});
  ASSERT_NE(bl_.find(h), nullptr);
  EXPECT_EQ(bl_.find(h)->failures, 0);
  EXPECT_EQ(bl_.find(h)->blockedUntil, 0);
  EXPECT_EQ(bl_.find(h)->timeout, 10 * kSecond);  // the doubling starts again
  EXPECT_FALSE(bl_.isBlacklisted(h));
  bl_.attemptEnded(h);
  EXPECT_EQ(bl_.find(h), nullptr);  // and is forgotten with the entry
  EXPECT_FALSE(bl_.checkAttempt(h));
  EXPECT_EQ(bl_.find(h)->timeout, 10 * kSecond);
  bl_.attemptEnded(h);
  bl_.clear("10.9.9.9");  // no entry: nothing happens
  EXPECT_EQ(bl_.size(), 0u);
}

TEST_F(BlacklistTest, HostsGroupedByLoopbackAndIpv6Prefix) {
  struct Case {
    const char* a;
    const char* b;
    bool shared;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.1.2.3", true},
      {"127.0.0.1", "[::1]", true},
      {"[2001:db8::1]", "[2001:db8::2]", true},
      {"[2001:db8::1]", "[2001:db8:0:1::1]", false},
      {"[2001:db8::1]", "[2001:db8:0:0:ffff:ffff:ffff:ffff]", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"[not-an-address]", "[not-an-address]", true},
      {"::1", "[::1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    io::Blacklist bl(testLog);
    ASSERT_FALSE(bl.checkAttempt(c.a));
    ASSERT_FALSE(bl.checkAttempt(c.b));
    EXPECT_EQ(bl.size(), c.shared ? 1u : 2u);
    EXPECT_EQ(!io::Blacklist::keyLess(c.a, c.b) && !io::Blacklist::keyLess(c.b, c.a), c.shared);
    // The first text names the entry.
    EXPECT_STREQ(bl.find(c.b)->host.str(), c.shared ? c.a : c.b);
  }
  EXPECT_EQ(io::Blacklist::normalise("[2001:db8:1:2:3:4:5:6]"), "[2001:db8:1:2::]");
}

TEST_F(BlacklistTest, ThresholdZeroNeverRefuses) {
  ASSERT_TRUE(io::Blacklist::thresholdParameter().setParam("0", 10));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(failOnce(bl_, "10.0.0.3")) << i;
  EXPECT_FALSE(bl_.isBlacklisted("10.0.0.3"));
  EXPECT_EQ(bl_.find("10.0.0.3")->blockedUntil, 0);
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(BlacklistTest, ParametersSetThresholdAndFirstPeriod) {
  ASSERT_TRUE(io::Blacklist::thresholdParameter().setParam("2", 10));
  ASSERT_TRUE(io::Blacklist::timeoutParameter().setParam("3", 10));
  EXPECT_FALSE(io::Blacklist::timeoutParameter().setParam("0", 10));
  ASSERT_TRUE(failOnce(bl_, "10.0.0.4"));
  ASSERT_TRUE(failOnce(bl_, "10.0.0.4"));
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"initialising blacklist timeout for 10.0.0.4 to 3s"});
  advance(2);
  EXPECT_TRUE(bl_.checkAttempt("10.0.0.4"));
  advance(1);
  EXPECT_FALSE(bl_.checkAttempt("10.0.0.4"));
  bl_.attemptEnded("10.0.0.4");
}

TEST_F(BlacklistTest, EndingAnUnknownAttemptIsAnInternalError) {
  try {
    bl_.attemptEnded("10.0.0.5");
    FAIL() << "accepted";
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "i != blm.end()");
  }
  ASSERT_TRUE(failOnce(bl_, "10.0.0.5"));
  try {
    bl_.attemptFailed("10.0.0.5");
    FAIL() << "accepted";
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "i->second.ready > 0");
  }
}

TEST_F(BlacklistTest, QuietHostsAreForgottenAfterTheirBlock) {
  const char* h = "10.0.0.6";
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(failOnce(bl_, h));
  // Still blocked, and within the forget period after it: kept.
  advance(io::Blacklist::kForgetAfter / kSecond);
  ASSERT_FALSE(bl_.checkAttempt("10.0.0.99"));  // a new host runs the sweep
  bl_.attemptEnded("10.0.0.99");
  ASSERT_NE(bl_.find(h), nullptr);
  // Quiet for the forget period after the block ended: the count is reset.
  advance(60);
  ASSERT_FALSE(bl_.checkAttempt("10.0.0.98"));
  bl_.attemptEnded("10.0.0.98");
  EXPECT_EQ(bl_.find(h), nullptr);
  EXPECT_EQ(bl_.size(), 0u);
}

TEST_F(BlacklistTest, ActiveGuessersKeepTheirGrowingPeriods) {
  const char* h = "10.0.0.7";
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(failOnce(bl_, h));
  // Coming back now and then keeps the entry, however many sweeps run.
  int64_t period = 10;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    advance(period);
    ASSERT_FALSE(bl_.checkAttempt(h));
    bl_.attemptFailed(h);
    period *= 2;
    EXPECT_EQ(bl_.find(h)->timeout, 2 * period * kSecond);
    EXPECT_TRUE(bl_.checkAttempt(h));
    ASSERT_FALSE(bl_.checkAttempt("10.1.1.1"));  // another host runs the sweep
    bl_.attemptEnded("10.1.1.1");
  }
}

TEST_F(BlacklistTest, TableIsBoundedAndKeepsAttemptsInProgress) {
  io::Blacklist bl(testLog, 100);
  // A host with an attempt in progress must survive any pressure.
  ASSERT_FALSE(bl.checkAttempt("192.0.2.1"));
  for (int i = 0; i < 1000; ++i) {
    std::string host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_FALSE(bl.checkAttempt(host.c_str()));
    bl.attemptFailed(host.c_str());
    advance(1);
    ASSERT_LE(bl.size(), 100u);
  }
  ASSERT_NE(bl.find("192.0.2.1"), nullptr);
  bl.attemptEnded("192.0.2.1");
  // The most recent hosts are the ones kept.
  EXPECT_NE(bl.find("10.0.3.231"), nullptr);
  EXPECT_EQ(bl.find("10.0.0.0"), nullptr);
}

TEST_F(BlacklistTest, ManyIpv6AddressesOfOnePrefixShareOneCount) {
  for (int i = 1; i <= 4; ++i) {
    std::string host = "[2001:db8:5:5::" + std::to_string(i) + "]";
    ASSERT_TRUE(failOnce(bl_, host.c_str()));
  }
  EXPECT_FALSE(bl_.checkAttempt("[2001:db8:5:5:ffff::1]"));  // the fifth starts the block
  bl_.attemptFailed("[2001:db8:5:5:ffff::1]");
  EXPECT_TRUE(bl_.checkAttempt("[2001:db8:5:5::77]"));
  EXPECT_FALSE(bl_.checkAttempt("[2001:db8:5:6::1]"));
  bl_.attemptEnded("[2001:db8:5:6::1]");
  EXPECT_EQ(bl_.size(), 1u);
}

// A new connection is turned away while its host is blocked, without
// counting as an attempt: its attempt counts only from checkAttempt.
TEST_F(BlacklistTest, RefusesOnlyWithinABlockAndRegistersNothing) {
  const char* h = "10.4.0.1";
  EXPECT_FALSE(bl_.refuses(h));
  EXPECT_EQ(bl_.find(h), nullptr);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(failOnce(bl_, h));
  takeLines();
  const Step steps[] = {
      {0, true, {"rejecting blacklisted connection: 10.4.0.1"}},
      {9, true, {"10.4.0.1 still blacklisted: 1s remaining"}},
      {1, false, {}},
  };
  int row = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(row++);
    advance(s.wait);
    EXPECT_EQ(bl_.refuses(h), s.refused);
    EXPECT_EQ(bl_.find(h)->ready, 0);
    EXPECT_EQ(takeLines(), s.lines);
  }
  EXPECT_FALSE(bl_.checkAttempt(h));
  EXPECT_EQ(bl_.find(h)->ready, 1);
  EXPECT_FALSE(bl_.refuses(h));
  bl_.attemptFailed(h);
  EXPECT_TRUE(bl_.refuses(h));  // the admitted attempt's failure began the next block
}

// The owner's viewers come and go while others of the same host are still
// authenticating: each viewer is let in, authenticates and no longer counts.
// A success must put the block period back to its start, so that one typo
// afterwards costs the first period, not one doubled by every admission.
TEST_F(BlacklistTest, SuccessResetsTheDoubledPeriod) {
  struct Case {
    const char* name;
    int inProgress;  // attempts of the host held open throughout
    int viewers;     // viewers let in and authenticated one after another
  };
  const Case cases[] = {
      {"viewers one at a time", 0, 20},
      {"four others still authenticating", 4, 20},
  };
  const char* h = "10.2.0.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::Blacklist bl(testLog);
    for (int i = 0; i < c.inProgress; ++i)
      ASSERT_FALSE(bl.checkAttempt(h));
    advance(10);  // past a block the held attempts may have started
    for (int i = 0; i < c.viewers; ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(bl.checkAttempt(h));
      bl.clear(h);
      bl.attemptEnded(h);
      const io::Blacklist::Entry* e = bl.find(h);
      if (e) {
        ASSERT_EQ(e->timeout, 10 * kSecond);
      }
    }
    // One typo: if it puts the host over the threshold, the block that
    // follows is the first period.
    ASSERT_FALSE(bl.checkAttempt(h));
    bl.attemptFailed(h);
    if (bl.isBlacklisted(h)) {
      EXPECT_TRUE(bl.checkAttempt(h));
      advance(9);
      EXPECT_TRUE(bl.checkAttempt(h));
      advance(1);
      ASSERT_FALSE(bl.checkAttempt(h));
      bl.attemptEnded(h);
    }
    for (int i = 0; i < c.inProgress; ++i)
      bl.attemptEnded(h);
    takeLines();
  }
}

// However often a host is let in while over the threshold, the next period
// stops growing at a day (or at the configured first period when that is
// longer) instead of doubling into an overflow.
TEST_F(BlacklistTest, BlockPeriodSaturates) {
  constexpr int64_t kDay = 24 * 3600 * kSecond;
  struct Case {
    const char* name;
    const char* firstPeriod;  // BlacklistTimeout
    int held;                 // attempts held in progress throughout
    bool succeed;             // each admitted attempt authenticates
    int64_t cap;
  };
  const Case cases[] = {
      {"a guesser waiting out every block", "10", 0, false, kDay},
      {"a first period of a second", "1", 0, false, kDay},
      {"a first period above a day", "200000", 0, false, 200000 * kSecond},
      {"the largest first period", "2147483647", 0, false, 2147483647LL * kSecond},
  };
  const char* h = "10.3.0.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(io::Blacklist::timeoutParameter().setParam(c.firstPeriod, 10));
    io::Blacklist bl(testLog);
    for (int i = 0; i < c.held; ++i)
      ASSERT_FALSE(bl.checkAttempt(h));
    for (int i = 0; i < 5 - c.held; ++i)
      ASSERT_TRUE(failOnce(bl, h));
    for (int round = 0; round < 80; ++round) {
      SCOPED_TRACE(round);
      const io::Blacklist::Entry* e = bl.find(h);
      ASSERT_NE(e, nullptr);
      if (e->blockedUntil > now_) now_ = e->blockedUntil;
      ASSERT_FALSE(bl.checkAttempt(h));
      if (c.succeed) {
        bl.clear(h);
        bl.attemptEnded(h);
        continue;
      }
      bl.attemptFailed(h);
      ASSERT_GT(e->blockedUntil, now_);
      ASSERT_LE(e->blockedUntil - now_, c.cap);
      ASSERT_GT(e->timeout, 0);
      ASSERT_LE(e->timeout, c.cap);
    }
    const io::Blacklist::Entry* e = bl.find(h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->timeout, c.succeed ? 10 * kSecond : c.cap);
    if (!c.succeed) {
      EXPECT_EQ(e->blockedUntil - now_, c.cap);
    }
    for (int i = 0; i < c.held; ++i)
      bl.attemptEnded(h);
    takeLines();
  }
}

}  // namespace
