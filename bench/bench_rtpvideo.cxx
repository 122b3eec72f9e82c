// The RFB video payload for RTP over the shared screen frames: each frame
// sent whole as one video frame in 1200-byte payloads to a 32-bit rgb888
// viewer, per encoding. Yardstick in the same run: the same encoder alone
// writing the frame as one rectangle into memory, as a message writer
// hands it a full-screen update.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/MediaFormat.h"
#include "rtp/VideoEncoderCallback.h"

namespace {

constexpr int kWidth = bench::kFrameWidth;
constexpr int kHeight = bench::kFrameHeight;
constexpr size_t kPixelBytes = bench::kFramePixels * 4;
constexpr int kPayloadLen = 1200;

rfb::ManagedPixelBuffer* frame(const std::string& name) {
  return bench::framePixelBuffer(name);
}

class PayloadCounter : public rtp::VideoEncoderCallback {
 public:
  void payloadReady(bool, void*, int length, const uint8_t* data, const rfb::Region&,
                    bool) override {
    payloads++;
    bytes += size_t(length);
    benchmark::DoNotOptimize(data);
  }
  size_t payloads = 0;
  size_t bytes = 0;
};

void benchVideo(benchmark::State& state, const char* name, int encoding) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  rfb::registerEncoders();
  PayloadCounter counter;
  rtp::MediaFormat mf{96, 100000, "RFB", std::nullopt, "enc=" + std::to_string(encoding)};
  rfb::VideoEncoderRfb enc(&counter, mf, -1);
  rtp::VideoFrame f;
  f.pb = f.nativePb = pb;
  f.changed = rfb::Region(pb->getRect());
  f.maxPayloadLen = kPayloadLen;
  size_t payloads = 0, outBytes = 0;
  for (auto _ : state) {
    counter.payloads = counter.bytes = 0;
    enc.startFrame(f);
    int pixels;
    while (!enc.encode(&pixels)) {
    }
    payloads += counter.payloads;
    outBytes = counter.bytes;
  }
  bench::reportEncoded(state, outBytes);
  state.counters["payloads/s"] = benchmark::Counter(double(payloads), benchmark::Counter::kIsRate);
}

// The encoder's part of the message writer: rectangle bodies into one
// reused buffer.

void benchEncoderAlone(benchmark::State& state, const char* name, int encoding) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  rfb::registerEncoders();
  bench::BenchWriter writer;
  std::unique_ptr<rfb::Encoder> enc(rfb::createEncoder(encoding, &writer));
  bench::encodeWholeFrame(state, *enc, writer, *pb);
}

const char* const kFrames[] = {"desktop", "photo", "term", "web"};
const struct {
  const char* name;
  int number;
} kEncodings[] = {{"Raw", 0}, {"ZRLE", 16}, {"ZRLE2", 24}};

int registerAll() {
  for (const auto& e : kEncodings) {
    for (const char* f : kFrames) {
      std::string suffix = std::string(e.name) + "/" + f;
      benchmark::RegisterBenchmark(("rtpVideo/" + suffix).c_str(), benchVideo, f, e.number)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("encoderAlone/" + suffix).c_str(), benchEncoderAlone, f,
                                   e.number)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}
const int registered = registerAll();

}  // namespace
