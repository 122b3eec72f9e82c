// Reads of a frame with the cursor drawn over it (the generation-6 video
// path) against the source's own getPixelsR and a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include <cstring>
#include <memory>
#include <vector>

#include "rfb/CursorOverlayPixelBuffer.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"

namespace {

// Times copying the same pixels out at two scales: the whole frame, and the four tiles that meet
// at the cursor's hotspot. frame() and cursor() build their objects on first use and the
// benchmarks share them, so a benchmark that wrote into them would change what later ones measure.
// Reads go through getPixelsR, which yields a pointer and a stride in pixels, and copyRows packs
// those rows tightly into an output vector. The overlay is built anew in each iteration, while its
// scratch vector lives outside the loop so that its memory can be reused.
constexpr int kWidth = bench::kFrameWidth;
constexpr int kHeight = bench::kFrameHeight;
// Tile side in pixels; at 4 bytes per pixel one tile is 64 * 64 * 4 = 16384 bytes.
constexpr int kTile = 64;
// The hotspot sits on a tile corner, so the 32 x 32 cursor spans four tiles.
const plat::Point kCursorPos(16 * kTile, 8 * kTile);

// The lambda runs once, on the first call, so loading and converting the picture costs later calls
// nothing. Benchmarks call this before their timed loop.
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

// An arrow-like 32 x 32 cursor: a triangle visible, the rest transparent.
rfb::CursorWithMask& cursor() {
  static std::unique_ptr<rfb::CursorWithMask> c = [] {
    // The rectangle is relative to the hotspot, which is therefore the cursor's centre. Placed at
    // (1024, 512) it covers x 1008 to 1040 and y 496 to 528, a 16 x 16 quarter in each tile.
    auto cur = std::make_unique<rfb::CursorWithMask>(rfb::PixelFormat::native24(),
                                                     rfb::Rect(-16, -16, 16, 16));
    cur->image().fillRect(cur->getRect(), 0xFFFFFF);
    // The loop below only sets bits, so the mask has to start out clear.
    std::memset(cur->mask(), 0, cur->maskBytes());
    // One bit per pixel, the leftmost pixel in the highest bit: x = 10 lands in byte 1 as 0x80 >>
    // 2 = 0x20. Row y gets y + 1 visible pixels, 528 of the 1024 in all.
    for (int y = 0; y < 32; y++)
      for (int x = 0; x <= y; x++)
        cur->mask()[y * cur->maskStride() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return cur;
  }();
  return *c;
}

// The four tiles under the cursor.
std::vector<rfb::Rect> cursorTiles() {
  std::vector<rfb::Rect> tiles;
  for (int ty = -1; ty <= 0; ty++)
    for (int tx = -1; tx <= 0; tx++) {
      // Gives x from 960 or 1024 and y from 448 or 512, each 64 long, so the frame must be at
      // least 1088 x 576.
      int x = kCursorPos.x + tx * kTile, y = kCursorPos.y + ty * kTile;
      tiles.push_back(rfb::Rect(x, y, x + kTile, y + kTile));
    }
  return tiles;
}

// src points at the rectangle's first pixel, not at the buffer's origin. The stride counts pixels,
// hence the factor 4; a 64-pixel row copies 256 bytes however long the source row is. out must
// hold width * height * 4 bytes.
void copyRows(uint8_t* out, const uint8_t* src, int stride, const rfb::Rect& r) {
  size_t row = size_t(r.width()) * 4;
  for (int y = 0; y < r.height(); y++)
    std::memcpy(out + row * y, src + size_t(stride) * 4 * y, row);
}

void BM_MemcpyFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  size_t bytes = size_t(in.sizeBytes());
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.getData(), bytes);
    // Together with ClobberMemory this makes the compiler treat the output as read, so it cannot
    // drop the copy.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

// The source's rows copied out as the encoder reads them.
void BM_SourceGetPixelsRFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  std::vector<uint8_t> out(size_t(in.sizeBytes()));
  for (auto _ : state) {
    int stride = 0;
    const uint8_t* p = in.getPixelsR(in.getRect(), &stride);
    copyRows(out.data(), p, stride, in.getRect());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}
BENCHMARK(BM_SourceGetPixelsRFrame)->Unit(benchmark::kMillisecond);

// The overlay's full-frame read: a copy into scratch with the cursor drawn,
// then the same row copy.
void BM_OverlayGetPixelsRFrame(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  // Kept across iterations, so growing it is paid for once and not on each read.
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> out(size_t(in.sizeBytes()));
  for (auto _ : state) {
    // Built inside the loop, so setting up the overlay counts towards the measured time.
    rfb::CursorOverlayPixelBuffer pb(in, cursor(), kCursorPos, scratch);
    int stride = 0;
    const uint8_t* p = pb.getPixelsR(pb.getRect(), &stride);
    copyRows(out.data(), p, stride, pb.getRect());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * in.sizeBytes());
}
BENCHMARK(BM_OverlayGetPixelsRFrame)->Unit(benchmark::kMillisecond);

void BM_MemcpyCursorTiles(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  std::vector<rfb::Rect> tiles = cursorTiles();
  std::vector<uint8_t> src(size_t(kTile) * kTile * 4 * tiles.size());
  // Takes the first 4 * 16384 = 65536 bytes of the frame, not the tiles' own pixels: this
  // yardstick needs only the same amount of data, in one contiguous run.
  std::memcpy(src.data(), in.getData(), src.size());
  std::vector<uint8_t> out(src.size());
  for (auto _ : state) {
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_MemcpyCursorTiles)->Unit(benchmark::kMicrosecond);

// Both variants construct the overlay in each iteration, so the difference between them lies in
// the reads and not in the setup.
template <bool kOverlay>
void cursorTilesRead(benchmark::State& state) {
  rfb::ManagedPixelBuffer& in = frame();
  std::vector<rfb::Rect> tiles = cursorTiles();
  std::vector<uint8_t> scratch;
  // Room for one tile, overwritten by each in turn; the byte count at the end therefore multiplies
  // by the number of tiles.
  std::vector<uint8_t> out(size_t(kTile) * kTile * 4);
  for (auto _ : state) {
    rfb::CursorOverlayPixelBuffer overlay(in, cursor(), kCursorPos, scratch);
    // The cast gives both branches the common base type, so one loop serves either buffer.
    rfb::PixelBuffer& pb = kOverlay ? static_cast<rfb::PixelBuffer&>(overlay) : in;
    for (const rfb::Rect& t : tiles) {
      int stride = 0;
      const uint8_t* p = pb.getPixelsR(t, &stride);
      // Copied out before the next read, since the overlay has a single scratch vector for all
      // tiles.
      copyRows(out.data(), p, stride, t);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * tiles.size()));
}

void BM_SourceGetPixelsRCursorTiles(benchmark::State& state) {
  cursorTilesRead<false>(state);
}
BENCHMARK(BM_SourceGetPixelsRCursorTiles)->Unit(benchmark::kMicrosecond);

// Each of these tiles contains part of the cursor, so this shows the overlay's cost where it has
// drawing to do.
void BM_OverlayGetPixelsRCursorTiles(benchmark::State& state) {
  cursorTilesRead<true>(state);
}
BENCHMARK(BM_OverlayGetPixelsRCursorTiles)->Unit(benchmark::kMicrosecond);

}  // namespace
