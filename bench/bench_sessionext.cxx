// Key and pointer events from the viewer in control over loopback TCP,
// through the RFB server's input-filter chain into the desktop, with the session-recording and
// floor-control filters in the chain against the chain without them. Both
// run in turns in every iteration on the same core and connection: the
// filters are unlinked for the plain turn and linked again for the other.

#include <benchmark/benchmark.h>

#include <chrono>

#include "SessionExtFixture.h"
#include "flrCtrl/SModuleFloorControl.h"
#include "screenrecorder/SModuleScreenRecorder.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace {

constexpr int kBatch = 4096;

// A batch of key presses and releases and pointer moves as the viewer
// sends them, framed for generation 4.
std::string batchBytes() {
  std::string out;
  for (int i = 0; i < kBatch; i += 4) {
    out += rfbtest::Bytes::framed(rfbtest::Bytes().u16(4).u8(1).u16(0).u32('a').s);
    out += rfbtest::Bytes::framed(rfbtest::Bytes().u16(4).u8(0).u16(0).u32('a').s);
    out += rfbtest::Bytes::framed(rfbtest::Bytes().u16(5).u8(0).u16(i & 63).u16(7).s);
    out += rfbtest::Bytes::framed(rfbtest::Bytes().u16(5).u8(0).u16(7).u16(i & 47).s);
  }
  return out;
}

// Sends the batch and runs the server until all of it reached the
// desktop; nanoseconds.
double batch(sessionext::CoreFixture& x, sessionext::ExtViewer& v, const std::string& bytes) {
  const size_t want = x.desktop.events + kBatch;
  const auto start = std::chrono::steady_clock::now();
  v.c.write(bytes);
  while (x.desktop.events < want)
    x.loop.processEvents(1);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_InputFilterChain(benchmark::State& state) {
  sessionext::CoreFixture x;
  x.desktop.record = false;
  auto* rec = x.addModule(new screenrecorder::SModuleScreenRecorder(x.core.get()));
  auto* floor = x.addModule(new flrCtrl::SModuleFloorControl(x.core.get()));
  auto v = x.connect("bench", "dkp", 1, {"FloorControl_v2"});
  v->sync();
  svr::SServerRfb* server = x.core->getServer();
  svr::SConn* conn = server->getAuthenticatedConns().at(0);
  const std::string bytes = batchBytes();
  if (floor->control().controller() != conn) {
    state.SkipWithError("the viewer did not get control");
    return;
  }
  double plainNs = 0, filteredNs = 0;
  for (auto _ : state) {
    server->registerInputFilter(rec, false);
    server->registerInputFilter(&floor->control(), false);
    plainNs += batch(x, *v, bytes);
    server->registerInputFilter(rec, true);
    server->registerInputFilter(&floor->control(), true);
    filteredNs += batch(x, *v, bytes);
  }
  const double n = double(state.iterations()) * kBatch;
  state.counters["plain_Mev_s"] = plainNs > 0 ? n / plainNs * 1e3 : 0;
  state.counters["filtered_Mev_s"] = filteredNs > 0 ? n / filteredNs * 1e3 : 0;
  state.counters["x_plain"] = plainNs > 0 ? filteredNs / plainNs : 0;
  state.SetItemsProcessed(int64_t(2 * n));
}
BENCHMARK(BM_InputFilterChain)->Unit(benchmark::kMicrosecond);

}  // namespace
