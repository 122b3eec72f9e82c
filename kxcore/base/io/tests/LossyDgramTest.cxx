// The tests' lossy link: its share of loss, the same losses for the same
// seed, and the delay on the timers' clock.

#include <gtest/gtest.h>

#include <vector>

#include "FakeClock.h"
#include "LossyDgram.h"
#include "plat/TimerManager.h"

namespace {

// Records what reaches it.
class Sink : public io::Dgram {
 public:
  int send(int count, const io::DgramBuf* bufs) override {
    std::vector<unsigned char> d;
    for (int i = 0; i < count; i++)
      d.insert(d.end(), bufs[i].data, bufs[i].data + bufs[i].len);
    // One send() makes one entry, however many buffers it had, so a test can tell datagrams apart.
    got.push_back(d);
    return int(d.size());
  }
  io::DgramBuf receive() override { return {}; }
  void setHandler(io::DgramHandler*) override {}
  const char* peerEndpoint() override { return "sink"; }
  const char* myEndpoint() override { return "me"; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}
  int maxPayload() override { return 1472; }
  std::vector<std::vector<unsigned char>> got;
};

// Sends the ids 0 to 1999 with no delay and returns those that got through, in arrival order. The
// raw sink pointer stays good because inner holds the sink until the function returns.
std::vector<int> arrivals(int loss, uint64_t seed) {
  auto* sink = new Sink;
  plat::SharedPtr<io::Dgram> inner(sink);
  zeltest::LossyDgram d(inner, loss, 0, seed);
  for (int i = 0; i < 2000; i++) {
    // High byte first: id 1000 goes out as 3, 232 and is read back as 3 << 8 | 232.
    unsigned char b[2] = {(unsigned char)(i >> 8), (unsigned char)i};
    io::DgramBuf buf{2, b};
    // This holds for a lost datagram too: the sender is told 2 bytes either way.
    EXPECT_EQ(d.send(1, &buf), 2);
  }
  std::vector<int> ids;
  for (const auto& g : sink->got)
    ids.push_back(g[0] << 8 | g[1]);
  EXPECT_EQ(d.link().lost() + d.link().passed(), 2000);
  return ids;
}

}  // namespace

TEST(LossyDgram, LosesItsShareTheSameWayForTheSameSeed) {
  struct Case {
    int loss;
    int minArrived;
    int maxArrived;
  };
  // Loss is in percent: 5 of 2000 should leave about 1900, so 1850 to 1950 is accepted. Only 0 and
  // 100 are exact.
  const Case cases[] = {{0, 2000, 2000}, {1, 1950, 1999}, {5, 1850, 1950},
                        {20, 1500, 1700}, {100, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loss);
    const std::vector<int> a = arrivals(c.loss, zeltest::LossyLink::kSeed);
    EXPECT_GE(int(a.size()), c.minArrived);
    EXPECT_LE(int(a.size()), c.maxArrived);
    EXPECT_EQ(arrivals(c.loss, zeltest::LossyLink::kSeed), a);
    // At 0 and 100 percent the seed cannot change the outcome, so there is nothing to compare.
    if (c.loss > 0 && c.loss < 100) {
      EXPECT_NE(arrivals(c.loss, 7), a);
    }
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  }
}

TEST(LossyDgram, DelaysOnTheTimersClockAndKeepsTheOrder) {
  zeltest::ScopedFakeClock clock;
  plat::TimerManager timers(true);
  auto* sink = new Sink;
  plat::SharedPtr<io::Dgram> inner(sink);
  zeltest::LossyDgram d(inner, 0, 30);
  EXPECT_EQ(d.maxPayload(), 1472);
  EXPECT_STREQ(d.peerEndpoint(), "sink");
  const unsigned char head[2] = {1, 2}, tail[3] = {3, 4, 5};
  const io::DgramBuf two[2] = {{2, head}, {3, tail}};
  d.send(2, two);
  clock.advanceMs(10);
  timers.runDue();
  d.send(1, &two[1]);
  // The clock is now at 29 ms, one short of the first datagram's delay. It arrives at 30 and the
  // second, sent at 10, at 40.
  clock.advanceMs(19);
  timers.runDue();
  EXPECT_TRUE(sink->got.empty());
  clock.advanceMs(1);
  timers.runDue();
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0], (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  clock.advanceMs(10);
  timers.runDue();
  ASSERT_EQ(sink->got.size(), 2u);
  EXPECT_EQ(sink->got[1], (std::vector<unsigned char>{3, 4, 5}));
  EXPECT_EQ(d.link().waiting(), 0);
}
