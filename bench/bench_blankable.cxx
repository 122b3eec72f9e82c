// Reads of the service-mode server's frame buffer through the buffer that
// hides the agent's blanked areas, against memcpy of the same tiles from
// the frame itself: tiles outside the blank region, inside it, and across
// its edge.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rfb/BlankablePixelBuffer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kTile = 64;

struct Frame {
  Frame() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kWidth, kHeight)), blankable(&pb) {
    uint32_t* p = reinterpret_cast<uint32_t*>(pb.getData());
    for (int i = 0; i < kWidth * kHeight; i++)
      p[i] = uint32_t(i * 2654435761u);
    // A window-sized area, tile-aligned except for its right and bottom edges.
    blankable.setBlankRegion(rfb::Region(rfb::Rect(640, 320, 1240, 750)));
  }
  rfb::ManagedPixelBuffer pb;
  rfb::BlankablePixelBuffer blankable;
};

// Copies a tile's rows out as an encoder would.
void copyTile(rfb::PixelBuffer& pb, const rfb::Rect& r, uint8_t* out) {
  int stride;
  const uint8_t* p = pb.getPixelsR(r, &stride);
  for (int y = 0; y < r.height(); y++)
    memcpy(out + size_t(y) * r.width() * 4, p + size_t(y) * stride * 4, size_t(r.width()) * 4);
}

// Each round reads the tile through the blanking buffer and, as the
// yardstick, straight from the frame; x_memcpy is the one over the other.
void benchTile(benchmark::State& state, rfb::Rect tile) {
  static Frame frame;
  std::vector<uint8_t> out(size_t(kTile) * kTile * 4);
  double blankNs = 0, plainNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    copyTile(frame.blankable, tile, out.data());
    benchmark::DoNotOptimize(out.data());
    auto t1 = std::chrono::steady_clock::now();
    copyTile(frame.pb, tile, out.data());
    benchmark::DoNotOptimize(out.data());
    auto t2 = std::chrono::steady_clock::now();
    blankNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["x_memcpy"] = plainNs > 0 ? blankNs / plainNs : 0;
  state.SetBytesProcessed(int64_t(state.iterations()) * kTile * kTile * 4);
}

BENCHMARK_CAPTURE(benchTile, outside, rfb::Rect(0, 0, kTile, kTile));
BENCHMARK_CAPTURE(benchTile, inside, rfb::Rect(704, 384, 704 + kTile, 384 + kTile));
BENCHMARK_CAPTURE(benchTile, across_edge, rfb::Rect(1216, 704, 1216 + kTile, 704 + kTile));

}  // namespace
