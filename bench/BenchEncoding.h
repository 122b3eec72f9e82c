#pragma once

// What the benchmarks of the encoders and of the paths built on them
// share: the desktop frames as native 32-bit pixel buffers, an encoder
// callback that collects the output in memory, and the whole-frame run.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "BenchFrames.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/EncoderCallback.h"

namespace bench {

// The frame "<name>.ppm" of the frames folder, loaded once; null when absent.
inline rfb::ManagedPixelBuffer* framePixelBuffer(const std::string& name) {
  static std::map<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<rfb::ManagedPixelBuffer>& pb = cache[name];
  std::vector<uint8_t> rgb = readFrameRgb(std::string(ZEL_SHARED_DIR) + "/frames/" + name + ".ppm");
  if (rgb.empty()) return nullptr;
  pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                 rfb::Rect(0, 0, kFrameWidth, kFrameHeight));
  rgbToPixel32(rgb.data(), kFramePixels, 0, reinterpret_cast<uint32_t*>(pb->getData()));
  return pb.get();
}

// Collects an encoder's rectangles in memory. major: the connection's
// protocol generation; standard 3.x viewers take the path of 3, with the
// length prefixes of ZRLE and ZRLE2.
class BenchWriter : public rfb::EncoderCallback {
 public:
  explicit BenchWriter(int major = 4) : EncoderCallback(16384), out(1 << 24), major_(major) {}
  rdr::OutStream* startRect(const rfb::Rect&, int, bool) override { return &out; }
  int bytesWritten() override { return out.length(); }
  int protocolMajor() override { return major_; }
  rdr::MemOutStream out;

 private:
  int major_;
};

// Bytes processed are the frame's 32-bit pixels; the output size and the
// compression ratio are counters.
inline void reportEncoded(benchmark::State& state, size_t outBytes) {
  const double pixelBytes = double(kFramePixels) * 4;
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
  reportEncoded(state, outBytes);
}

}  // namespace bench
