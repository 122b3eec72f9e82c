// One normal viewer's update latency on an event loop shared with 0, 1 or
// 8 viewers that ask for full-screen updates and read nothing. The 0 case
// is the yardstick: the figure is the ratio of the others to it, which
// stays near 1 while the stuck viewers' updates wait for their output to
// drain instead of holding up the loop.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchViewer.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using Viewer = bench::SocketViewer;
// Kept open for the whole run: the stuck ones must not be closed.
constexpr int kKeepOpenMs = 3600 * 1000;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void BM_NormalViewerLatency(benchmark::State& state) {
  rfb::registerEncoders();
  rfb::SConnection::registerProtoFactories(false);
  io::FdSelectManager loop(true);
  rfbtest::TestSecTypes secTypes({1});
  rfb::ManagedPixelBuffer desktop(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kWidth, kHeight));
  rfbtest::fillPattern(desktop);
  std::vector<std::unique_ptr<Viewer>> all;
  auto pumpAll = [&] {
    loop.processEvents(1);
    for (auto& v : all)
      if (!v->conn.isClosed()) v->conn.answerRequests();
  };
  all.push_back(std::make_unique<Viewer>(secTypes, desktop, 0, pumpAll, kKeepOpenMs));
  Viewer& normal = *all.front();
  for (int i = 0; i < int(state.range(0)); i++)
    all.push_back(std::make_unique<Viewer>(secTypes, desktop, 0, pumpAll, kKeepOpenMs));
  auto stuckAsk = [&] {
    for (size_t i = 1; i < all.size(); i++)
      all[i]->client->updateRequest(false, 0, 0, kWidth, kHeight);
  };
  // Until every stuck viewer is behind with its output.
  for (int i = 0; i < 50; i++) {
    stuckAsk();
    for (int j = 0; j < 5; j++)
      pumpAll();
  }
  for (auto _ : state) {
    stuckAsk();
    normal.client->updateRequest(false, 0, 0, 64, 64);
    rfbtest::RfbTestClient::Message m = normal.client->readMessage();
    benchmark::DoNotOptimize(m.type);
  }
  int64_t unsent = 0;
  for (size_t i = 1; i < all.size(); i++)
    unsent += all[i]->conn.unsentOutput();
  state.counters["stuck_unsent_MB"] = double(unsent) / 1e6;
  all.clear();
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
}
BENCHMARK(BM_NormalViewerLatency)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
