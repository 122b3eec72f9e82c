// A viewer's 100000 scattered 1x1 update requests through the RFB server,
// from the first request to the last pixel asked for, against the least the
// server must do with them, uniting the same rectangles in one region in
// bulk; both timed in turns in each iteration. The server's work must grow
// with the requests, not with their square: a pile of boxes kept one by
// one took 16.8 s.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "BenchViewer.h"
#include "RfbTestClient.h"
#include "TestPictures.h"
#include "agent/SDesktop.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Configuration.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/SServerRfb.h"

namespace {

constexpr int kW = 1024, kH = 768;
constexpr int kRequests = 100000;

class PictureDesktop : public agent::SDesktop {
 public:
  PictureDesktop() : pb(rfbtest::gradientPicture(kW, kH)) {}
  void start(agent::SServer* s) override { s->setPixelBuffer(pb.get()); }
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb->getRect(); }
  std::unique_ptr<rfb::ManagedPixelBuffer> pb;
};

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_ScatteredRequests(benchmark::State& state) {
  std::vector<rfb::Rect> asked;
  std::string requests;
  for (int i = 0; i < kRequests; i++) {
    const int x = int((int64_t(i) * 7919) % kW);
    const int y = int((int64_t(i) * 104729 / kW) % kH);
    asked.emplace_back(x, y, x + 1, y + 1);
    const char msg[10] = {3, 0, char(x >> 8), char(x), char(y >> 8), char(y), 0, 1, 0, 1};
    requests.append(msg, sizeof msg);
  }
  plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
  std::vector<double> server, yardstick;
  for (auto _ : state) {
    // The yardstick: the same rectangles united at once.
    auto t0 = std::chrono::steady_clock::now();
    rfb::Region bulk;
    bulk.addRects(int(asked.size()), asked.data());
    benchmark::DoNotOptimize(bulk.numRects());
    yardstick.push_back(msSince(t0));

    io::FdSelectManager loop(true);
    PictureDesktop desktop;
    rfbsec::SSecTypeFactoryMgr mgr;
    rfbsec::SSecTypeNoneFactory none(&mgr, 1, &kxauth::SSessionAnonFactory::instance());
    mgr.setSecTypes({1}, {plat::String("None")}, {}, {});
    svr::SServerRfb srv("bench", &desktop, &mgr, nullptr, nullptr);
    int fd = -1;
    auto c = bench::acceptedViewer(srv, loop, &fd);
    c->setEncodings({0});
    t0 = std::chrono::steady_clock::now();
    c->write(requests);
    rfb::Region got;
    bool complete = false;
    while (!complete) {
      rfbtest::RfbTestClient::Message m = c->readMessage();
      if (m.type != 0) continue;
      std::vector<rfb::Rect> rects;
      for (const auto& r : m.rects)
        rects.emplace_back(r.x, r.y, r.x + r.w, r.y + r.h);
      got.addRects(int(rects.size()), rects.data());
      complete = bulk.subtract(got).isEmpty();
    }
    server.push_back(msSince(t0));
    c.reset();
    close(fd);
  }
  const double s50 = bench::median(server), y50 = bench::median(yardstick);
  state.counters["server_ms"] = s50;
  state.counters["region_bulk_ms"] = y50;
  state.counters["ratio"] = y50 > 0 ? s50 / y50 : 0;
}

}  // namespace

BENCHMARK(BM_ScatteredRequests)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
