// The video packetisers over the shared screen frames: each 1080p frame
// sent whole in 1200-byte payloads, through a packetiser (the frame copied
// out of the desktop, translated on the fly, encoded, each payload wrapped
// in its RTP header in a 1500-byte record, handed out in batches) against
// the yardstick of the same "RFB" video encoder alone over the desktop,
// its payloads only counted.
//
// Both sides run in turns in every iteration over the same frame. The
// threaded kind's time includes the hand-over to its thread and back.
// Counters: ours_ms and alone_ms (medians), x_alone (the one over the
// other), packets per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchEncoding.h"
#include "BenchStats.h"
#include "BenchVideoPayloads.h"
#include "io/FdSelectManager.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/MediaFormat.h"
#include "rtp/ThreadedVideoPacketiser.h"
#include "rtp/TimerVideoPacketiser.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPayloadLen = 1200;

using bench::PayloadCounter;

// Counts the packets; the sender's copy into its queue is left out, as the
// yardstick has none.
class Sender : public rtp::VideoPacketiser::Callback {
 public:
  void packetsReady(std::vector<rtp::VideoPacket>& packets, uint32_t, bool last) override {
    for (const rtp::VideoPacket& p : packets)
      benchmark::DoNotOptimize(p.data());
    count += packets.size();
    if (last) done = true;
  }
  void packetiseError(const std::string&) override {
    failed = true;
    done = true;
  }
  size_t count = 0;
  bool done = false, failed = false;
};

class Owner : public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  std::vector<int> supportedEncodings() override { return {0, 16, 24}; }
  rfb::PixelFormat videoPixelFormat() override { return rfb::PixelFormat::native24(); }
  rfb::Rect videoRect() override {
    return rfb::Rect(0, 0, bench::kFrameWidth, bench::kFrameHeight);
  }
  int videoPreferredEncoding() override { return -1; }
};

void packetiserVsEncoderAlone(benchmark::State& state, std::string name, int encoding,
                              bool threaded) {
  rfb::ManagedPixelBuffer* pb = bench::screenPixelBuffer(name);
  if (!pb) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::registerEncoders();
  io::FdSelectManager loop(true);
  rtp::MediaFormat mf{96, 100000, "RFB", std::nullopt, "enc=" + std::to_string(encoding)};
  Owner owner;
  rfb::VideoEncoderFactoryRfb factory(&owner);
  Sender sender;
  std::unique_ptr<rtp::VideoPacketiser> packetiser;
  if (threaded)
    packetiser = std::make_unique<rtp::ThreadedVideoPacketiser>(&sender);
  else
    packetiser = std::make_unique<rtp::TimerVideoPacketiser>(&sender);
  packetiser->setupEncoder(mf, factory);
  rtp::VideoFrameJob job;
  job.frame.pb = job.frame.nativePb = pb;
  job.frame.changed = rfb::Region(pb->getRect());
  job.frame.maxPayloadLen = kPayloadLen;

  PayloadCounter counter;
  rfb::VideoEncoderRfb alone(&counter, mf, -1);
  std::vector<double> ours, yardstick;
  size_t packets = 0;
  int64_t captureTime = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    sender.count = 0;
    sender.done = false;
    job.captureTime = captureTime += 166667;
    packetiser->packetise(job, 1);
    while (!sender.done)
      loop.processEvents(threaded ? -1 : 0);
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    counter.bytes = 0;
    alone.startFrame(job.frame);
    int pixels;
    while (!alone.encode(&pixels)) {
    }
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    if (sender.failed) {
      state.SkipWithError("packetising failed");
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    yardstick.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    packets = sender.count;
  }
  state.counters["packets"] = double(packets);
  state.counters["alone_bytes"] = double(counter.bytes);
  bench::aloneRatioCounters(state, ours, yardstick);
}

int registerAll() {
  for (bool threaded : {false, true}) {
    for (const auto& e : bench::kVideoEncodings) {
      for (const std::string& f : bench::frameNames()) {
        std::string n = std::string(threaded ? "threaded" : "timer") +
                        "Packetiser1200_vsEncoderAloneWholeFrame/" + e.name + "/" + f;
        benchmark::RegisterBenchmark(n.c_str(), packetiserVsEncoderAlone, f, e.number, threaded)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return 0;
}
const int registered = registerAll();

}  // namespace
