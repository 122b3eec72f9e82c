// The RFB video payload for RTP over the shared screen frames: each frame
// sent whole as one video frame in 1200-byte payloads to a 32-bit rgb888
// viewer, per encoding, against the yardstick of the same encoder alone
// writing the frame as one rectangle, as a message writer hands it a
// full-screen update.
//
// Both sides run in turns in every iteration, so that both see the same
// load, over the same frame memory, and both write into the same kind of
// destination: one small buffer of the payload's size, reused, each full
// buffer handed on (to a counter) without a copy, as the video payload
// writer hands its payloads to the sender. The frame is page-aligned and
// touched before timing: where the heap happened to place it, a frame 16
// bytes past its output in the page (4 KiB aliasing of loads with earlier
// stores) ran the plain copy at half speed. The sender's copy of the
// payloads to the socket is left out on both sides. Counters: ours_ms and
// alone_ms (medians), x_alone (the one over the other).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <vector>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchStats.h"
#include "BenchVideoPayloads.h"
#include "rdr/OutStream.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/MediaFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPayloadLen = 1200;
constexpr size_t kPixelBytes = bench::kFramePixels * 4;
constexpr size_t kPage = 4096;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using PageBlock = std::unique_ptr<uint8_t, FreeDeleter>;

PageBlock pageBlock(size_t bytes) {
  bytes = (bytes + kPage - 1) / kPage * kPage;
  PageBlock block(static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes)));
  if (block) std::memset(block.get(), 0, bytes);
  return block;
}

struct PagedFrame {
  PageBlock pixels;
  std::unique_ptr<rfb::FullFramePixelBuffer> pb;
};

// The frame's pixels in page-aligned memory, made once; null when absent.
rfb::FullFramePixelBuffer* frame(const std::string& name) {
  static std::map<std::string, PagedFrame> cache;
  PagedFrame& f = cache[name];
  if (f.pb) return f.pb.get();
  rfb::ManagedPixelBuffer* loaded = bench::screenPixelBuffer(name);
  if (!loaded) return nullptr;
  f.pixels = pageBlock(kPixelBytes);
  if (!f.pixels) return nullptr;
  std::memcpy(f.pixels.get(), loaded->getData(), kPixelBytes);
  f.pb = std::make_unique<rfb::FullFramePixelBuffer>(loaded->getPF(), loaded->getRect(), nullptr,
                                                     f.pixels.get(), 0);
  return f.pb.get();
}

// The encoder alone's destination: a buffer of one payload's size, reused;
// each time it fills it is handed on, as a payload is.
class PayloadSizedOutStream : public rdr::OutStream {
 public:
  PayloadSizedOutStream() : buffer_(kPayloadLen) { restart(); }
  uint64_t length() override { return handedOn_ + uint64_t(ptr - buffer_.data()); }
  int spaceAvailable() override { return int(end - ptr); }
  int overrun(int itemSize, int nItems) override {
    handOn();
    if (itemSize > kPayloadLen) throw rdr::OutStreamFull("item larger than a payload");
    return std::min(nItems, int(end - ptr) / itemSize);
  }
  void restart() {
    handedOn_ = 0;
    ptr = buffer_.data();
    end = ptr + buffer_.size();
  }

 private:
  void handOn() {
    benchmark::DoNotOptimize(buffer_.data());
    benchmark::ClobberMemory();
    handedOn_ += uint64_t(ptr - buffer_.data());
    ptr = buffer_.data();
  }
  std::vector<char> buffer_;
  uint64_t handedOn_ = 0;
};

using bench::PayloadCounter;

// The encoder's part of the message writer: rectangle bodies into the
// payload-sized destination.
class OutputWriter : public rfb::EncoderCallback {
 public:
  OutputWriter() : EncoderCallback(16384) {}
  rdr::OutStream* startRect(const rfb::Rect&, int, bool) override { return &out_; }
  uint64_t bytesWritten() override { return out_.length(); }
  void restart() { out_.restart(); }

 private:
  PayloadSizedOutStream out_;
};

void videoVsEncoderAlone(benchmark::State& state, std::string name, int encoding) {
  rfb::FullFramePixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::registerEncoders();
  PayloadCounter counter;
  rtp::MediaFormat mf{96, 100000, "RFB", std::nullopt, "enc=" + std::to_string(encoding)};
  rfb::VideoEncoderRfb video(&counter, mf, -1);
  rtp::VideoFrame f;
  f.pb = f.nativePb = pb;
  f.changed = rfb::Region(pb->getRect());
  f.maxPayloadLen = kPayloadLen;
  OutputWriter writer;
  std::unique_ptr<rfb::Encoder> alone(rfb::createEncoder(encoding, &writer));
  std::vector<double> ours, yardstick;
  size_t payloads = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    counter.payloads = counter.bytes = 0;
    video.startFrame(f);
    int pixels;
    while (!video.encode(&pixels)) {
    }
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    writer.restart();
    alone->writeRect(pb->getRect(), *pb, *pb);
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    yardstick.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    payloads = counter.payloads;
  }
  state.counters["out_bytes"] = double(counter.bytes);
  state.counters["alone_bytes"] = double(writer.bytesWritten());
  state.counters["payloads"] = double(payloads);
  bench::aloneRatioCounters(state, ours, yardstick);
}

int registerAll() {
  for (const auto& e : bench::kVideoEncodings) {
    for (const std::string& f : bench::frameNames()) {
      std::string n = std::string("rtpVideo1200_vsEncoderAloneWholeFrame/") + e.name + "/" + f;
      benchmark::RegisterBenchmark(n.c_str(), videoVsEncoderAlone, f, e.number)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}
const int registered = registerAll();

}  // namespace
