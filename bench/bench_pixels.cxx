// Pixel translation of each shared frame against memcpy of the same bytes
// (vector paths and the portable tables), and region accumulation of many
// rectangles.

#include <benchmark/benchmark.h>

#include "BenchFramePixelBuffer.h"
#include "BenchFrames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"

namespace {

using bench::framePixelBuffer;

// The yardstick, memcpy of the frame's bytes.
void benchMemcpy(benchmark::State& state, std::string name) {
  rfb::ManagedPixelBuffer* in = framePixelBuffer(name);
  if (!in) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  size_t bytes = size_t(in->sizeBytes());
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in->getData(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Each round translates the frame and, as the yardstick, copies its bytes
// with memcpy; the counter x_memcpy is the time of the one over the other,
// measured side by side so that the machine's load cancels.
void benchTranslate(benchmark::State& state, std::string name, rfb::PixelFormat out,
                    rfb::TransPixelBuffer::Simd simd) {
  rfb::ManagedPixelBuffer* in = framePixelBuffer(name);
  if (!in) {
    state.SkipWithError(bench::missingFrameText().c_str());
    return;
  }
  rfb::TransPixelBuffer::Simd before = rfb::TransPixelBuffer::limitSimd(simd);
  rfb::TransPixelBuffer trans;
  trans.setPF(out);
  trans.setUnderlying(in);
  rfb::TransPixelBuffer::limitSimd(before);
  const size_t bytes = size_t(in->sizeBytes());
  // One output buffer for both, so that both work on the same bytes of cache.
  std::vector<uint8_t> dst(bytes);
  using Clock = std::chrono::steady_clock;
  Clock::duration translating{}, copying{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    trans.getImage(dst.data(), in->getRect(), 0);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    Clock::time_point t1 = Clock::now();
    std::memcpy(dst.data(), in->getData(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    translating += t1 - t0;
    copying += Clock::now() - t1;
  }
  // Input bytes, so that the rate compares with the memcpy of the frame.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["x_memcpy"] = double(translating.count()) / double(copying.count());
}

struct Registrar {
  Registrar() {
    using Simd = rfb::TransPixelBuffer::Simd;
    const struct {
      const char* name;
      rfb::PixelFormat pf;
    } outs[] = {
        {"Rgb565", rfb::PixelFormat::rgb565()},
        {"32Swapped", rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)},
        {"Bgr888", rfb::PixelFormat::bgr888()},
        {"Bgr233", rfb::PixelFormat()},
        {"Pal8", rfb::PixelFormat::pal8()},
    };
    for (const std::string& f : bench::frameNames()) {
      const std::string frame(f);
      benchmark::RegisterBenchmark(("BM_Memcpy/" + frame).c_str(), benchMemcpy, f)
          ->Unit(benchmark::kMillisecond);
      for (const auto& o : outs) {
        for (Simd simd : {Simd::kAvx2, Simd::kNone}) {
          std::string n = "BM_TranslateTo" + std::string(o.name) + "_vsMemcpy" +
                          (simd == Simd::kNone ? "_portable/" : "/") + frame;
          benchmark::RegisterBenchmark(n.c_str(), benchTranslate, f, o.pf, simd)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
} registrar;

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
