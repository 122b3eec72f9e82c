#include "io/RttEstimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kMs = 10000;  // 100-ns units

struct Step {
  int64_t after;  // 100-ns units since the previous sample
  int64_t rtt;    // 100-ns units
};

struct SampleCase {
  const char* name;
  int initial, min, max, k;
  std::vector<Step> steps;
  double srtt, rttvar, rto;
};

// clang-format off
const SampleCase kSamples[] = {
    {"no sample: the initial RTO", 3000, 1000, 60000, 4, {}, 0, 0, 3000},
    {"first sample: RTTVAR half of it, RTO raised to the minimum",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}}, 100, 50, 1000},
    // A plain RFC 6298 estimator gives RTTVAR 37.5 here: two samples 10 ms
    // apart on a 100 ms path must not count as two round trips.
    {"second sample 10 ms after on a 100 ms path: gains scaled by 0.1",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}, {10 * kMs, 100 * kMs}}, 100, 48.75, 1000},
    {"spacing of 99.5% of SRTT: gains 0.12375 and 0.2475",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}, {995 * kMs / 10, 80 * kMs}},
     100 - 0.12375 * 20, 50 * (1 - 0.2475) + 20 * 0.2475, 1000},
    {"spacing of 1% of SRTT: the smallest gains",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}, {1 * kMs, 100 * kMs}}, 100, 49.875, 1000},
    {"spacing of one SRTT: the RFC's gains",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}, {100 * kMs, 60 * kMs}}, 95, 47.5, 1000},
    // The RFC alone leaves RTTVAR at 137.5 and the RTO at 700, raised to
    // 1000: well below the 500 ms just seen.
    {"slow sample lifts SRTT + RTTVAR to it",
     3000, 1000, 60000, 4, {{5 * kMs, 100 * kMs}, {200 * kMs, 500 * kMs}}, 150, 350, 1550},
    {"zero first sample: RTTVAR 15, not 0", 3000, 1000, 60000, 4, {{5 * kMs, 0}}, 0, 15, 1000},
    {"negative sample counts as 0", 3000, 1000, 60000, 4, {{5 * kMs, -12345}}, 0, 15, 1000},
    {"RTO limited to the maximum",
     3000, 1000, 60000, 4, {{5 * kMs, 30000 * kMs}}, 30000, 15000, 60000},
    {"huge sample clamped to 2^31 - 1 ms",
     3000, 1000, 60000, 4, {{5 * kMs, INT64_MAX}}, 2147483647.0, 2147483647.0 / 2, 60000},
    {"the RTP sender's limits", 1000, 150, 60000, 4, {{5 * kMs, 10 * kMs}}, 10, 5, 150},
    {"the RTP sender's limits, multiplier 10",
     1000, 150, 60000, 10, {{5 * kMs, 40 * kMs}}, 40, 20, 240},
};
// clang-format on

TEST(RttEstimator, SamplesGiveSrttRttvarAndRto) {
  for (const auto& c : kSamples) {
    SCOPED_TRACE(c.name);
    io::RttEstimator e(c.initial, c.min, c.max, c.k);
    int64_t now = 1000 * kMs;
    for (const auto& s : c.steps) {
      now += s.after;
      e.update(now, s.rtt);
    }
    EXPECT_DOUBLE_EQ(e.srtt(), c.srtt);
    EXPECT_DOUBLE_EQ(e.rttvar(), c.rttvar);
    EXPECT_DOUBLE_EQ(e.rto(), c.rto);
  }
}

TEST(RttEstimator, BackoffDoublesUpToTheMaximum) {
  io::RttEstimator e(3000, 1000, 60000, 4);
  const double expected[] = {6000, 12000, 24000, 48000, 60000, 60000};
  for (double rto : expected) {
    e.backoff();
    EXPECT_DOUBLE_EQ(e.rto(), rto);
  }
}

TEST(RttEstimator, ResetRestoresTheInitialRtoAndTreatsTheNextSampleAsFirst) {
  io::RttEstimator e(3000, 1000, 60000, 4);
  e.update(1000 * kMs, 100 * kMs);
  e.update(1200 * kMs, 300 * kMs);
  e.backoff();
  e.reset();
  EXPECT_DOUBLE_EQ(e.rto(), 3000);
  // The old estimate stands until the next sample...
  EXPECT_DOUBLE_EQ(e.srtt(), 125);
  // ...which replaces it as a first sample would, however soon it comes.
  e.update(1201 * kMs, 40 * kMs);
  EXPECT_DOUBLE_EQ(e.srtt(), 40);
  EXPECT_DOUBLE_EQ(e.rttvar(), 20);
  EXPECT_DOUBLE_EQ(e.rto(), 1000);
}

TEST(RttEstimator, InitStartsAgainWithNewLimits) {
  io::RttEstimator e(3000, 1000, 60000, 4);
  e.update(1000 * kMs, 100 * kMs);
  e.init(1000, 150, 2000, 4);
  EXPECT_DOUBLE_EQ(e.rto(), 1000);
  e.update(1001 * kMs, 1000 * kMs);  // first again: 1000 + 4 x 500, limited
  EXPECT_DOUBLE_EQ(e.srtt(), 1000);
  EXPECT_DOUBLE_EQ(e.rto(), 2000);
}

}  // namespace
