/*
 * Checks the timeout schedule of one transaction record: start() returns the first timeout, each
 * backoff() returns the next, doubled one, and exhausted() turns true with the sixth backoff.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "ScopedParam.h"
#include "hosted/native/StunRetransmit.h"

namespace {

using hosted::StunRetransmit;

TEST(StunRetransmit, TimeoutDoublesUntilExhausted) {
  StunRetransmit r;
  EXPECT_EQ(r.start(), 500);
  // Each value is twice the one before, up to 32000 = 500 * 64. Since exhausted() is checked ahead
  // of each backoff, it must still be false after five of them.
  const int expected[] = {1000, 2000, 4000, 8000, 16000, 32000};
  for (size_t i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(r.exhausted());
    EXPECT_EQ(r.backoff(), expected[i]);
  }
  EXPECT_TRUE(r.exhausted());
}

// An allocation's Refresh transactions run one after another on one record:
// losses of the earlier ones must not end a later one early.
TEST(StunRetransmit, EveryTransactionCountsAfresh) {
  StunRetransmit r;
  for (int transaction = 0; transaction < 10; transaction++) {
    SCOPED_TRACE(transaction);
    EXPECT_EQ(r.start(), 500);
    EXPECT_FALSE(r.exhausted());
    r.backoff();
    r.backoff();
    EXPECT_FALSE(r.exhausted());
  }
  r.start();
  for (int i = 0; i < 5; i++)
    r.backoff();
  EXPECT_FALSE(r.exhausted());
  r.backoff();
  EXPECT_TRUE(r.exhausted());
}

TEST(StunRetransmit, StartTakesTheParameterNow) {
  struct Case {
    const char* value;
    int start;
    int afterBackoff;
  } cases[] = {
      {"1", 1, 2},
      {"250", 250, 500},
      // The largest setting saturates instead of overflowing.
      {"2147483647", INT_MAX, INT_MAX},
      {"1073741824", 1073741824, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zeltest::ScopedParam p("_StunRetransmitTime", c.value);
    ASSERT_TRUE(p.ok());
    StunRetransmit r;
    EXPECT_EQ(r.start(), c.start);
    EXPECT_EQ(r.backoff(), c.afterBackoff);
    // Widening to 64 bits before doubling keeps the expectation itself from overflowing: 250 gives
    // 500 and then 1000, while INT_MAX is cut back to INT_MAX.
    EXPECT_EQ(r.backoff(), int(std::min<int64_t>(INT_MAX, 2 * int64_t(c.afterBackoff))));
  }
}

}  // namespace
