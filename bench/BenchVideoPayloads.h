#pragma once

// What the video-encoder benchmarks share: the frames and encodings they
// run over, the payload counter on the encoder's output, and the counters
// of the comparison with the encoder alone.

#include <benchmark/benchmark.h>
#include <stdint.h>

#include <cstddef>
#include <vector>

#include "BenchStats.h"
#include "rfb/Region.h"
#include "rtp/VideoEncoderCallback.h"

namespace bench {

struct VideoEncoding {
  const char* name;
  int number;
};
inline constexpr VideoEncoding kVideoEncodings[] = {{"Raw", 0}, {"ZRLE", 16}, {"ZRLE2", 24}};

// Counts the payloads and their bytes as a sender takes them.
class PayloadCounter : public rtp::VideoEncoderCallback {
 public:
  void payloadReady(bool, void*, int length, const uint8_t* data, const rfb::Region&,
                    bool) override {
    benchmark::DoNotOptimize(data);
    bytes += size_t(length);
    payloads++;
  }
  size_t payloads = 0;
  size_t bytes = 0;
};

// Counters ours_ms and alone_ms (the medians, in ms) and x_alone (the one
// over the other).
inline void aloneRatioCounters(benchmark::State& state, const std::vector<double>& ours,
                               const std::vector<double>& alone) {
  const double o = median(ours), a = median(alone);
  state.counters["ours_ms"] = o;
  state.counters["alone_ms"] = a;
  state.counters["x_alone"] = a > 0 ? o / a : 0;
}

}  // namespace bench
