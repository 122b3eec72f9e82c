// The send stream against the receive stream through a relay that loses,
// duplicates, reorders and delays packets, on a simulated clock: the bytes
// arrive complete and in order, and loss recovery shows in the trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "SctpLink.h"
#include "io/TsnRing.h"

namespace {

using sctptest::LinkConditions;
using sctptest::StreamLink;

struct LinkCase {
  const char* name;
  LinkConditions conditions;
  uint64_t bytes;
  bool fastRetransmit;  // the trace must show fast recovery
};

LinkConditions conditions(double loss, int burstEvery = 0, int burstLength = 0,
                          double duplicate = 0, double reorder = 0, int reorderMs = 0,
                          int delayMs = 10, int64_t rate = 0) {
  LinkConditions c;
  c.loss = loss;
  c.burstEvery = burstEvery;
  c.burstLength = burstLength;
  c.duplicate = duplicate;
  c.reorder = reorder;
  c.reorderMs = reorderMs;
  c.delayMs = delayMs;
  c.rateBytesPerMs = rate;
  return c;
}

TEST(SctpLink, BytesArriveCompleteAndInOrder) {
  const LinkCase cases[] = {
      {"clean", conditions(0), 4 << 20, false},
      {"1% loss", conditions(0.01), 4 << 20, true},
      {"5% loss", conditions(0.05), 4 << 20, true},
      {"bursts of 8", conditions(0, 200, 8), 4 << 20, true},
      {"duplication", conditions(0, 0, 0, 0.05), 2 << 20, false},
      {"reordering", conditions(0, 0, 0, 0, 0.05, 3), 2 << 20, false},
      {"everything, 40 ms, 10 Mbit/s", conditions(0.02, 300, 4, 0.02, 0.02, 5, 20, 1250), 2 << 20,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamLink link(c.conditions, c.bytes, 2, 7);
    ASSERT_TRUE(link.run(600000)) << "received " << link.received << " of " << c.bytes;
    EXPECT_EQ(link.received, c.bytes);
    EXPECT_FALSE(link.corrupt);
    EXPECT_FALSE(link.failed);
    EXPECT_EQ(link.out->stateBytes(io::SctpOutStream::kUnsent), 0);
    if (c.fastRetransmit) {
      EXPECT_TRUE(link.hasTrace("2 Entering Fast Recovery (exit point="));
    }
    // Reordering may rightly look like loss; duplicates never do.
    if (c.conditions.loss == 0 && c.conditions.burstEvery == 0 && c.conditions.reorder == 0) {
      EXPECT_FALSE(link.hasTrace("2 Entering Fast Recovery"));
    }
    // The queue drains once the last SACK is in.
    for (int i = 0; i < 1000 && !link.out->queueEmpty(); i++)
      link.step();
    EXPECT_TRUE(link.out->queueEmpty());
  }
}

TEST(SctpLink, BlackoutBacksOffTheRtoAndRecovers) {
  LinkConditions c = conditions(0, 0, 0, 0, 0, 0, 20, 1250);  // 10 Mbit/s
  c.blackoutFrom = 1000;
  c.blackoutTo = 1000 + 12000;
  StreamLink link(c, 4 << 20, 2, 3);
  ASSERT_TRUE(link.run(600000)) << "received " << link.received;
  EXPECT_FALSE(link.corrupt);
  const std::vector<int> rtos = link.tracedNumbers("2 => Handling retransmission timer: rto <- ");
  ASSERT_GE(rtos.size(), 3u);
  // Each expiry in the blackout doubles the RTO.
  EXPECT_EQ(rtos[1], 2 * rtos[0]);
  EXPECT_EQ(rtos[2], 2 * rtos[1]);
  EXPECT_GE(rtos[0], 2000);
  EXPECT_EQ(link.received, uint64_t(4) << 20);
  EXPECT_FALSE(link.timedOut);
  EXPECT_EQ(link.errors, 0u);  // the first SACK after it clears the count
}

TEST(SctpLink, StreamsMovedMidTransferDeliverEverythingOnce) {
  const LinkCase cases[] = {
      {"clean", conditions(0, 0, 0, 0, 0, 0, 10, 1250), 2 << 20, false},
      {"5% loss", conditions(0.05, 0, 0, 0, 0, 0, 10, 1250), 2 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamLink link(c.conditions, c.bytes, 1, 11);
    for (int64_t at : {300, 700, 1100}) {
      ASSERT_FALSE(link.run(at));
      link.transfer();
    }
    ASSERT_TRUE(link.run(600000)) << "received " << link.received;
    EXPECT_EQ(link.received, c.bytes);
    EXPECT_FALSE(link.corrupt);
    EXPECT_FALSE(link.failed);
  }
}

// The start-up overshoots a bottleneck whose drop-tail queue holds one
// round trip, and a run of hundreds of chunks is lost: fast retransmission
// recovers them all within a few round trips, without waiting for the
// retransmission timer, and the path's round trip stays what it is.
TEST(SctpLink, QueueOverflowAtStartUpIsRecoveredWithinRoundTrips) {
  struct Case {
    const char* name;
    double loss;
  };
  const Case cases[] = {{"no other loss", 0}, {"1% loss", 0.01}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LinkConditions c = conditions(k.loss, 0, 0, 0, 0, 0, 20, 2500);  // 40 ms, 20 Mbit/s
    c.queueBytes = 100000;
    StreamLink link(c, 8 << 20, 2, 3);
    // From the first overflow until the ack point passes every chunk sent
    // before the last one.
    uint64_t overflowed = 0;
    bool recovering = false;
    uint32_t lastLost = 0;
    int64_t since = 0, longest = 0;
    int64_t minRtprop = INT64_MAX;
    bool done = false;
    while (!done && link.ms_ < 60000) {
      done = !link.step();
      minRtprop = std::min(minRtprop, link.out->model().rtprop());
      if (link.toReceiver_.overflowed != overflowed) {
        overflowed = link.toReceiver_.overflowed;
        if (!recovering) since = link.ms_;
        recovering = true;
        lastLost = link.out->nextNewTsn() - 1;
      }
      if (recovering && !io::tsnLess(link.out->cumulativeAck(), lastLost)) {
        recovering = false;
        longest = std::max(longest, link.ms_ - since);
      }
    }
    ASSERT_TRUE(done) << "received " << link.received;
    EXPECT_FALSE(link.corrupt);
    EXPECT_GE(link.toReceiver_.overflowed, 100u);
    EXPECT_FALSE(recovering);
    EXPECT_LE(longest, 15 * 40);
    EXPECT_FALSE(link.hasTrace("2 => Handling retransmission timer"));
    EXPECT_GE(minRtprop, 40 * sctptest::kLinkMs);
  }
}

TEST(SctpLink, LinkThatNeverAnswersTimesOut) {
  LinkConditions c = conditions(0);
  c.blackoutFrom = 100;
  c.blackoutTo = 1 << 30;
  StreamLink link(c, 1 << 20, 1, 5);
  EXPECT_FALSE(link.run(2000000));
  EXPECT_TRUE(link.timedOut);
  EXPECT_TRUE(link.hasTrace("1 Handling retransmission timer: timing out the connection"));
  EXPECT_EQ(link.errors, 11u);
}

}  // namespace
