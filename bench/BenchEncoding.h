#pragma once

// What the benchmarks of the encoders and of the paths built on them
// share: the desktop frames as native 32-bit pixel buffers, an encoder
// callback that collects the output in memory, the whole-frame run, and the
// change of an area with its memcpy yardstick.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "BenchFramePixelBuffer.h"
#include "BenchFrames.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/EncoderCallback.h"

namespace bench {

// Collects an encoder's rectangles in memory. major: the connection's
// protocol generation; standard 3.x viewers take the path of 3, with the
// length prefixes of ZRLE and ZRLE2.
class BenchWriter : public rfb::EncoderCallback {
 public:
  explicit BenchWriter(int major = 4) : EncoderCallback(16384), out(1 << 24), major_(major) {}
  rdr::OutStream* startRect(const rfb::Rect&, int, bool) override { return &out; }
  uint64_t bytesWritten() override { return out.length(); }
  int protocolMajor() override { return major_; }
  rdr::MemOutStream out;

 private:
  int major_;
};

// Inverts r of pb (32 bits per pixel) so that every pixel of it differs.
inline void invertPixels(rfb::ManagedPixelBuffer& pb, const rfb::Rect& r) {
  int stride = 0;
  uint8_t* d = pb.getPixelsRW(r, &stride);
  for (int y = 0; y < r.height(); y++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(d + size_t(y) * size_t(stride) * 4);
    for (int x = 0; x < r.width(); x++)
      row[x] ^= 0x00ffffff;
  }
}

// The least any server does for a change r of pb (32 bits per pixel): its
// rows copied out, packed, to out.
inline void copyPixelsOut(rfb::PixelBuffer& pb, const rfb::Rect& r, uint8_t* out) {
  int stride = 0;
  const uint8_t* p = pb.getPixelsR(r, &stride);
  const size_t rowBytes = size_t(r.width()) * 4;
  for (int y = 0; y < r.height(); y++)
    std::memcpy(out + size_t(y) * rowBytes, p + size_t(y) * size_t(stride) * 4, rowBytes);
}

// Bytes processed are the frame's 32-bit pixels; the output size and the
// compression ratio are counters.
inline void reportEncoded(benchmark::State& state, size_t outBytes, const rfb::Rect& r) {
  const double pixelBytes = double(r.area()) * 4;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixelBytes));
  state.counters["out_bytes"] = double(outBytes);
  state.counters["ratio"] = double(outBytes) / pixelBytes;
}

// enc (writing to writer) encodes the whole of pb as one rectangle per
// iteration.
inline void encodeWholeFrame(benchmark::State& state, rfb::Encoder& enc, BenchWriter& writer,
                             rfb::PixelBuffer& pb) {
  size_t outBytes = 0;
  for (auto _ : state) {
    writer.out.reset();
    enc.writeRect(pb.getRect(), pb, pb);
    outBytes = size_t(writer.out.length());
    benchmark::DoNotOptimize(writer.out.data());
  }
  reportEncoded(state, outBytes, pb.getRect());
}

}  // namespace bench
