/*
 * Drives io::BbrModel directly with hand-made send records and acknowledgements, and compares its
 * window, pacing rate, states, log lines and burst requests with exact numbers. A FixedSender
 * stands in for the transport: tests set its bytes in flight and unsent data, and it records what
 * the model logs and requests. The model tests mostly pass times as arguments and leave the fake
 * clock still; the pacer tests advance the clock and then run the due timers. Times are in units
 * of 100 ns and rates in bytes per such unit, so 1.0 is 10 MB/s.
 */
#include "io/BbrModel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BbrTestSenders.h"
#include "FakeClock.h"
#include "ScopedParam.h"
#include "plat/TimerManager.h"

namespace {

using bbrtest::FixedSender;
using bbrtest::now;
using zeltest::kMs;

class BbrModelTest : public ::testing::Test {
 protected:
  // One packet acknowledged after rtprop, delivering rate x rtprop bytes:
  // the model then has that rtprop and that bandwidth.
  static void establish(io::BbrModel& m, FixedSender& s, int64_t rtprop, double rate,
                        int64_t maxSendRate = -1) {
    // The round trip reaches the model through init(); the acknowledgement below sets no rtt of
    // its own and supplies only the delivery rate.
    m.init(rtprop, maxSendRate);
    io::BbrPacketState record;
    const int64_t t = now();
    s.inFlight = 0;
    m.onPacketSent(&record, t, 1000);
    io::BbrRateSample a;
    a.time = t + rtprop;
    a.packet = &record;
    // The bytes are spread over exactly one rtprop, so the sample equals the rate: with rtprop
    // 10000 and rate 1.0, 10000 bytes in 10000 units.
    a.acked = int(rate * double(rtprop));
    a.priorInFlight = 1000;
    m.onAck(a);
  }

  // Declared before the timer manager, so the fake clock is in place before the manager is
  // constructed and outlives it.
  zeltest::ScopedFakeClock clock_;
  plat::TimerManager timers_{false};
};

struct WindowCase {
  int mss;
  int iw;
};

// The expected window is ten packets, but no more than the larger of 14600 bytes and two packets.
// For 1472 the ten packets make 14720, cut to 14600; for 8000 two packets are 16000, which exceeds
// 14600 and wins; 1000 and 100 stay at ten packets.
const WindowCase kWindows[] = {{1472, 14600}, {1000, 10000}, {8000, 16000}, {100, 1000}};

TEST_F(BbrModelTest, InitialWindowIsTenPacketsWithinRfc6928) {
  for (const auto& c : kWindows) {
    SCOPED_TRACE(c.mss);
    FixedSender s(c.mss);
    io::BbrModel m(&s);
    m.init(0, -1);
    EXPECT_EQ(m.cwnd(), c.iw);
    EXPECT_TRUE(s.logs.has("1 BBR cwnd: " + std::to_string(c.iw) + "B (Init)"));
    EXPECT_EQ(m.targetCwnd(1), c.iw);  // no rtprop yet
  }
}

// Times are in 100 ns units, maxSendRate in bytes per second and pacingRate in bytes per 100 ns.
struct InitCase {
  const char* name;
  int64_t rtt;
  int64_t maxSendRate;
  double pacingRate;
  int sendQuantum;
  const char* line;  // one level-1 line it logs
};

// The first pacing rate is the initial window over the round trip, times the STARTUP gain. Without
// a round trip that is 14600 / 10000 x 2.8854 = 4.2127, and one millisecond of it gives the
// quantum of 42126 bytes. At 40 ms the rate is about 0.105, whose 1053 bytes per millisecond are
// fewer than two packets, so the quantum is 2944.
const InitCase kInits[] = {
    {"no round trip: 1 ms assumed", 0, -1, 14600 / 10000.0 * 2.8854, 42126,
     "1 BBR rtprop: no initial value"},
    // A negative time would give a negative pacing rate.
    {"negative round trip counts as none", -50, -1, 14600 / 10000.0 * 2.8854, 42126,
     "1 BBR rtprop: no initial value"},
    {"40 ms round trip", 400000, -1, 14600 / 400000.0 * 2.8854, 2944,
     "1 BBR rtprop: 40.000000ms (400000)"},
    {"max send rate caps the first pacing rate", 0, 500000, 0.05, 2944,
     "1 BBR max send rate: 488.25 KiB/s (500000B/s)"},
    // A negative limit would make the pacer fire without pause.
    {"negative max send rate counts as none", 0, -7, 14600 / 10000.0 * 2.8854, 42126,
     "1 BBR state: STARTUP"},
};

TEST_F(BbrModelTest, InitSetsPacingFromTheWindowAndTheRoundTrip) {
  for (const auto& c : kInits) {
    SCOPED_TRACE(c.name);
    FixedSender s(1472);
    io::BbrModel m(&s);
    m.init(c.rtt, c.maxSendRate);
    EXPECT_DOUBLE_EQ(m.pacingRate(), c.pacingRate);
    EXPECT_EQ(m.sendQuantum(), c.sendQuantum);
    EXPECT_TRUE(s.logs.has(c.line));
    EXPECT_EQ(m.state(), io::BbrModel::STARTUP);
    EXPECT_DOUBLE_EQ(m.pacingGain(), 2.8854);
    EXPECT_DOUBLE_EQ(m.cwndGain(), 2.8854);
    EXPECT_FALSE(m.hasBandwidth());
    // The millisecond assumed for pacing is not stored as a measurement: rtprop stays unknown
    // until there is a real round trip.
    EXPECT_EQ(m.rtprop(), c.rtt > 0 ? c.rtt : io::BbrModel::kUnknownRtprop);
    EXPECT_EQ(s.logs.hasPrefix("1 BBR max send rate"), c.maxSendRate >= 0);
  }
}

// The quantum grows in steps with the pacing rate: one packet, then two, then a millisecond's
// worth of bytes up to a ceiling.
struct QuantumCase {
  int64_t rtt;
  int64_t maxSendRate;
  int quantum;
};

const QuantumCase kQuanta[] = {
    {0, 100000, 1472},     // 0.01: one packet
    {0, 150000, 2944},     // 0.015: two
    {0, 2000000, 2944},    // 0.2
    {0, 3000000, 2944},    // 0.3 is below the double 3 x 0.1
    {0, 3000001, 3000},    // above: one millisecond's bytes
    {0, 10000000, 10000},  // 1.0
    {421, -1, 65536},      // about 100: at most 64 KiB
};

TEST_F(BbrModelTest, SendQuantumFollowsThePacingRate) {
  for (const auto& c : kQuanta) {
    SCOPED_TRACE(c.maxSendRate);
    FixedSender s(1472);
    io::BbrModel m(&s);
    // With no round trip the uncapped rate would be 4.21, about 42 MB/s, so the lower limits in
    // the table set the pacing rate by themselves. The last row has no limit and gets its rate
    // from a very short round trip instead: 14600 / 421 x 2.8854.
    m.init(c.rtt, c.maxSendRate);
    EXPECT_EQ(m.sendQuantum(), c.quantum);
  }
}

struct TargetCase {
  const char* name;
  int64_t rtprop;
  const char* quanta;     // _QuantaInCwnd, null: default
  const char* minRtprop;  // _CwndMinRtprop
  const char* burst;      // _CwndMaxBurstAllowance
  double gain;
  int target;
};

// Bandwidth is 1.0 and the quantum 10000, so by default three quanta add 30000. A 10000 path is
// treated as one of 40000: 40000 + 30000 = 70000, and with gain 2, 80000 + 30000 = 110000. Without
// the floor the plain 10000 + 30000 = 40000 remains. With neither quanta nor floor only 10000
// would be left, so the initial window of 14600 applies.
const TargetCase kTargets[] = {
    {"short path: window of a 4 ms path", 10000, nullptr, nullptr, nullptr, 1, 70000},
    {"path above the floor: quanta plus BDP", 50000, nullptr, nullptr, nullptr, 1, 80000},
    {"burst allowance bounds the extra", 10000, nullptr, nullptr, "50000", 1, 50000},
    {"no quanta", 10000, "0", nullptr, nullptr, 1, 40000},
    {"gain 2", 10000, nullptr, nullptr, nullptr, 2, 110000},
    {"no floor", 10000, nullptr, "0", nullptr, 1, 40000},
    {"never below the initial window", 10000, "0", "0", nullptr, 1, 14600},
};

TEST_F(BbrModelTest, TargetCwndAddsQuantaAndTheShortPathAllowance) {
  for (const auto& c : kTargets) {
    SCOPED_TRACE(c.name);
    // A setting the case leaves null keeps its default. The others are held in the vector for the
    // whole iteration, so they are in force before the model is made and while it is used.
    std::vector<std::unique_ptr<zeltest::ScopedParam>> params;
    if (c.quanta)
      params.push_back(std::make_unique<zeltest::ScopedParam>("_QuantaInCwnd", c.quanta));
    if (c.minRtprop)
      params.push_back(std::make_unique<zeltest::ScopedParam>("_CwndMinRtprop", c.minRtprop));
    if (c.burst)
      params.push_back(std::make_unique<zeltest::ScopedParam>("_CwndMaxBurstAllowance", c.burst));
    for (const auto& p : params)
      ASSERT_TRUE(p->ok());
    FixedSender s(1472);
    io::BbrModel m(&s);
    // The limit of 10000000 B/s pins the pacing rate at 1.0. Without it the STARTUP gain would
    // raise the rate to 2.8854 and the quantum above the 10000 that the table counts on.
    establish(m, s, c.rtprop, 1.0, 10000000);
    ASSERT_DOUBLE_EQ(m.bandwidth(), 1.0);
    ASSERT_EQ(m.rtprop(), c.rtprop);
    ASSERT_EQ(m.sendQuantum(), 10000);
    EXPECT_EQ(m.targetCwnd(c.gain), c.target);
  }
}

// Four acknowledgements a round trip apart at one delivery rate: the
// first sets the mark, three without growth end STARTUP, and with nothing
// in flight DRAIN is over at once.
void reachProbeBw(io::BbrModel& m, FixedSender& s) {
  m.init(10000, -1);
  int64_t t = now();
  // Time advances only in the local t, not on the fake clock. Each packet leaves at the moment the
  // previous one is acknowledged, so every acknowledgement completes a new round, at a rate of
  // 10000 / 10000 = 1.0.
  for (int i = 0; i < 4; ++i) {
    io::BbrPacketState record;
    s.inFlight = 0;
    m.onPacketSent(&record, t, 10000);
    t += 10000;
    io::BbrRateSample a;
    a.time = t;
    a.packet = &record;
    a.acked = 10000;
    a.priorInFlight = 10000;
    m.onAck(a);
  }
}

TEST_F(BbrModelTest, StagnantBandwidthEndsStartupAtTheThirdRound) {
  FixedSender s(1472);
  io::BbrModel m(&s);
  reachProbeBw(m, s);
  EXPECT_EQ(s.logs.count("1 BBR leaving STARTUP due to stagnant bandwidth"), 1u);
  // The last acknowledgement passes through DRAIN and into PROBE_BW within one call, so only the
  // log still shows the state in between.
  EXPECT_TRUE(s.logs.has("1 BBR state: DRAIN"));
  EXPECT_EQ(m.state(), io::BbrModel::PROBE_BW);
  EXPECT_DOUBLE_EQ(m.cwndGain(), 1.25);
}

TEST_F(BbrModelTest, ProbeBwNeverStartsInTheDrainingPhase) {
  // Alive together, so each model's generators run on a sequence of their own.
  std::vector<std::unique_ptr<FixedSender>> senders;
  // Declared after the senders, so the models are destroyed first: each holds a pointer to its
  // sender.
  std::vector<std::unique_ptr<io::BbrModel>> models;
  std::set<int> phases;
  for (int i = 0; i < 300; ++i) {
    senders.push_back(std::make_unique<FixedSender>(1472));
    models.push_back(std::make_unique<io::BbrModel>(senders.back().get()));
    reachProbeBw(*models.back(), *senders.back());
    ASSERT_EQ(models.back()->state(), io::BbrModel::PROBE_BW);
    phases.insert(models.back()->gainPhase());
  }
  // Phase 1, the draining one, must be missing and the other seven present. With 300 draws spread
  // over seven phases, the chance that one of them fails to turn up is negligible.
  EXPECT_EQ(phases, (std::set<int>{0, 2, 3, 4, 5, 6, 7}));
}

// Acknowledgements a round trip of 1 ms apart, each of a packet sent with
// nothing in flight: each is a round start with a rate of acked / 10000.
struct RoundAck {
  int acked;
  int lost;
};

void roundAcks(io::BbrModel& m, FixedSender& s, const std::vector<RoundAck>& acks) {
  int64_t t = now();
  for (const RoundAck& r : acks) {
    io::BbrPacketState record;
    s.inFlight = 0;
    // The packet carries the lost bytes too, so what is acknowledged plus what is lost accounts
    // for everything sent in the round.
    m.onPacketSent(&record, t, r.acked + r.lost);
    t += 10000;
    io::BbrRateSample a;
    a.time = t;
    a.packet = &record;
    a.acked = r.acked;
    a.lost = r.lost;
    a.priorInFlight = r.acked + r.lost;
    m.onAck(a);
  }
}

struct LossCase {
  const char* name;
  std::vector<RoundAck> acks;
  bool sampled;     // a loss sample was taken
  bool leftOnLoss;  // STARTUP ended on it
};

// The bandwidth grows by more than a quarter each round, so only loss can
// end STARTUP here.
const LossCase kLosses[] = {
    {"150000 bytes: no sample yet", {{10000, 0}, {20000, 0}, {117000, 3000}}, false, false},
    {"150001 bytes: a sample of 2%", {{10000, 0}, {20000, 0}, {117000, 3001}}, true, true},
    {"a sample below 2%", {{10000, 0}, {20000, 0}, {150000, 3000}}, true, false},
    {"lost bytes alone count", {{10000, 0}, {20000, 0}, {0, 120001}}, true, true},
};

// A sample needs more than 150000 bytes, acknowledged and lost together. 10000 + 20000 + 117000 +
// 3000 is exactly 150000 and gives none; one more lost byte gives 3001 / 150001, just over 2%,
// which ends STARTUP. In the third case 3000 / 183000 is about 1.6%, so a sample is taken but
// STARTUP goes on. In the last, 120001 lost bytes complete the sample without any acknowledged in
// that round.
TEST_F(BbrModelTest, LossSampleEveryOver150000BytesCanEndStartup) {
  for (const auto& c : kLosses) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    m.init(10000, -1);
    roundAcks(m, s, c.acks);
    EXPECT_EQ(s.logs.hasPrefix("2 BBR loss: "), c.sampled);
    double loss = 0;
    // roundAcks() leaves the fake clock alone, so the time of its third and last acknowledgement,
    // three rounds of 10000 on, has to be passed in here.
    EXPECT_EQ(m.maxLoss(now() + 30000, &loss), c.sampled);
    EXPECT_EQ(s.logs.hasPrefix("1 BBR leaving STARTUP due to "), c.leftOnLoss);
    // On to DRAIN, and with nothing in flight to PROBE_BW.
    EXPECT_EQ(m.state() != io::BbrModel::STARTUP, c.leftOnLoss);
    // The maximum-loss filter forgets after 10 s.
    EXPECT_FALSE(m.maxLoss(now() + 30000 + 100000001, &loss));
  }
}

TEST_F(BbrModelTest, StatisticsNameTheLossOnlyOnceSampled) {
  FixedSender s(1000);
  io::BbrModel m(&s);
  m.init(10000, 1000000);
  // The lines from init() are dropped so that the comparison covers the statistics alone. As the
  // whole list is compared, it also proves that no loss line is printed before a sample exists.
  s.logs.lines.clear();
  m.logStats();
  EXPECT_EQ(s.logs.lines,
            (std::vector<std::string>{"1 BBR pacing rate: 976.500000KiB/s",
                                      "1 BBR delivered: 0B (0)", "1 BBR send quantum: 2000B",
                                      "1 BBR cwnd: 10000B (Ack)", "1 BBR target cwnd: 0B"}));
  // 150001 bytes in one acknowledgement complete a single sample of 3001 / 150001 = 2.000653%,
  // which is then both the minimum and the maximum.
  roundAcks(m, s, {{147000, 3001}});
  s.logs.lines.clear();
  m.logStats();
  EXPECT_TRUE(s.logs.has("1 BBR min loss: 2.000653%"));
  EXPECT_TRUE(s.logs.has("1 BBR max loss: 2.000653%"));
}

TEST_F(BbrModelTest, DeliveryRateSamplesThatSayLittleAreLeftOut) {
  struct Case {
    const char* name;
    int64_t elapsed;  // from the packet's send to its acknowledgement
    bool appLimited;
    int lossPercent;   // of an earlier loss sample
    bool rated;        // a delivery rate was taken
    const char* line;  // level-1 line it gives, or null
  };
  const Case cases[] = {
      {"shorter than rtprop", 5000, false, 0, false, nullptr},
      {"application-limited and lower", 20000, true, 0, true, nullptr},
      // 22000 of 210000 bytes, with the 10000 of the first acknowledgement.
      {"application-limited, lower, at 10.5% loss", 20000, true, 11, true,
       "1 BBR bandwidth sampling due to 10.476190% loss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    establish(m, s, 10000, 1.0);
    // At 11 percent this acknowledges 178000 bytes and loses 22000 in one round, which also lifts
    // the bandwidth estimate to 17.8. That is why the estimate to compare with is read only
    // afterwards.
    if (c.lossPercent)
      roundAcks(m, s, {{200000 * (100 - c.lossPercent) / 100, 200000 * c.lossPercent / 100}});
    const double bandwidth = m.bandwidth();
    s.logs.lines.clear();
    io::BbrPacketState record;
    s.inFlight = 0;
    m.onPacketSent(&record, now(), 1000);
    // Set after onPacketSent(), so the case and not the model decides whether the packet counts as
    // application-limited.
    record.appLimited = c.appLimited;
    io::BbrRateSample a;
    a.time = now() + c.elapsed;
    a.packet = &record;
    a.acked = 1000;  // 1000 bytes over at least 0.5 ms: far below the estimate
    a.priorInFlight = 1000;
    m.onAck(a);
    EXPECT_EQ(s.logs.hasPrefix("2 BBR delivery rate: "), c.rated);
    if (c.line)
      EXPECT_TRUE(s.logs.has(c.line));
    else
      EXPECT_FALSE(s.logs.hasPrefix("1 BBR bandwidth sampling"));
    EXPECT_DOUBLE_EQ(m.bandwidth(), bandwidth);  // a maximum: a low sample never lowers it at once
  }
}

enum RecoveryEvent { FAST, FAST_RTT, RECOVERED, RTO, ACK };

struct RecoveryStep {
  RecoveryEvent event;
  int bytes;     // acknowledged or lost bytes of the event
  int inFlight;  // the sender's count during the event
  io::BbrModel::Recovery recovery;
  int cwnd;
  const char* line;  // the level-1 line the step adds; "": none; null: not checked
};

// Entering fast recovery sets the window to the flight plus the lost bytes, or plus one packet if
// that is more: 2000 + 1000 = 3000 for 500 lost, and 8000 + 3000 = 11000 for 3000 lost. Until a
// round trip of recovery has passed, an acknowledgement of 1000 with 1000 left in flight keeps the
// window at 3000; after it, the same acknowledgement grows the window to 4000.
struct RecoveryCase {
  const char* name;
  std::vector<RecoveryStep> steps;
};

using R = io::BbrModel::Recovery;

// mss 1000: the initial window is 10000.
const RecoveryCase kRecoveries[] = {
    {"fast recovery, then its end restores the window",
     {{FAST, 500, 2000, R::RECOVERY_FAST, 3000, "1 BBR cwnd: 3000B (Fast Recovery)"},
      {RECOVERED, 0, 2000, R::RECOVERY_NONE, 10000, "1 BBR cwnd: 10000B (Recovery)"}}},
    {"fast recovery takes at least one packet beyond the flight",
     {{FAST, 3000, 8000, R::RECOVERY_FAST, 11000, "1 BBR cwnd: 11000B (Fast Recovery)"}}},
    {"packet conservation until a round trip of fast recovery has passed",
     {{FAST, 500, 2000, R::RECOVERY_FAST, 3000, nullptr},
      {ACK, 1000, 1000, R::RECOVERY_FAST, 3000, nullptr},
      {FAST_RTT, 0, 1000, R::RECOVERY_FAST, 3000,
       "1 BBR cwnd growth restored on Fast Recovery RTT"},
      {ACK, 1000, 1000, R::RECOVERY_FAST, 4000, nullptr}}},
    {"RTO: one packet, then the window before it",
     {{RTO, 4000, 0, R::RECOVERY_RTO, 1000, "1 BBR cwnd: 1000B (RTO)"},
      {RECOVERED, 0, 0, R::RECOVERY_NONE, 10000, "1 BBR cwnd: 10000B (Recovery)"}}},
    {"RTO in fast recovery keeps the window from before fast recovery",
     {{FAST, 500, 2000, R::RECOVERY_FAST, 3000, nullptr},
      {RTO, 0, 0, R::RECOVERY_RTO, 1000, "1 BBR cwnd: 1000B (RTO)"},
      {RECOVERED, 0, 0, R::RECOVERY_NONE, 10000, nullptr}}},
    {"a second RTO changes nothing",
     {{RTO, 0, 0, R::RECOVERY_RTO, 1000, nullptr}, {RTO, 0, 0, R::RECOVERY_RTO, 1000, ""}}},
    {"fast recovery is not entered during RTO recovery",
     {{RTO, 0, 0, R::RECOVERY_RTO, 1000, nullptr}, {FAST, 5000, 9000, R::RECOVERY_RTO, 1000, ""}}},
    {"events outside their recovery change nothing",
     {{RECOVERED, 0, 0, R::RECOVERY_NONE, 10000, ""},
      {FAST_RTT, 0, 0, R::RECOVERY_NONE, 10000, ""}}},
};

TEST_F(BbrModelTest, RecoveryEventsMoveTheWindow) {
  for (const auto& c : kRecoveries) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    m.init(0, -1);
    int i = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(i++);
      s.inFlight = step.inFlight;
      // Marks where this step's log lines begin, so lines from init() and earlier steps don't
      // count.
      size_t before = s.logs.lines.size();
      switch (step.event) {
        case FAST:
          m.onFastRecovery(step.bytes);
          break;
        case FAST_RTT:
          m.onFastRecoveryRtt();
          break;
        case RECOVERED:
          m.onRecovery();
          break;
        case RTO:
          m.onRto(step.bytes);
          break;
        case ACK: {
          io::BbrRateSample a;
          a.time = now();
          a.acked = step.bytes;
          // inFlight is what remains after the acknowledgement, so the count before it is higher
          // by the acknowledged bytes. No packet record is attached, which keeps delivery rates
          // out of these steps.
          a.priorInFlight = step.inFlight + step.bytes;
          m.onAck(a);
          break;
        }
      }
      EXPECT_EQ(m.recovery(), step.recovery);
      EXPECT_EQ(m.cwnd(), step.cwnd);
      if (step.line) {
        std::vector<std::string> added(s.logs.lines.begin() + before, s.logs.lines.end());
        // A text must be the only line the step added, not just one among several.
        if (*step.line)
          EXPECT_EQ(added, std::vector<std::string>{step.line});
        else
          EXPECT_TRUE(added.empty());
      }
    }
  }
}

struct RoundCase {
  const char* name;
  int64_t rtprop;  // 0: unknown
  double rate;
  int outstanding;
  int inFlight;
  int packets;
};

// The round is the share of outstanding packets that three quarters of the BDP make up of the
// flight, rounded down. With 40000 x 100 = 4000000 the target is 3000000 bytes: a flight of
// 8000000 in 4000 packets gives 1500. Without rtprop the initial window of 10000 takes the BDP's
// place: 7500 of 20000 bytes in 20 packets is 7.5, so 7. A result below one is raised to one.
const RoundCase kRounds[] = {
    {"no rtprop: three quarters of the initial window", 0, 0, 20, 20000, 7},
    {"nothing in flight: one", 0, 0, 5, 0, 1},
    {"nothing outstanding: one", 0, 0, 0, 0, 1},
    {"flight below the BDP: all", 40000, 100, 2000, 3000000, 2000},
    {"flight above the BDP: its share", 40000, 100, 4000, 8000000, 1500},
    {"small BDP: at least one", 10000, 0.01, 10, 100000, 1},
};

TEST_F(BbrModelTest, RecoveryRoundCoversThreeQuartersOfTheBdp) {
  for (const auto& c : kRounds) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    if (c.rtprop)
      establish(m, s, c.rtprop, c.rate);
    else
      m.init(0, -1);
    // Set after establish(), which resets the sender's bytes in flight to zero.
    s.outstanding = c.outstanding;
    s.inFlight = c.inFlight;
    EXPECT_EQ(m.recoveryRoundPackets(), c.packets);
  }
}

struct RtpropCase {
  const char* name;
  int64_t rtt;
  int64_t rtprop;
};

// The third row shows that the filter really has expired: 500000 is longer than the known 400000
// and could not replace it as a minimum inside the window.
const RtpropCase kRtprops[] = {
    // Were the missing round trip taken as the largest value, the expired
    // filter would forget rtprop and the window would fall to the initial.
    {"no round trip in the sample", io::BbrRateSample::kNoRtt, 400000},
    {"negative round trip", -1, 400000},
    {"a new round trip after the window", 500000, 500000},
};

TEST_F(BbrModelTest, AckWithoutRoundTripKeepsRtprop) {
  zeltest::ScopedParam window("_RtpropFilterLen", "2");
  ASSERT_TRUE(window.ok());
  for (const auto& c : kRtprops) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    establish(m, s, 400000, 0.1);
    ASSERT_EQ(m.rtprop(), 400000);
    io::BbrRateSample a;
    a.time = now() + 3000 * kMs;  // past the 2 s window
    a.acked = 1000;
    a.rtt = c.rtt;
    m.onAck(a);
    EXPECT_EQ(m.rtprop(), c.rtprop);
    // If rtprop had been forgotten, the target would be the initial window of exactly 10000. The
    // kept 400000 at rate 0.1 is a BDP of 40000, well above that.
    EXPECT_GT(m.targetCwnd(1), 10000);
  }
}

TEST_F(BbrModelTest, DeliveryRateInvariantsAreFatal) {
  // The threadsafe style runs the fatal statement in a freshly started process, so the failure
  // doesn't reach the model in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    int64_t ackAfter;
    int64_t extraDelivered;
    const char* text;
  };
  const Case cases[] = {
      {"acknowledged before it was sent", -1, 0, "ackElapsed >= 0"},
      {"more delivered before than now", 10000, 1000000, "rsDelivered >= 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSender s(1000);
    io::BbrModel m(&s);
    m.init(0, -1);
    io::BbrPacketState record;
    m.onPacketSent(&record, now(), 1000);
    // Nothing had been delivered when the packet was sent. Raising its record by 1000000 makes the
    // difference negative once 1000 bytes are acknowledged, while the elapsed time stays valid, so
    // only the second check can fire.
    record.priorDelivered += c.extraDelivered;
    io::BbrRateSample a;
    a.time = now() + c.ackAfter;
    a.packet = &record;
    a.acked = 1000;
    EXPECT_DEATH(m.onAck(a), c.text);
  }
}

// The pacer.

TEST_F(BbrModelTest, BurstsFollowThePacingRateWithLatenessCredit) {
  FixedSender s(1472);
  s.unsent = 1000000;
  io::BbrModel m(&s);
  m.init(0, 1000000);  // 0.1 bytes per 100 ns
  ASSERT_EQ(m.sendQuantum(), 2944);
  const int64_t t0 = now();
  m.update(t0);
  EXPECT_EQ(s.requests, std::vector<int>{2944});
  EXPECT_EQ(m.scheduledBurstTime(), t0 + 29440);
  EXPECT_TRUE(m.pacingTimer().isRunning());
  // 2944 bytes at 0.1 take 29440 units, or 2.944 ms. The timer counts whole milliseconds and
  // rounds up, which is where the lateness below comes from.
  EXPECT_EQ(m.pacingTimer().getInterval(), 3);
  // 3 ms: 0.056 ms late, 56 bytes of credit. Three packets go out, 1416
  // bytes beyond the request, taken from the next burst.
  clock_.advanceMs(3);
  timers_.runDue();
  EXPECT_EQ(s.requests, (std::vector<int>{2944, 3000}));
  EXPECT_EQ(m.burstOvershoot(), 1416);
  clock_.advanceMs(3);
  timers_.runDue();
  // The burst after the second is planned 29440 units after that one actually went out, so it is
  // 560 units late as well: 2944 + 56 - 1416 = 1584.
  EXPECT_EQ(s.requests, (std::vector<int>{2944, 3000, 1584}));
}

struct OvershootCase {
  int sent;       // by the first burst of 2944 requested
  int overshoot;  // after it
  int next;       // the next request; 0: none made
};

// In the last row 10000 - 2944 leaves a debt of 7056. The next quantum lowers it to 4112 and
// nothing is requested; in the second row the debt of 56 only shortens the request to 2888.
const OvershootCase kOvershoots[] = {
    {2944, 0, 2944},   // two packets of 1472
    {3000, 56, 2888},  // two of 1500
    {1472, 0, 2944},   // less than asked
    {10000, 7056, 0},  // the debt covers the next burst
};

TEST_F(BbrModelTest, OvershootIsTakenFromTheNextBurst) {
  for (const auto& c : kOvershoots) {
    SCOPED_TRACE(c.sent);
    FixedSender s(1472);
    s.unsent = 1000000;
    io::BbrModel m(&s);
    m.init(0, 1000000);
    s.send = [&](int) { return c.sent; };
    m.update(now());
    EXPECT_EQ(m.burstOvershoot(), c.overshoot);
    // The timer is stopped and the burst is triggered by hand at the same instant, so no lateness
    // can blur the effect of the overshoot.
    m.pacingTimer().stop();
    m.kick(now());  // on time: no credit
    if (c.next) {
      EXPECT_EQ(s.requests, (std::vector<int>{2944, c.next}));
    } else {
      EXPECT_EQ(s.requests, std::vector<int>{2944});
      EXPECT_EQ(m.burstOvershoot(), c.overshoot - 2944);
      EXPECT_TRUE(s.logs.has("2 <- BBR burst end (0B sent, 4112B over)"));
    }
    // Either way the pacer goes on.
    EXPECT_TRUE(m.pacingTimer().isRunning());
    EXPECT_EQ(m.pacingTimer().getInterval(), 3);
  }
}

struct LateCase {
  const char* name;
  int64_t rtt;
  int64_t maxSendRate;
  int64_t lateMs;
  const char* line;
};

// At 10 MB/s a delay of 10 s is worth 100000000 bytes, plus the quantum of 10000. The cap is 384 x
// 1472 = 565248. In the second row the credit passes the range of int, so the logged size stops at
// 2147483647 before it is capped.
const LateCase kLates[] = {
    {"10 s late at 10 MB/s", 0, 10000000, 10000, "1 BBR burst of 100010000 bytes capped to 565248"},
    // The credit is far beyond 32 bits here; it must still end at the cap.
    {"an hour late at the top rate", 1, -1, 3600 * 1000,
     "1 BBR burst of 2147483647 bytes capped to 565248"},
};

TEST_F(BbrModelTest, LateTimerCreditIsCappedAt384Packets) {
  for (const auto& c : kLates) {
    SCOPED_TRACE(c.name);
    FixedSender s(1472);
    // Practically endless data keeps the sender from running dry, which would stop the pacer
    // before the late burst.
    s.unsent = INT_MAX;
    io::BbrModel m(&s);
    m.init(c.rtt, c.maxSendRate);
    m.update(now());
    ASSERT_EQ(m.pacingTimer().getInterval(), 1);
    const int overshoot = m.burstOvershoot();  // of the whole packets of the first burst
    clock_.advanceMs(1 + c.lateMs);
    timers_.runDue();
    ASSERT_EQ(s.requests.size(), 2u);
    // The debt of the first burst is taken off after the cap, so the request is smaller than the
    // size in the log line.
    EXPECT_EQ(s.requests[1], 384 * 1472 - overshoot);
    EXPECT_TRUE(s.logs.has(c.line));
  }
}

struct IntervalCase {
  const char* name;
  int64_t maxSendRate;
  int64_t interval;  // scheduled burst time - now
  int ms;
};

// At 1 B/s the quantum is a single packet, and 1472 bytes take 1472 s, which is 14720000000 units
// or 1472000 ms.
const IntervalCase kIntervals[] = {
    {"1 MB/s", 1000000, 29440, 3},
    // 24.5 minutes: more 100-ns units than 32 bits hold.
    {"1 B/s", 1, 14720000000LL, 1472000},
    // No rate at all: as far out as the timer goes, not at once.
    {"0 B/s", 0, INT64_MAX, INT_MAX},
};

TEST_F(BbrModelTest, NextBurstIsScheduledIn64Bits) {
  for (const auto& c : kIntervals) {
    SCOPED_TRACE(c.name);
    FixedSender s(1472);
    s.unsent = 1000000;
    io::BbrModel m(&s);
    m.init(0, c.maxSendRate);
    const int64_t t = now();
    m.update(t);
    // An endless interval is stored as INT64_MAX itself; adding the current time to it would
    // overflow.
    EXPECT_EQ(m.scheduledBurstTime(), c.interval == INT64_MAX ? INT64_MAX : t + c.interval);
    EXPECT_TRUE(m.pacingTimer().isRunning());
    EXPECT_EQ(m.pacingTimer().getInterval(), c.ms);
    clock_.advanceMs(1);
    timers_.runDue();
    // A wait that had wrapped to a small or negative number would already have fired a second
    // burst by now.
    EXPECT_EQ(s.requests.size(), 1u);
  }
}

TEST_F(BbrModelTest, DrySenderStopsThePacerUntilNewData) {
  FixedSender s(1472);
  io::BbrModel m(&s);
  m.init(0, 1000000);
  m.update(now());
  // The model asks even though the sender has nothing; getting no bytes in return is how it learns
  // that the sender is dry.
  EXPECT_EQ(s.requests, std::vector<int>{2944});
  EXPECT_FALSE(m.pacingTimer().isRunning());
  // The mark is 1 even with nothing delivered or in flight, so it differs from an unset mark of 0.
  EXPECT_EQ(m.appLimitedMark(), 1);
  EXPECT_TRUE(s.logs.has("1 BBR app limited: 1"));
  clock_.advanceMs(100);
  timers_.runDue();
  EXPECT_EQ(s.requests.size(), 1u);
  s.unsent = 5000;
  m.update(now());
  EXPECT_TRUE(s.logs.has("2 BBR idle restart"));
  // The idle time earns no credit. At 0.1 bytes per unit the 100 ms would otherwise have added
  // about 97000 bytes to the second request.
  EXPECT_EQ(s.requests, (std::vector<int>{2944, 2944}));
  EXPECT_TRUE(m.pacingTimer().isRunning());
}

TEST_F(BbrModelTest, AckThatEmptiesTheFlightBringsTheNextBurstForward) {
  struct Case {
    int inFlightAfter;
    int interval;
  };
  // With the flight empty no further acknowledgement is due, so the timer is rearmed with 0 rather
  // than left at 5. One packet still in flight leaves the schedule as it was.
  for (const Case& c : {Case{0, 0}, Case{1472, 5}}) {
    SCOPED_TRACE(c.inFlightAfter);
    FixedSender s(1472);
    s.unsent = 1000000;
    io::BbrModel m(&s);
    m.init(0, 588800);  // 2944 bytes every 5 ms
    io::BbrPacketState record;
    m.onPacketSent(&record, now(), 1472);
    m.update(now());
    ASSERT_EQ(m.pacingTimer().getInterval(), 5);
    // Only 1 of the 5 ms has passed, so the burst is not yet due by itself when the
    // acknowledgement arrives.
    clock_.advanceMs(1);
    s.inFlight = c.inFlightAfter;
    io::BbrRateSample a;
    a.time = now();
    a.packet = &record;
    a.acked = 1472;
    a.priorInFlight = 2944;
    m.onAck(a);
    EXPECT_TRUE(m.pacingTimer().isRunning());
    EXPECT_EQ(m.pacingTimer().getInterval(), c.interval);
  }
}

TEST_F(BbrModelTest, StoppedTimerWaitsForKick) {
  FixedSender s(1472);
  s.unsent = 1000000;
  io::BbrModel m(&s);
  m.init(0, 1000000);
  m.update(now());
  m.pacingTimer().stop();
  clock_.advanceMs(50);
  // 50 ms is far beyond the 3 ms interval, yet a stopped timer makes no request; kick() then makes
  // one without waiting for the timer.
  timers_.runDue();
  EXPECT_EQ(s.requests.size(), 1u);
  m.kick(now());
  EXPECT_EQ(s.requests.size(), 2u);
}

}  // namespace
