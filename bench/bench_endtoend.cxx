// From an update request to the last byte of the update at the viewer, for a
// 1024x768 window and for the whole of each shared frame, in Raw, ZRLE,
// ZRLE2 and JPEG, to a 3.x viewer on the other end of a socket pair, the
// server connection on an event loop in the same thread. There is no server
// core between desktop and connection yet: the desktop is a static buffer,
// and a non-incremental request stands for the change, so the server
// encodes and sends the rectangle as it would after damage. The yardstick in
// the same round: the encoder alone writing the same rectangle to memory
// (3.x writer), then the same number of bytes written through a socket pair
// and read back. One untimed round of each comes first; the viewer receives
// the pixels without decoding them, as the yardstick's reader. Counters
// p50_x and p99_x are the ratios of the two distributions' medians and 99th
// percentiles.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchStats.h"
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

using Clock = std::chrono::steady_clock;
using Viewer = bench::SocketViewer;

// n bytes through a socket pair, written and read in turns as the loop
// above moves them.
void socketCopy(int tx, int rx, const std::vector<char>& src, std::vector<char>& dst, size_t n) {
  size_t sent = 0, got = 0;
  while (got < n) {
    if (sent < n) {
      ssize_t w = write(tx, src.data() + sent, std::min(n - sent, size_t(1) << 20));
      if (w > 0) sent += size_t(w);
    }
    ssize_t r = read(rx, dst.data(), dst.size());
    if (r > 0) got += size_t(r);
  }
}

void benchEndToEnd(benchmark::State& state, std::string name, int encoding, bool window) {
  rfb::ManagedPixelBuffer* desktop = bench::screenPixelBuffer(name);
  if (!desktop) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::registerEncoders();
  rfb::SConnection::registerProtoFactories(false);
  io::FdSelectManager loop(true);
  rfbtest::TestSecTypes secTypes({1});
  std::unique_ptr<Viewer> viewer;
  auto pump = [&] {
    loop.processEvents(1);
    if (viewer && !viewer->conn.isClosed()) viewer->conn.answerRequests();
  };
  viewer = std::make_unique<Viewer>(secTypes, *desktop, encoding, pump);
  // The viewer takes the bytes to the last one, as the yardstick's reader.
  viewer->client->decodePixels = false;
  const rfb::Rect r = window ? rfb::Rect(448, 156, 448 + 1024, 156 + 768) : desktop->getRect();

  bench::BenchWriter writer(3);
  std::unique_ptr<rfb::Encoder> enc(rfb::createEncoder(encoding, &writer));
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair);
  std::vector<char> src(size_t(r.area()) * 4 + 65536), dst(1 << 20);

  auto ourRound = [&] {
    viewer->client->updateRequest(false, r.tl.x, r.tl.y, r.width(), r.height());
    rfbtest::RfbTestClient::Message m = viewer->client->readMessage();
    benchmark::DoNotOptimize(m.type);
  };
  auto yardstickRound = [&] {
    writer.out.reset();
    enc->writeRect(r, *desktop, *desktop);
    socketCopy(pair[0], pair[1], src, dst, size_t(writer.out.length()));
  };
  // One untimed round each: the buffers on both sides reach their size for
  // this rectangle, which the timed rounds then find.
  ourRound();
  yardstickRound();

  std::vector<double> ours, yardstick;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    ourRound();
    Clock::time_point t1 = Clock::now();
    yardstickRound();
    Clock::time_point t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    yardstick.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  close(pair[0]);
  close(pair[1]);
  viewer.reset();
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
  state.counters["p50_us"] = bench::percentile(ours, 0.5);
  state.counters["p99_us"] = bench::percentile(ours, 0.99);
  state.counters["yard_p50_us"] = bench::percentile(yardstick, 0.5);
  state.counters["yard_p99_us"] = bench::percentile(yardstick, 0.99);
  state.counters["p50_x"] = bench::percentile(ours, 0.5) / bench::percentile(yardstick, 0.5);
  state.counters["p99_x"] = bench::percentile(ours, 0.99) / bench::percentile(yardstick, 0.99);
  state.counters["bytes"] = double(writer.out.length());
}

struct Registrar {
  Registrar() {
    const struct {
      const char* name;
      int number;
    } encodings[] = {{"Raw", 0}, {"ZRLE", 16}, {"ZRLE2", 24}, {"JPEG", 21}};
    for (const auto& e : encodings) {
      for (bool window : {true, false}) {
        for (const std::string& f : bench::frameNames()) {
          std::string n = "BM_RequestToLastByte_vsEncoderPlusSocketCopy/" + std::string(e.name) +
                          (window ? "/window1024x768/" : "/fullFrame/") + f;
          benchmark::RegisterBenchmark(n.c_str(), benchEndToEnd, f, e.number, window)
              ->Unit(benchmark::kMillisecond)
              ->Iterations(40);
        }
      }
    }
  }
} registrar;

}  // namespace
