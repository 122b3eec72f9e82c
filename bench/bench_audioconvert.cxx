// Audio conversion of one captured block, 10 ms of 48 kHz stereo 16-bit
// little-endian, against memcpy of the same bytes: each conversion step
// alone and the whole way to 44.1 kHz mono float (linear and speexdsp).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestFormats.h"
#include "aud/AudioConverter.h"
#include "aud/AudioFormat.h"
#include "plat/ConfigParameter.h"

namespace {

constexpr int kFrames = 480;

using audtest::format;

std::vector<int16_t> captureBlock() {
  std::vector<int16_t> block(kFrames * 2);
  for (int k = 0; k < kFrames; k++) {
    block[2 * k] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * k / 48000.0));
    block[2 * k + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * k / 48000.0));
  }
  return block;
}

// The yardstick: memcpy of the block's bytes.
void benchMemcpy(benchmark::State& state) {
  std::vector<int16_t> block = captureBlock();
  std::vector<uint8_t> out(block.size() * 2);
  for (auto _ : state) {
    std::memcpy(out.data(), block.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// Each round converts the block and copies its bytes; x_memcpy is the time
// of the one over the other, measured side by side so that load cancels.
void benchConvert(benchmark::State& state, aud::AudioFormat to, int quality) {
  aud::AudioConverter::resampleQualityParam().setValue(quality, plat::kPriorityPreference);
  aud::AudioConverter conv(format(48000, 2, 16, aud::kIntLittleEndian), to);
  std::vector<int16_t> block = captureBlock();
  const size_t bytes = block.size() * 2;
  std::vector<uint8_t> copy(bytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration converting{}, copying{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    int outFrames = 0;
    const void* out = conv.convert(block.data(), kFrames, outFrames);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    Clock::time_point t1 = Clock::now();
    std::memcpy(copy.data(), block.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    converting += t1 - t0;
    copying += Clock::now() - t1;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["x_memcpy"] = double(converting.count()) / double(copying.count());
}

struct Registrar {
  Registrar() {
    const struct {
      const char* name;
      aud::AudioFormat to;
      int quality;
    } cases[] = {
        {"ToFloat", format(48000, 2, 32, aud::kFloatNative), 3},
        {"ToBigEndian", format(48000, 2, 16, aud::kIntBigEndian), 3},
        {"ToMono", format(48000, 1, 16, aud::kIntLittleEndian), 3},
        {"To44100Linear", format(44100, 2, 16, aud::kIntLittleEndian), -1},
        {"To44100Speex3", format(44100, 2, 16, aud::kIntLittleEndian), 3},
        {"ToMonoFloat44100Linear", format(44100, 1, 32, aud::kFloatNative), -1},
        {"ToMonoFloat44100Speex3", format(44100, 1, 32, aud::kFloatNative), 3},
        {"ToMonoFloat44100Speex10", format(44100, 1, 32, aud::kFloatNative), 10},
    };
    benchmark::RegisterBenchmark("BM_Memcpy", benchMemcpy);
    for (const auto& c : cases) {
      std::string n = std::string("BM_Convert") + c.name + "_vsMemcpy";
      benchmark::RegisterBenchmark(n.c_str(), benchConvert, c.to, c.quality);
    }
  }
} registrar;

}  // namespace
