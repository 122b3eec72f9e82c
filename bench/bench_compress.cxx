// The compressing output streams over real screen frames, against zlib and
// zstd called directly on the same bytes in one call, at the levels the
// encoders use: ZRLE's zlib default level (-1) and ZRLE2's zstd levels (-3
// for 32-bit pixels, 7 for 16-bit ones). Each frame is sent as one update:
// written a pixel row at a time and flushed at its end, with the
// compression history carried over from update to update.

#define ZSTD_STATIC_LINKING_ONLY
#include <benchmark/benchmark.h>

#include <glob.h>
#include <zlib.h>
#include <zstd.h>
#include "BenchFrames.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/ZlibOutStream.h"
#include "rdr/ZstdOutStream.h"

namespace {

// One frame ready to be compressed. The rows lie in pixels without padding, so row y starts at y *
// rowBytes, and pixels.size() is height * rowBytes, the uncompressed size that every figure is
// measured against.
struct Frame {
  std::string name;
  int height = 0;
  size_t rowBytes = 0;
  std::vector<char> pixels;  // 32-bit pixels, as a true-colour client takes them
};

std::vector<Frame> loadFrames() {
  std::vector<Frame> frames;
  for (const bench::Frame& f : bench::benchFrames()) {
    Frame frame;
    frame.name = f.name;
    frame.height = f.height;
    frame.rowBytes = size_t(f.width) * 4;
    frame.pixels.resize(f.pixels() * 4);
    bench::rgbToPixel32(f.rgb.data(), f.pixels(), 0,
                        reinterpret_cast<uint32_t*>(frame.pixels.data()));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The frames are converted once, on the first call, and kept to the end of the run, so the
// pointers that frameFor() hands out stay valid.
const std::vector<Frame>& frames() {
  static const std::vector<Frame> loaded = loadFrames();
  return loaded;
}

const Frame* frameFor(benchmark::State& state) {
  return bench::frameFor(state, frames());
}

// Both figures relate to the uncompressed frame: the rate counts pixel bytes taken in, and the
// ratio is output over input, so smaller is better. A frame of 4,000,000 bytes sent in 1,000,000
// gives 0.25; BM_Memcpy gives 1.
void finish(benchmark::State& state, const Frame& frame, size_t compressed) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.pixels.size()));
  state.counters["ratio"] = double(compressed) / double(frame.pixels.size());
}

void frameArgs(benchmark::internal::Benchmark* b) {
  bench::frameIndexArgs(b);
  b->Unit(benchmark::kMillisecond);
}

// Yardstick for the bandwidth: the frame copied.
void BM_Memcpy(benchmark::State& state) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  std::vector<char> dst(frame->pixels.size());
  for (auto _ : state) {
    memcpy(dst.data(), frame->pixels.data(), dst.size());
    // Makes the compiler treat the copied bytes as read, so that it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  finish(state, *frame, dst.size());
}
BENCHMARK(BM_Memcpy)->Apply(frameArgs);

void BM_ZlibOutStream(benchmark::State& state) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  rdr::MemOutStream mem(int(frame->pixels.size()));
  // Built outside the loop, so the history runs through all iterations: from the second one on,
  // the stream has already seen this same frame.
  rdr::ZlibOutStream z(&mem, 0, -1, false);
  size_t compressed = 0;
  for (auto _ : state) {
    // Only the output is emptied; z keeps its state. That makes mem.length() below the size of
    // this one update.
    mem.reset();
    for (int y = 0; y < frame->height; y++)
      z.writeBytes(frame->pixels.data() + size_t(y) * frame->rowBytes, frame->rowBytes);
    z.flush();
    compressed = mem.length();
  }
  finish(state, *frame, compressed);
}
BENCHMARK(BM_ZlibOutStream)->Apply(frameArgs);

void BM_ZlibDirect(benchmark::State& state) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  z_stream zs{};
  deflateInit2(&zs, -1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() needs the initialised stream, so it comes after deflateInit2(). The spare bytes
  // leave room for the marker that a sync flush appends.
  std::vector<char> out(deflateBound(&zs, frame->pixels.size()) + 64);
  size_t compressed = 0;
  for (auto _ : state) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(frame->pixels.data()));
    zs.avail_in = unsigned(frame->pixels.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = unsigned(out.size());
    // A sync flush puts out everything pending but leaves the stream open. Z_FINISH would end it,
    // and the next iteration could not go on with the same history.
    deflate(&zs, Z_SYNC_FLUSH);
    compressed = out.size() - zs.avail_out;
  }
  deflateEnd(&zs);
  finish(state, *frame, compressed);
}
BENCHMARK(BM_ZlibDirect)->Apply(frameArgs);

// The first argument is the frame's index, the second the level: three frames make six runs. With
// no frames, index 0 is still registered for each level, and the benchmark leaves through its null
// check.
void zstdLevels(benchmark::internal::Benchmark* b) {
  for (int level : {-3, 7})
    for (size_t i = 0; i < std::max<size_t>(1, bench::benchFrames().size()); i++)
      b->Args({int64_t(i), level});
  b->Unit(benchmark::kMillisecond);
}

void BM_ZstdOutStream(benchmark::State& state) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  rdr::MemOutStream mem(int(frame->pixels.size()));
  rdr::ZstdOutStream z(&mem, 0, int(state.range(1)));
  size_t compressed = 0;
  for (auto _ : state) {
    mem.reset();
    for (int y = 0; y < frame->height; y++)
      z.writeBytes(frame->pixels.data() + size_t(y) * frame->rowBytes, frame->rowBytes);
    z.flushBlock(false);
    compressed = mem.length();
  }
  finish(state, *frame, compressed);
}
BENCHMARK(BM_ZstdOutStream)->Apply(zstdLevels);

void BM_ZstdDirect(benchmark::State& state) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, int(state.range(1)));
  // Negative levels leave literals uncompressed by default; this turns their compression on at
  // both levels. The parameter is among those that ZSTD_STATIC_LINKING_ONLY makes visible.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  std::vector<char> out(ZSTD_compressBound(frame->pixels.size()) + 64);
  size_t compressed = 0;
  for (auto _ : state) {
    ZSTD_inBuffer in{frame->pixels.data(), frame->pixels.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // ZSTD_e_flush completes the block but not the zstd frame, so the context carries its history
    // into the next iteration.
    ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_flush);
    compressed = o.pos;
  }
  ZSTD_freeCCtx(cctx);
  finish(state, *frame, compressed);
}
BENCHMARK(BM_ZstdDirect)->Apply(zstdLevels);

}  // namespace
