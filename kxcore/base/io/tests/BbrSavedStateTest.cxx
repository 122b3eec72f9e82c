// The saved forms of the BBR model, its packet records and the round-trip
// estimator, and the pacer's catch-up when the loop runs late.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BbrTestSenders.h"
#include "FakeClock.h"
#include "io/BbrModel.h"
#include "io/RttEstimator.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using bbrtest::FixedSender;
using bbrtest::now;

// Works for anything with a const save that writes to an rdr::MemOutStream, so the model, the
// packet record and the estimator share it. The string is built from pointer and length because
// the saved form is binary and may hold zero bytes.
template <typename T>
std::string saved(const T& t) {
  rdr::MemOutStream out;
  t.save(out);
  return std::string(out.data(), out.length());
}

class BbrSavedState : public ::testing::Test {
 protected:
  // A model some way into its life: rounds of acknowledgements at a fixed
  // rate and round trip.
  void run(io::BbrModel& m, FixedSender& s, int rounds) {
    m.init(200000, -1);
    for (int i = 0; i < rounds; i++) {
      io::BbrPacketState record;
      const int64_t t = now();
      // Set by hand, because the record goes straight to onPacketSent and no sendPackets call
      // counts it.
      s.inFlight = 3000;
      m.onPacketSent(&record, t, 1472);
      // The clock moves between send and acknowledgement, so every round measures a 20 ms round
      // trip.
      clock_.advanceMs(20);
      io::BbrRateSample a;
      a.time = now();
      a.packet = &record;
      // The acknowledged bytes grow by one packet a round: 1472 in the first, 17664 in the
      // twelfth.
      a.acked = 1472 * (i + 1);
      a.priorInFlight = 3000;
      m.onAck(a);
    }
  }

  // Declared before the timer manager, so the fake clock is in place when the manager is built and
  // outlives it.
  zeltest::ScopedFakeClock clock_;
  plat::TimerManager timers_{false};
};

TEST_F(BbrSavedState, ModelRoundTripsAndRestartsThePacer) {
  FixedSender s(1472);
  io::BbrModel m(&s);
  run(m, s, 12);
  const std::string bytes = saved(m);
  // The sum follows the saved fields in order and comes to 251 bytes. A change to the form must
  // change it, and the gain phase offset in ModelStatesOutOfRangeAreRefused if the field lies
  // before that one.
  EXPECT_EQ(bytes.size(), 4u * 4 + 8 + 4 + 8 * 3 + 4 + 1 + 4 + 8 * 3 + 4 + 1 + 4 + 1 + 8 + 1 + 8 +
                              1 + 1 + 4 + 8 + 8 + 4 + 8 * 8 + 8 + 1 + 8 + 8 + 4 * 3 + 8 + 4);

  FixedSender s2(1472);
  io::BbrModel copy(&s2);
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  copy.load(in);
  // The load must use up exactly what save wrote, or whatever follows in a longer stream would be
  // misread.
  EXPECT_EQ(in.pos(), bytes.size());
  // Saving the copy again also covers fields that have no getter to compare.
  EXPECT_EQ(saved(copy), bytes);
  EXPECT_EQ(copy.cwnd(), m.cwnd());
  EXPECT_EQ(copy.state(), m.state());
  EXPECT_EQ(copy.rtprop(), m.rtprop());
  EXPECT_EQ(copy.sendQuantum(), m.sendQuantum());
  EXPECT_NEAR(copy.pacingRate(), m.pacingRate(), 1e-6);
  EXPECT_NEAR(copy.bandwidth(), m.bandwidth(), 1e-6);
  EXPECT_TRUE(copy.pacingTimer().isRunning());
  // The restarted timer has no wait left: the copy's pacer is due at once.
  EXPECT_EQ(copy.pacingTimer().getInterval(), 0);
}

TEST_F(BbrSavedState, FreshModelKeepsItsPlaceholderBandwidth) {
  FixedSender s(1472);
  io::BbrModel m(&s);
  m.init(0, -1);
  const std::string bytes = saved(m);
  io::BbrModel copy(&s);
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  copy.load(in);
  EXPECT_GT(copy.bandwidth(), 0);  // 1e-7 is below the form's resolution
  EXPECT_EQ(copy.rtprop(), io::BbrModel::kUnknownRtprop);
}

TEST_F(BbrSavedState, ModelStatesOutOfRangeAreRefused) {
  FixedSender s(1472);
  io::BbrModel m(&s);
  run(m, s, 3);
  const std::string good = saved(m);
  struct Case {
    // Offsets count from the start of the saved form; the gain phase sum gives 114.
    const char* name;
    size_t at;  // offset of a u32 to overwrite
    uint32_t value;
  } cases[] = {
      {"state 4", 8, 4},
      {"recovery state 3", 12, 3},
      {"gain phase 8",
       4 * 4 + 8 + 4 + 8 * 3 + 4 + 1 + 4 + 8 * 3 + 4 + 1 + 4 + 1 + 8 + 1 + 8 + 1 + 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    // Writes the value high byte first, so 8 becomes 0, 0, 0, 8.
    for (int i = 0; i < 4; i++)
      bad[c.at + size_t(i)] = char(c.value >> (24 - 8 * i));
    // A new model for each case, so nothing left by a load that threw partway reaches the next.
    io::BbrModel copy(&s);
    rdr::MemInStream in(bad.data(), int(bad.size()));
    EXPECT_THROW(copy.load(in), plat::ProtocolError);
  }
  io::BbrModel copy(&s);
  // One missing byte at the very end must already fail, and with the stream's exception, not the
  // one for bad values.
  rdr::MemInStream shortIn(good.data(), int(good.size()) - 1);
  EXPECT_THROW(copy.load(shortIn), rdr::EndOfStream);
}

TEST_F(BbrSavedState, PacketStateRoundTrips) {
  io::BbrPacketState p;
  // The values test the width and sign of the fields: this one needs more than 32 bits, the next
  // is negative, and 0.125 is exact in binary.
  p.priorDelivered = 123456789012LL;
  p.priorDeliveredTime = -5;
  p.sendTime = 0x7FFFFFFFFFFFLL;
  p.sentBefore = 1;
  p.packetsBefore = 2;
  p.sendRate = 0.125;
  p.appLimited = 1;
  const std::string bytes = saved(p);
  EXPECT_EQ(bytes.size(), 7u * 8 + 1);
  io::BbrPacketState back;
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  back.load(in);
  EXPECT_EQ(back.priorDelivered, p.priorDelivered);
  EXPECT_EQ(back.priorDeliveredTime, -5);
  EXPECT_EQ(back.sendTime, p.sendTime);
  EXPECT_EQ(back.packetsBefore, 2);
  EXPECT_DOUBLE_EQ(back.sendRate, 0.125);
  EXPECT_EQ(back.appLimited, 1);
}

TEST(RttEstimatorSaved, RoundTripsItsLimitsAndEstimates) {
  io::RttEstimator e(3000, 1000, 60000, 4);
  e.update(1000000, 1000000);  // 100 ms
  e.update(1100000, 1500000);
  e.backoff();
  const std::string bytes = saved(e);
  EXPECT_EQ(bytes.size(), 4u * 4 + 3 * 8 + 8);
  // Limits unlike those of the saved estimator, so agreement below can only come from load.
  io::RttEstimator back(1, 1, 1, 1);
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  back.load(in);
  EXPECT_NEAR(back.rto(), e.rto(), 1e-6);
  EXPECT_NEAR(back.srtt(), e.srtt(), 1e-6);
  EXPECT_NEAR(back.rttvar(), e.rttvar(), 1e-6);
  // The same next sample and back-off give the same results: limits and
  // last sample time came along.
  e.update(1200000, 900000);
  back.update(1200000, 900000);
  EXPECT_NEAR(back.rto(), e.rto(), 1e-5);
  // Reset returns to the loaded 3000, not to the 1 given at construction.
  back.reset();
  EXPECT_EQ(back.rto(), 3000);
}

TEST_F(BbrSavedState, CatchUpSendsOnlyWhenThePacerIsOverdue) {
  FixedSender s(1472);
  s.unsent = 1000000;
  io::BbrModel m(&s);
  m.init(0, 1000000);  // 0.1 bytes per 100 ns: bursts of 2944 every 2.944 ms
  const int64_t t0 = now();
  m.update(t0);
  // ASSERT, since the later checks build on this first burst having gone out and armed the pacer.
  ASSERT_EQ(s.requests.size(), 1u);
  m.catchUp(now());  // not yet due
  EXPECT_EQ(s.requests.size(), 1u);
  clock_.advanceMs(2);
  m.catchUp(now());
  EXPECT_EQ(s.requests.size(), 1u);
  clock_.advanceMs(8);  // 7.056 ms late: 7056 bytes of credit
  m.catchUp(now());
  ASSERT_EQ(s.requests.size(), 2u);
  // 10 ms have passed since the first burst and the pacer was due at 2.944 ms. The 7.056 ms left
  // over earn 7056 bytes at 1000 bytes per ms, on top of the usual 2944, which makes 10000.
  EXPECT_EQ(s.requests[1], 2944 + 7056);
  EXPECT_TRUE(m.pacingTimer().isRunning());  // re-armed by the burst

  m.pacingTimer().stop();
  m.catchUp(now());  // an idle pacer is for update and kick to start
  EXPECT_EQ(s.requests.size(), 2u);
}

}  // namespace
