// The Opus encoder of generation-6 audio on 10 ms capture blocks against
// libopus alone encoding the same audio, already in its float form, with
// the same settings. x_libopus is our time over libopus's, both timed in
// turns in one loop so that load cancels: what the conversion, the pending
// buffer and the silence test cost on top of the codec.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestFormats.h"
#include "aud/AudioConverter.h"
#include "aud/AudioFormat.h"
#include "rtpenc/AudioEncoderOpus.h"

namespace {

constexpr int kMaxPayload = 1188;
constexpr int kBlocks = 100;  // one second of audio, played round

using audtest::format;

// Two tones and a little noise, so no block is silent.
std::vector<std::vector<uint8_t>> captureBlocks(const aud::AudioFormat& fmt, int frames) {
  std::vector<std::vector<uint8_t>> blocks(kBlocks);
  uint32_t noise = 12345;
  for (int b = 0; b < kBlocks; b++) {
    blocks[size_t(b)].resize(size_t(frames) * size_t(fmt.frameSize()));
    for (int k = 0; k < frames; k++) {
      double t = double(b * frames + k) / fmt.sampleRate;
      noise = noise * 1103515245 + 12345;
      float n = float(int(noise >> 16 & 0x7fff) - 16384) / 16384.0f * 0.02f;
      float left = float(0.3 * std::sin(2 * M_PI * 440 * t)) + n;
      float right = float(0.25 * std::sin(2 * M_PI * 660 * t)) - n;
      fmt.writeSample(blocks[size_t(b)].data(), k * 2, left);
      fmt.writeSample(blocks[size_t(b)].data(), k * 2 + 1, right);
    }
  }
  return blocks;
}

// Counts the payloads' bytes, as a packetizer would copy them out.
class Sink : public rtp::AudioEncoder::Callback {
 public:
  uint16_t packetReady(bool, uint64_t, int size, const uint8_t* payload) override {
    std::memcpy(out, payload, size_t(size));
    bytes += uint64_t(size);
    return seq++;
  }
  uint8_t out[1500];
  uint64_t bytes = 0;
  uint16_t seq = 0;
};

void benchOpus(benchmark::State& state, int rate) {
  const aud::AudioFormat capture = format(rate, 2, 16, aud::kIntLittleEndian);
  const int frames = rate / 100;
  std::vector<std::vector<uint8_t>> blocks = captureBlocks(capture, frames);

  Sink sink;
  rtp::MediaFormat mf{111, 48000, "opus", "2", std::nullopt};
  rtp::AudioEncoderOpus ours(sink, mf, capture);

  // The same audio as libopus takes it: converted once, up front, in
  // 10 ms frames at the encoder's rate.
  const aud::AudioFormat enc = ours.encFormat();
  aud::AudioConverter conv(capture, enc);
  std::vector<float> all;
  for (const auto& b : blocks) {
    int n = 0;
    const float* p = static_cast<const float*>(conv.convert(b.data(), frames, n));
    all.insert(all.end(), p, p + size_t(n) * 2);
  }
  const int encFrame = enc.sampleRate / 100;
  const size_t libFrames = all.size() / 2 / size_t(encFrame);
  int err = 0;
  OpusEncoder* lib = opus_encoder_create(enc.sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(lib, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(lib, OPUS_SET_LSB_DEPTH(15));
  opus_encoder_ctl(lib, OPUS_SET_COMPLEXITY(7));
  opus_encoder_ctl(lib, OPUS_SET_BITRATE(OPUS_AUTO));
  uint8_t libOut[1500];
  uint64_t libBytes = 0;

  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, libTime{};
  uint64_t captureTime = 0;
  size_t i = 0, j = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    ours.encode(blocks[i].data(), frames, captureTime, kMaxPayload);
    benchmark::ClobberMemory();
    Clock::time_point t1 = Clock::now();
    int size = opus_encode_float(lib, all.data() + j * size_t(encFrame) * 2, encFrame, libOut,
                                 kMaxPayload);
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
    Clock::time_point t2 = Clock::now();
    oursTime += t1 - t0;
    libTime += t2 - t1;
    libBytes += uint64_t(size > 0 ? size : 0);
    captureTime += uint64_t(frames);
    i = (i + 1) % blocks.size();
    j = (j + 1) % libFrames;
  }
  opus_encoder_destroy(lib);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["x_libopus"] = double(oursTime.count()) / double(libTime.count());
  auto perBlockUs = [&](Clock::duration d) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1000.0 /
           double(state.iterations());
  };
  state.counters["us_ours"] = perBlockUs(oursTime);
  state.counters["us_libopus"] = perBlockUs(libTime);
  state.counters["bytes_ratio"] = double(sink.bytes) / double(libBytes ? libBytes : 1);
}

struct Registrar {
  Registrar() {
    benchmark::RegisterBenchmark("BM_Opus48000Stereo16_vsLibopus", benchOpus, 48000);
    benchmark::RegisterBenchmark("BM_Opus44100Stereo16Resampled_vsLibopus", benchOpus, 44100);
  }
} registrar;

}  // namespace
