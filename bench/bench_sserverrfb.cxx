// addUpdate of an 800x600 change of the shared desktop frame through the
// RFB server, to the last byte at each viewer (3.8, over Unix socket pairs
// on one event loop), at 1, 4 and 20 viewers, in Raw and in ZRLE. Yardsticks in
// the same run: for Raw memcpy of the same pixels once per viewer, the least
// any server must do; for ZRLE the encoder alone on the same change once per
// viewer, as a 3.x connection gets it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchViewer.h"
#include "RfbTestClient.h"
#include "agent/SDesktop.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Configuration.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/SServerRfb.h"

namespace {

constexpr int kW = bench::kFrameWidth, kH = bench::kFrameHeight;
const rfb::Rect kChange(400, 200, 1200, 800);

class FrameDesktop : public agent::SDesktop {
 public:
  FrameDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) {
    const std::vector<uint8_t> rgb = bench::desktopRgbOrSynthetic();
    std::vector<uint32_t> px(bench::kFramePixels);
    bench::rgbToPixel32(rgb.data(), px.size(), 0, px.data());
    int stride = 0;
    uint8_t* d = pb.getPixelsRW(pb.getRect(), &stride);
    for (int y = 0; y < kH; y++)
      std::memcpy(d + size_t(y) * size_t(stride) * 4, &px[size_t(y) * kW], size_t(kW) * 4);
  }
  void start(agent::SServer* s) override { s->setPixelBuffer(&pb); }
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  // Every pixel of the change area differs.
  void flip() { bench::invertPixels(pb, kChange); }
  rfb::ManagedPixelBuffer pb;
};

struct Setup {
  Setup(int viewers, int encoding)
      : none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()),
        server("bench", &desktop, &mgr, nullptr, nullptr) {
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    mgr.setSecTypes({1}, {plat::String("None")}, {}, {});
    for (int i = 0; i < viewers; i++) {
      int fd = -1;
      auto c = bench::acceptedViewer(server, loop, &fd);
      clientFds.push_back(fd);
      c->setEncodings({encoding});
      c->updateRequest(false, 0, 0, kW, kH);
      while (c->readMessage().type != 0) {
      }
      clients.push_back(std::move(c));
    }
  }
  ~Setup() {
    for (int fd : clientFds)
      close(fd);
  }
  void oneUpdate() {
    for (auto& c : clients)
      c->updateRequest(true, 0, 0, kW, kH);
    // Let the server take the requests before the change arrives.
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    desktop.flip();
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(kChange);
    server.addUpdate(ui);
    for (auto& c : clients)
      while (c->readMessage().type != 0) {
      }
  }
  io::FdSelectManager loop{true};
  FrameDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none;
  svr::SServerRfb server;
  std::vector<int> clientFds;
  std::vector<std::unique_ptr<rfbtest::RfbTestClient>> clients;
};

void addUpdate(benchmark::State& state, int encoding) {
  Setup s(int(state.range(0)), encoding);
  for (auto _ : state)
    s.oneUpdate();
  state.SetBytesProcessed(int64_t(state.iterations()) * kChange.area() * 4 * state.range(0));
}

void BM_AddUpdateRaw(benchmark::State& state) {
  addUpdate(state, 0);
}
BENCHMARK(BM_AddUpdateRaw)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_AddUpdateZrle(benchmark::State& state) {
  addUpdate(state, 16);
}
BENCHMARK(BM_AddUpdateZrle)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_MemcpyYardstick(benchmark::State& state) {
  FrameDesktop d;
  std::vector<uint8_t> out(size_t(kChange.area()) * 4);
  for (auto _ : state) {
    for (int v = 0; v < state.range(0); v++) {
      bench::copyPixelsOut(d.pb, kChange, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChange.area() * 4 * state.range(0));
}
BENCHMARK(BM_MemcpyYardstick)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ZrleEncoderAlone(benchmark::State& state) {
  FrameDesktop d;
  bench::BenchWriter writer(3);
  std::unique_ptr<rfb::Encoder> enc = rfb::ZRLEEncoder::create(&writer, 16);
  for (auto _ : state) {
    d.flip();
    for (int v = 0; v < state.range(0); v++) {
      writer.out.reset();
      enc->writeRect(kChange, d.pb, d.pb);
      benchmark::DoNotOptimize(writer.out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChange.area() * 4 * state.range(0));
}
BENCHMARK(BM_ZrleEncoderAlone)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
