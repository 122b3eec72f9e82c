// Path-MTU probing and keep-alive heartbeats on the simulation clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SctpAssociation.h"

namespace {

using namespace sctptest;

// On the simulation clock, which counts milliseconds, 2^40 is about 35 years, far past the longest
// wait here of 3000000 ms, so a blackout that ends then never lifts during a test.
constexpr int64_t kForever = 1LL << 40;

struct Ends {
  SimNet& net;
  StandInListener listener;
  PatternPeer cp, sp;
  // Neither pointer owns its association: one that has completed has deleted itself, so check the
  // handler's complete flag before following a pointer.
  io::SctpIo* client = nullptr;
  io::SctpIo* server = nullptr;

  explicit Ends(SimNet& n, bool probe) : net(n), listener(n.serverSwitch) {
    listener.probe = probe;
  }
  // Only ends not yet complete still exist to be shut down. The first false drops the handler,
  // which is a member here and is destroyed right after this body.
  ~Ends() {
    if (client && !cp.complete) client->shutdown(false, false);
    if (server && !sp.complete) server->shutdown(false, false);
  }
  bool open() {
    client = new io::SctpIo(5000, 9899);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
    if (!net.runUntil([&] { return !listener.accepted.empty(); }, 60000)) return false;
    server = listener.accepted[0];
    server->setHandler(&sp);
    // A client that gave up has deleted itself.
    net.runUntil([&] { return cp.complete || client->state() == io::SctpState::Established; },
                 60000);
    if (cp.complete) client = nullptr;
    return client && client->state() == io::SctpState::Established;
  }
  // Sizes of the server's probes (HEARTBEAT and PAD), in order.
  std::vector<int> probes() const {
    // The chunk list must match exactly, so a keep-alive alone or riding on data is not counted.
    // Packets lost in the black hole are, which is why a retried size appears twice.
    std::vector<int> v;
    for (const auto& s : net.server->sent)
      if (chunkTypes(s.bytes) == std::vector<int>{io::kSctpHeartbeat, io::kSctpPad})
        v.push_back(int(s.bytes.size()));
    return v;
  }
};

// Each lost size is tried twice, then the search halves the range and rounds down to a multiple of
// 4. With the hole above 700: 1500 fails, (500 + 1500) / 2 = 1000 fails, 750 becomes 748 and
// fails, and (500 + 748) / 2 = 624 fits.
TEST(SctpIoHeartbeat, ProbeSearchSettlesBelowABlackHole) {
  struct Case {
    const char* name;
    int payload;
    int blackHole;
    std::vector<int> first;  // first probe sizes
    int minMtu, maxMtu;      // where it settles (-1: only checked against the hole)
  } cases[] = {
      {"largest payload 1400, no hole", 1400, 0, {1400}, 1400, 1400},
      {"no figure, hole above 700", 0, 700, {1500, 1500, 1000, 1000, 748, 748, 624}, -1, -1},
      {"hole above 1200", 1472, 1200, {1472, 1472, 984}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net;
    net.server->payload = c.payload;
    net.server->blackHoleAbove = c.blackHole;
    Ends e(net, true);
    ASSERT_TRUE(e.open());
    EXPECT_EQ(e.server->minMtu(), 500);
    // A range of 50 or less counts as settled. The upper bound lies above the hole, so the lower
    // one must end within 50 below it: 651 to 700 for a hole above 700.
    ASSERT_TRUE(
        net.runUntil([&] { return e.server->maxMtu() - e.server->minMtu() <= 50; }, 120000));
    const std::vector<int> sizes = e.probes();
    ASSERT_GE(sizes.size(), c.first.size());
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.begin() + long(c.first.size())), c.first);
    if (c.minMtu > 0) {
      EXPECT_EQ(e.server->minMtu(), c.minMtu);
      EXPECT_EQ(e.server->maxMtu(), c.maxMtu);
    } else {
      EXPECT_LE(e.server->minMtu(), c.blackHole);
      EXPECT_GT(e.server->minMtu(), c.blackHole - 50);
      // The datagram endpoint underneath must have been told the same proven size.
      EXPECT_EQ(net.server->verified, e.server->minMtu());
    }
    // Settled: no probe for a while, and data still flows in packets of
    // the proven size.
    const size_t probesSoFar = e.probes().size();
    // The total is raised before the handler is set again, because setting it is what starts the
    // writing.
    e.sp.total = 200000;
    e.server->setHandler(&e.sp);
    ASSERT_TRUE(net.runUntil([&] { return e.cp.received == 200000; }, 60000));
    EXPECT_FALSE(e.cp.corrupt);
    EXPECT_EQ(e.probes().size(), probesSoFar);
  }
}

TEST(SctpIoHeartbeat, UnprovenLowerBoundIsGivenFiveTries) {
  // Probing off: the listener's association starts with a probe at its one
  // size. Two lost probes do not end it.
  SimNet net;
  // Drops packets of 1200 bytes, the one size probed here, while the smaller handshake packets
  // still pass.
  net.server->blackHoleAbove = 1199;
  Ends e(net, false);
  ASSERT_TRUE(e.open());
  // A condition that is never true simply runs the clock for the full time.
  net.runUntil([] { return false; }, 4000);
  EXPECT_EQ(e.server->state(), io::SctpState::Established);
  net.server->blackHoleAbove = 0;
  ASSERT_TRUE(
      net.runUntil([&] { return e.server->minMtu() == 1200 && e.probes().size() >= 2; }, 20000));
  EXPECT_EQ(e.server->state(), io::SctpState::Established);
  EXPECT_EQ(e.sp.error, "");
}

TEST(SctpIoHeartbeat, LowerBoundThatNeverPassesAborts) {
  SimNet net;
  net.server->blackHoleAbove = 1199;
  Ends e(net, false);
  ASSERT_TRUE(e.open());
  // The closed association stays readable because its user has not shut it down yet; the
  // destructor of Ends does that.
  ASSERT_TRUE(net.runUntil([&] { return e.server->state() == io::SctpState::Closed; }, 60000));
  EXPECT_EQ(net.server->count(io::kSctpAbort), 1);
  ASSERT_TRUE(e.server->storedError());
  EXPECT_STREQ(e.server->storedError()->message(), "MTU verification failed");
  EXPECT_STREQ(e.server->storedError()->type(), "System-110");
  EXPECT_EQ(e.probes().size(), 5u);
}

TEST(SctpIoHeartbeat, KeepAlivesAndTheirTimeOut) {
  // Keep-alives at about 31, 62 and 93 s are answered before the link goes dark at 100 s; the
  // next, near 124 s, is the first one lost.
  SimNet net({.blackoutFrom = 100000, .blackoutTo = kForever});
  Ends e(net, false);
  ASSERT_TRUE(e.open());
  // Answered keep-alives, about every 31 s, keep an idle association.
  net.runUntil([] { return false; }, 95000);
  const int answered = net.client->count(io::kSctpHeartbeat);
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(net.server->count(io::kSctpHeartbeatAck), answered);
  // Zero shows that answered keep-alives leave no errors behind, so the count of eleven below
  // starts afresh.
  EXPECT_EQ(e.client->errorCountValue(), 0u);
  // Then the peer goes silent: eleven unanswered keep-alives end it.
  ASSERT_TRUE(net.runUntil([&] { return !e.cp.readError.empty(); }, 3000000));
  EXPECT_EQ(e.cp.readErrorType, "System-110");
  EXPECT_EQ(net.client->count(io::kSctpHeartbeat) - answered, 11);
}

TEST(SctpIoHeartbeat, KeepAliveRidesOnData) {
  SimNet net;
  Ends e(net, false);
  ASSERT_TRUE(e.open());
  // Small writes leave room in every data packet.
  rdr::OutStream& out = e.client->getOutStream();
  uint8_t buf[300];
  size_t seen = 0;  // packets looked at
  // The condition also does the work: every 50 ms it writes 300 bytes, then it looks for a
  // heartbeat among packets not yet seen. The 40 s limit leaves room for one keep-alive, due after
  // about 31 s or some 620 writes.
  ASSERT_TRUE(net.runUntil(
      [&] {
        if (net.ms % 50 == 0) {
          fillPattern(buf, sizeof buf, e.cp.written);
          out.writeBytes(buf, sizeof buf);
          out.flush();
          // These writes bypass the handler's own, so its count is advanced by hand; it is both
          // the offset of the next pattern bytes and the total the server must receive.
          e.cp.written += sizeof buf;
        }
        for (; seen < net.client->sent.size(); seen++) {
          const std::vector<int> t = chunkTypes(net.client->sent[seen].bytes);
          if (std::find(t.begin(), t.end(), int(io::kSctpHeartbeat)) != t.end()) return true;
        }
        return false;
      },
      40000));
  // The run stopped at the client's first heartbeat, so exactly one is expected, and it must share
  // its packet with DATA.
  int riding = 0, alone = 0;
  for (const auto& s : net.client->sent) {
    const std::vector<int> t = chunkTypes(s.bytes);
    const bool hb = std::find(t.begin(), t.end(), int(io::kSctpHeartbeat)) != t.end();
    const bool data = std::find(t.begin(), t.end(), int(io::kSctpData)) != t.end();
    riding += hb && data;
    alone += hb && !data;
  }
  EXPECT_EQ(riding, 1);
  EXPECT_EQ(alone, 0);
  // The last writes may still be in flight when the heartbeat is seen, so they get time to arrive.
  ASSERT_TRUE(net.runUntil([&] { return e.sp.received == e.cp.written; }, 10000));
  EXPECT_FALSE(e.sp.corrupt);
}

}  // namespace
