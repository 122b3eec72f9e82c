// The BBR model driving a sender over a simulated bottleneck link on the
// fake clock: its states, estimates and window as the link sees them.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BbrTestSenders.h"
#include "FakeClock.h"
#include "ScopedParam.h"
#include "io/BbrModel.h"
#include "plat/TimerManager.h"

namespace {

using bbrtest::Link;
using bbrtest::LinkSender;
using bbrtest::now;
using zeltest::kMs;

constexpr int kMss = 1200;
// 10 Mbit/s, 40 ms: a bandwidth-delay product of 50000 bytes.
constexpr double kRate = 0.125;
constexpr int64_t kRtt = 40 * kMs;
constexpr double kBdp = kRate * kRtt;

class BbrLinkTest : public ::testing::Test {
 protected:
  void start(LinkSender& s, int64_t maxSendRate = -1) {
    s.model.init(0, maxSendRate);
    s.backlog = INT64_MAX / 2;
    s.model.update(now());
  }
  // each: called after every millisecond.
  void run(LinkSender& s, int ms, const std::function<void()>& each = {}) {
    for (int i = 0; i < ms; ++i) {
      s.tick(clock_, timers_);
      if (each) each();
    }
  }

  struct Probe {
    bool shallow;
    int64_t start;
    int64_t ms = 0;
    int cwndAfter = 0;  // on leaving
  };
  void runRecordingProbes(LinkSender& s, int ms, std::vector<Probe>* probes) {
    bool inProbe = false;
    run(s, ms, [&] {
      const bool probing = s.model.state() == io::BbrModel::PROBE_RTT;
      if (probing && !inProbe) probes->push_back({s.model.probeRttShallow(), now()});
      if (probing) {
        ++probes->back().ms;
        ASSERT_LE(s.model.cwnd(), 4 * kMss);
      } else if (inProbe) {
        probes->back().cwndAfter = s.model.cwnd();
      }
      inProbe = probing;
    });
  }

  zeltest::ScopedFakeClock clock_;
  plat::TimerManager timers_{false};
};

TEST_F(BbrLinkTest, DeepBufferStartupDrainProbeBw) {
  LinkSender s({kRate, kRtt, 1000000}, kMss);
  start(s);
  std::vector<io::BbrModel::State> states{s.model.state()};
  std::vector<double> gains;
  int64_t startupQueue = 0;
  run(s, 1000, [&] {
    if (s.model.state() != states.back()) states.push_back(s.model.state());
    if (s.model.state() == io::BbrModel::STARTUP) startupQueue = s.maxQueueDelay;
  });
  EXPECT_EQ(states, (std::vector<io::BbrModel::State>{io::BbrModel::STARTUP, io::BbrModel::DRAIN,
                                                      io::BbrModel::PROBE_BW}));
  EXPECT_TRUE(s.logs.has("1 BBR leaving STARTUP due to stagnant bandwidth"));
  // STARTUP overfills the pipe; DRAIN and PROBE_BW keep the queue short.
  EXPECT_GT(startupQueue, kRtt / 2);

  s.maxQueueDelay = 0;
  const int64_t deliveredBefore = s.delivered;
  run(s, 2000, [&] {
    ASSERT_EQ(s.model.state(), io::BbrModel::PROBE_BW);
    if (gains.empty() || s.model.pacingGain() != gains.back())
      gains.push_back(s.model.pacingGain());
  });
  EXPECT_NEAR(s.model.bandwidth(), kRate, 0.05 * kRate);
  EXPECT_GE(s.model.rtprop(), kRtt);
  EXPECT_LE(s.model.rtprop(), kRtt + 2 * kMs);
  EXPECT_DOUBLE_EQ(s.model.pacingRate(), s.model.pacingGain() * s.model.bandwidth());
  EXPECT_EQ(s.model.cwnd(), s.model.targetCwnd(1.25));
  EXPECT_GT(s.model.cwnd(), 1.25 * kBdp);
  EXPECT_LT(s.model.cwnd(), 1.4 * kBdp + 3 * s.model.sendQuantum());
  EXPECT_LT(s.maxQueueDelay, kRtt / 2);
  EXPECT_GT(double(s.delivered - deliveredBefore), 0.95 * kRate * 2000 * kMs);
  EXPECT_EQ(s.drops, 0);
  // The probing phase gives way to the draining one, then cruising.
  ASSERT_GT(gains.size(), 10u);
  for (size_t i = 0; i + 1 < gains.size(); ++i) {
    if (gains[i] == 1.25) {
      EXPECT_EQ(gains[i + 1], 0.75) << i;
    } else if (gains[i] == 0.75) {
      EXPECT_EQ(gains[i + 1], 1) << i;
    }
  }
}

TEST_F(BbrLinkTest, ShallowBufferLossEndsStartup) {
  LinkSender s({kRate, kRtt, 3 * kMss}, kMss);
  start(s);
  run(s, 1000);
  EXPECT_TRUE(s.logs.hasPrefix("1 BBR leaving STARTUP due to "));
  EXPECT_FALSE(s.logs.has("1 BBR leaving STARTUP due to stagnant bandwidth"));
  EXPECT_GT(s.drops, 0);
  EXPECT_GT(s.fastRecoveries, 0);
  EXPECT_GT(s.recoveries, 0);
  EXPECT_TRUE(s.logs.hasPrefix("1 BBR cwnd: ") && s.logs.hasPrefix("1 BBR state: PROBE_BW"));
  const int64_t deliveredBefore = s.delivered;
  run(s, 3000);
  EXPECT_EQ(s.model.state() == io::BbrModel::PROBE_BW || s.model.state() == io::BbrModel::PROBE_RTT,
            true);
  EXPECT_GT(double(s.delivered - deliveredBefore), 0.7 * kRate * 3000 * kMs);
  EXPECT_EQ(s.rtos, 0);
}

TEST_F(BbrLinkTest, TenShallowProbeRttThenADeepOne) {
  // PROBE_RTT every second instead of every ten.
  zeltest::ScopedParam window("_RtpropFilterLen", "2");
  ASSERT_TRUE(window.ok());
  LinkSender s({kRate, kRtt, 1000000}, kMss);
  start(s);
  std::vector<Probe> probes;
  runRecordingProbes(s, 16000, &probes);
  ASSERT_GE(probes.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(probes[i].shallow, i != 10);
    if (probes[i].shallow) {
      EXPECT_LT(probes[i].ms, 3 * kRtt / kMs);  // ends at the first low round trip
    } else {
      EXPECT_GE(probes[i].ms, 200 + kRtt / kMs);  // 200 ms and a round at the small window
    }
    if (i > 0) {
      EXPECT_GE(probes[i].start - probes[i - 1].start, 1000 * kMs);
    }
    EXPECT_GT(probes[i].cwndAfter, kBdp);  // the window from before the probe
  }
  EXPECT_EQ(
      s.logs.count("1 BBR state: shallow PROBE_RTT") + s.logs.count("1 BBR state: deep PROBE_RTT"),
      probes.size());
  EXPECT_NEAR(s.model.bandwidth(), kRate, 0.05 * kRate);
}

TEST_F(BbrLinkTest, ShallowProbeThatRunsItsCourseRestartsTheCount) {
  zeltest::ScopedParam window("_RtpropFilterLen", "2");
  ASSERT_TRUE(window.ok());
  LinkSender s({kRate, kRtt, 1000000}, kMss);
  start(s);
  run(s, 3000);
  // A longer route: until rtprop forgets 40 ms, no round trip is low enough
  // to end a shallow probe early.
  s.setRtt(kRtt * 3 / 2);
  std::vector<Probe> probes;
  runRecordingProbes(s, 18000, &probes);
  size_t deep = 0;
  while (deep < probes.size() && probes[deep].shallow)
    ++deep;
  ASSERT_LT(deep, probes.size());
  size_t lastLong = deep;
  for (size_t i = 0; i < deep; ++i) {
    if (probes[i].ms >= 200) lastLong = i;
  }
  ASSERT_LT(lastLong, deep) << "no shallow probe ran to its end";
  EXPECT_EQ(deep - lastLong - 1, 10u);
  EXPECT_GE(s.model.rtprop(), kRtt * 3 / 2);
}

TEST_F(BbrLinkTest, MaxSendRateCapsThePacing) {
  LinkSender s({kRate, kRtt, 1000000}, kMss);
  const double cap = 250000 / 1e7;
  start(s, 250000);
  run(s, 2000, [&] { ASSERT_LE(s.model.pacingRate(), cap); });
  const int64_t deliveredBefore = s.delivered;
  run(s, 3000, [&] { ASSERT_LE(s.model.pacingRate(), cap); });
  EXPECT_NEAR(double(s.delivered - deliveredBefore), cap * 3000 * kMs, 0.05 * cap * 3000 * kMs);
  // The maximum of noisy samples stays a little above the mean.
  EXPECT_GT(s.model.bandwidth(), 0.95 * cap);
  EXPECT_LT(s.model.bandwidth(), 1.1 * cap);
  EXPECT_EQ(s.drops, 0);
}

TEST_F(BbrLinkTest, TrickleKeepsTheEstimateAndNeverProbesRtt) {
  LinkSender s({kRate, kRtt, 1000000}, kMss);
  start(s);
  run(s, 3000);
  ASSERT_EQ(s.model.state(), io::BbrModel::PROBE_BW);
  const double bandwidth = s.model.bandwidth();
  // Now 60 kB/s, a twentieth of the link: at most about two packets in flight.
  s.backlog = 0;
  s.trickleBytes = 600;
  s.trickleMs = 10;
  run(s, 20000, [&] { ASSERT_NE(s.model.state(), io::BbrModel::PROBE_RTT); });
  EXPECT_GT(s.model.appLimitedMark(), 0);
  EXPECT_DOUBLE_EQ(s.model.bandwidth(), bandwidth);
  EXPECT_TRUE(s.logs.has("1 BBR postponing PROBE_RTT, bytes in flight is less than min cwnd"));
}

}  // namespace
