// Pixel translation of a full frame against memcpy of the same bytes, and
// region accumulation of many rectangles.

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The desktop frame in the native format, or a synthetic one when the frame
// file is missing.
rfb::ManagedPixelBuffer& frame() {
  static std::unique_ptr<rfb::ManagedPixelBuffer> pb = [] {
    auto buf = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                         rfb::Rect(0, 0, kWidth, kHeight));
    std::vector<uint8_t> rgb = bench::desktopRgbOrSynthetic();
    bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0,
                        reinterpret_cast<uint32_t*>(buf->getData()));
    return buf;
  }();
  return *pb;
}

void BM_MemcpyFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  size_t bytes = size_t(in.sizeBytes());
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.getData(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

void translateFrame(benchmark::State& state, const rfb::PixelFormat& out) {
  rfb::ManagedPixelBuffer& in = frame();
  rfb::TransPixelBuffer trans;
  trans.setPF(out);
  trans.setUnderlying(&in);
  std::vector<uint8_t> dst(size_t(kWidth) * kHeight * (out.bpp / 8));
  for (auto _ : state) {
    trans.getImage(dst.data(), in.getRect(), 0);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Input bytes, so that the rate compares with the memcpy of the frame.
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}

void BM_TranslateToRgb565(benchmark::State& state) {
  translateFrame(state, rfb::PixelFormat::rgb565());
}
BENCHMARK(BM_TranslateToRgb565)->Unit(benchmark::kMillisecond);

void BM_TranslateTo32Swapped(benchmark::State& state) {
  translateFrame(state, rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0));
}
BENCHMARK(BM_TranslateTo32Swapped)->Unit(benchmark::kMillisecond);

void BM_TranslateToBgr888(benchmark::State& state) {
  translateFrame(state, rfb::PixelFormat::bgr888());
}
BENCHMARK(BM_TranslateToBgr888)->Unit(benchmark::kMillisecond);

void BM_TranslateToPal8(benchmark::State& state) {
  translateFrame(state, rfb::PixelFormat::pal8());
}
BENCHMARK(BM_TranslateToPal8)->Unit(benchmark::kMillisecond);

// 10000 small rectangles over a 1920 x 1080 desktop: 100 rows of 100, each
// row one text line high, as damage arrives from a redraw. Scan order is top
// to bottom, left to right.
std::vector<rfb::Rect> damage(bool shuffled) {
  std::mt19937 rng(42);
  std::vector<rfb::Rect> rects;
  for (int i = 0; i < 10000; i++) {
    int row = i / 100, col = i % 100;
    int x = col * 19 + int(rng() % 6);
    rects.emplace_back(x, row * 10, x + 4 + int(rng() % 10), row * 10 + 10);
  }
  if (shuffled) std::shuffle(rects.begin(), rects.end(), rng);
  return rects;
}

void unionOneByOne(benchmark::State& state, bool shuffled) {
  std::vector<rfb::Rect> rects = damage(shuffled);
  int boxes = 0;
  for (auto _ : state) {
    rfb::Region r;
    for (const rfb::Rect& rect : rects)
      r.assignUnion(rfb::Region(rect));
    boxes = r.numRects();
    benchmark::DoNotOptimize(boxes);
  }
  state.counters["boxes"] = boxes;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rects.size()));
}

void BM_RegionUnionScanOrder(benchmark::State& state) {
  unionOneByOne(state, false);
}
BENCHMARK(BM_RegionUnionScanOrder)->Unit(benchmark::kMillisecond);

void BM_RegionUnionRandomOrder(benchmark::State& state) {
  unionOneByOne(state, true);
}
BENCHMARK(BM_RegionUnionRandomOrder)->Unit(benchmark::kMillisecond);

void addRectsAtOnce(benchmark::State& state, bool shuffled) {
  std::vector<rfb::Rect> rects = damage(shuffled);
  for (auto _ : state) {
    rfb::Region r;
    r.addRects(int(rects.size()), rects.data());
    benchmark::DoNotOptimize(r.numRects());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rects.size()));
}

void BM_RegionAddRectsScanOrder(benchmark::State& state) {
  addRectsAtOnce(state, false);
}
BENCHMARK(BM_RegionAddRectsScanOrder)->Unit(benchmark::kMillisecond);

void BM_RegionAddRectsRandomOrder(benchmark::State& state) {
  addRectsAtOnce(state, true);
}
BENCHMARK(BM_RegionAddRectsRandomOrder)->Unit(benchmark::kMillisecond);

}  // namespace
