// Classic updates through the RFB server with the cursor drawn into the
// viewer's pixels against the same updates to a viewer that draws the cursor
// itself, to the last byte at the viewer (Raw, 3.8, a Unix socket pair), in
// one run: a 1024x768 change of the shared desktop frame with the cursor in
// it, and a cursor move alone (repair of the old place, cursor at the new
// one). Yardstick: memcpy of the changed pixels.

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
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/SServerRfb.h"

namespace {

constexpr int kW = bench::kFrameWidth, kH = bench::kFrameHeight;
const rfb::Rect kChange(448, 156, 1472, 924);
const plat::Point kCursorA(900, 500), kCursorB(960, 540);

// A 32 x 32 arrow: a visible triangle, hotspot at the top-left.
std::unique_ptr<rfb::CursorWithMask> arrow() {
  auto c =
      std::make_unique<rfb::CursorWithMask>(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 32, 32));
  c->image().fillRect(c->getRect(), 0xFFFFFF);
  std::memset(c->mask(), 0, c->maskBytes());
  for (int y = 0; y < 32; y++)
    for (int x = 0; x <= y; x++)
      c->mask()[size_t(y) * size_t(c->maskStride()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return c;
}

// The shared frame; its pointer moves its cursor.
class FrameDesktop : public agent::SDesktop {
 public:
  FrameDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)), cursor(arrow()) {
    const std::vector<uint8_t> rgb = bench::desktopRgbOrSynthetic();
    bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0,
                        reinterpret_cast<uint32_t*>(pb.getData()));
  }
  void start(agent::SServer* s) override {
    server = s;
    s->setPixelBuffer(&pb);
    s->setCursor(cursor.get());
    s->setCursorPos(kCursorA);
  }
  void stop() override { server = nullptr; }
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void pointerEvent(const plat::Point& p, int, bool) override {
    if (server) server->setCursorPos(p);
  }
  // Every pixel of the change area differs.
  void flip() { bench::invertPixels(pb, kChange); }
  rfb::ManagedPixelBuffer pb;
  std::unique_ptr<rfb::CursorWithMask> cursor;
  agent::SServer* server = nullptr;
};

// One viewer: with drawnIn false it takes cursor shapes and rests its
// pointer on the cursor, so the server never draws the cursor for it.
struct Setup {
  explicit Setup(bool drawnIn)
      : none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()),
        server("bench", &desktop, &mgr, nullptr, nullptr) {
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    mgr.setSecTypes({1}, {plat::String("None")}, {}, {});
    c = bench::acceptedViewer(server, loop, &clientFd);
    if (drawnIn) {
      c->setEncodings({0});
    } else {
      c->setEncodings({0, -239});
      c->pointerEvent(0, kCursorA.x, kCursorA.y);
    }
    c->updateRequest(false, 0, 0, kW, kH);
    readUpdate();
  }
  ~Setup() { close(clientFd); }
  void readUpdate() {
    while (c->readMessage().type != 0) {
    }
  }
  void request() {
    c->updateRequest(true, 0, 0, kW, kH);
    // Let the server take the request before the change arrives.
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
  }
  void changeUpdate() {
    request();
    desktop.flip();
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(kChange);
    server.addUpdate(ui);
    readUpdate();
  }
  void moveUpdate() {
    request();
    atB = !atB;
    server.setCursorPos(atB ? kCursorB : kCursorA);
    readUpdate();
  }
  io::FdSelectManager loop{true};
  FrameDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none;
  svr::SServerRfb server;
  int clientFd = -1;
  std::unique_ptr<rfbtest::RfbTestClient> c;
  bool atB = false;
};

// Arg 1: the cursor drawn into the pixels; 0: the viewer draws it.
void BM_ChangeWithCursor(benchmark::State& state) {
  Setup s(state.range(0) != 0);
  for (auto _ : state)
    s.changeUpdate();
  state.SetBytesProcessed(int64_t(state.iterations()) * kChange.area() * 4);
}
BENCHMARK(BM_ChangeWithCursor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A cursor move alone: the viewer that draws the cursor itself gets nothing
// to draw, so only the drawn-in case sends an update.
void BM_CursorMoveDrawnIn(benchmark::State& state) {
  Setup s(true);
  for (auto _ : state)
    s.moveUpdate();
}
BENCHMARK(BM_CursorMoveDrawnIn)->Unit(benchmark::kMicrosecond);

void BM_MemcpyYardstick(benchmark::State& state) {
  FrameDesktop d;
  std::vector<uint8_t> out(size_t(kChange.area()) * 4);
  for (auto _ : state) {
    bench::copyPixelsOut(d.pb, kChange, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChange.area() * 4);
}
BENCHMARK(BM_MemcpyYardstick)->Unit(benchmark::kMillisecond);

}  // namespace
