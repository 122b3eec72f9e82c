// Frame comparison of an unchanged 1920x1080 frame against memcmp over the
// same bytes, and of a frame with a few changed blocks.

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBufferComparer.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The desktop frame in the native format, or a synthetic one when the frame
// file is missing.
std::unique_ptr<rfb::ManagedPixelBuffer> loadFrame() {
  auto buf = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                       rfb::Rect(0, 0, kWidth, kHeight));
  std::vector<uint8_t> rgb = bench::desktopRgbOrSynthetic();
  bench::rgbToPixel32(rgb.data(), bench::kFramePixels, 0,
                      reinterpret_cast<uint32_t*>(buf->getData()));
  return buf;
}

rfb::ManagedPixelBuffer& frame() {
  static std::unique_ptr<rfb::ManagedPixelBuffer> pb = loadFrame();
  return *pb;
}

// The yardstick: one memcmp of the frame against an equal copy.
void BM_MemcmpFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  size_t bytes = size_t(in.sizeBytes());
  std::vector<uint8_t> copy(in.getData(), in.getData() + bytes);
  for (auto _ : state) {
    int r = std::memcmp(copy.data(), in.getData(), bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcmpFrame);

void BM_CompareUnchangedFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&in);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  rfb::Region whole(in.getRect());
  for (auto _ : state) {
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer.compare(u);
    if (!u.changed.isEmpty()) state.SkipWithError("unchanged frame reported a change");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}
BENCHMARK(BM_CompareUnchangedFrame);

// Eight single pixels, changed each round, in different bands.
void BM_CompareFewChangedBlocks(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  rfb::PixelBufferComparer comparer;
  comparer.setPixelBuffer(&in);
  comparer.copyFromBuffer(comparer.syncBuffer(nullptr));
  rfb::Region whole(in.getRect());
  const plat::Point spots[] = {{100, 50},   {700, 200},  {1500, 300}, {40, 500},
                               {1000, 640}, {1900, 800}, {300, 950},  {1200, 1070}};
  uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 0x010101;
    for (const auto& p : spots)
      in.setPixel(p, in.getPixel(p) ^ 0x010101);
    rfb::UpdateInfo u;
    u.changed = whole;
    comparer.compare(u);
    if (u.changed.numRects() != 8) state.SkipWithError("expected eight changed blocks");
  }
  // Leave the shared frame as it was.
  if (flip)
    for (const auto& p : spots)
      in.setPixel(p, in.getPixel(p) ^ 0x010101);
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}
BENCHMARK(BM_CompareFewChangedBlocks);

}  // namespace
