// The JPEG encoder over real screen frames, each sent whole as one
// rectangle at the default quality (50), against libjpeg-turbo alone
// compressing the same frame at the same quality and DCT method in one
// call: once from the same 32-bit pixels (the library's own BGRX input, no
// translation) and once from packed RGB rows, the form the encoder hands
// the library after translating. The encoder runs through both writers: on
// a generation-4 connection (_gen4) its images carry no tables after the
// first, on a 3.x one (_gen3) each carries them, as the library alone
// writes a complete JPEG file each time. The _InTurns runs time one image of
// the encoder and one of the library alone from the same 32-bit pixels in
// every iteration, so both see the same load; their counter speed_x is the
// library's median time over the encoder's (1 = as fast).

#include <benchmark/benchmark.h>

#include <glob.h>
#include "BenchFrames.h"
#include "BenchStats.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/JpegEncoder.h"

namespace {

constexpr int kQuality = 50;

struct Frame {
  std::string name;
  std::unique_ptr<rfb::ManagedPixelBuffer> fb;  // the X display's 32-bit format
  std::vector<unsigned char> rgb;               // packed R, G, B
};

std::vector<Frame> loadFrames() {
  std::vector<Frame> frames;
  for (const bench::Frame& f : bench::benchFrames()) {
    Frame frame;
    frame.name = f.name;
    frame.rgb = f.rgb;
    frame.fb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::argb32(),
                                                         rfb::Rect(0, 0, f.width, f.height));
    bench::rgbToPixel32(frame.rgb.data(), f.pixels(), 0xFF,
                        reinterpret_cast<uint32_t*>(frame.fb->getData()));
    frames.push_back(std::move(frame));
  }
  return frames;
}

const std::vector<Frame>& frames() {
  static const std::vector<Frame> loaded = loadFrames();
  return loaded;
}

const Frame* frameFor(benchmark::State& state) {
  return bench::frameFor(state, frames());
}

void finish(benchmark::State& state, const Frame& frame, size_t outBytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.fb->getRect().area() * 4);
  state.counters["outBytes"] = double(outBytes);
}

// major: the connection's generation; 3.x viewers get the tables with
// every image.
class BenchWriter : public rfb::EncoderCallback {
 public:
  explicit BenchWriter(int major) : EncoderCallback(16384), major_(major) {}
  int protocolMajor() override { return major_; }

 private:
  int major_;
};

// The encoder on a connection of generation major, one whole frame per
// image into memory.
class FrameEncoder {
 public:
  // Writes the first image, which carries the tables, untimed.
  FrameEncoder(const Frame& frame, int major) : frame_(frame), writer_(major), enc_(&writer_, 21) {
    enc_.setQuality(kQuality);
    firstBytes = encode();
  }

  // One image; its size.
  size_t encode() {
    os_.reset();
    enc_.writeRectData(kAll, os_, *frame_.fb, *frame_.fb);
    benchmark::DoNotOptimize(os_.data());
    return size_t(os_.length());
  }

  size_t firstBytes = 0;

 private:
  const Frame& frame_;
  const rfb::Rect kAll = frame_.fb->getRect();
  BenchWriter writer_;
  rfb::JpegEncoder enc_;
  rdr::MemOutStream os_{8 << 20};
};

void jpegEncoder(benchmark::State& state, int major) {
  const Frame* frame = frameFor(state);
  if (!frame) return;
  FrameEncoder enc(*frame, major);
  size_t outBytes = 0;
  for (auto _ : state)
    outBytes = enc.encode();
  finish(state, *frame, outBytes);
  state.counters["firstBytes"] = double(enc.firstBytes);
}

// libjpeg-turbo alone: one complete JPEG file per frame into memory.
class LibjpegAlone {
 public:
  LibjpegAlone(const Frame& frame, bool fromRgb)
      : px(fromRgb ? frame.rgb.data() : frame.fb->getData()),
        rowBytes(frame.fb->width() * (fromRgb ? 3 : 4)),
        buffer(static_cast<unsigned char*>(malloc(kCapacity))) {
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.image_width = JDIMENSION(frame.fb->width());
    cinfo.image_height = JDIMENSION(frame.fb->height());
    cinfo.input_components = fromRgb ? 3 : 4;
    cinfo.in_color_space = fromRgb ? JCS_RGB : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    cinfo.dct_method = JDCT_IFAST;
  }
  ~LibjpegAlone() {
    jpeg_destroy_compress(&cinfo);
    free(buffer);
  }
  LibjpegAlone(const LibjpegAlone&) = delete;
  LibjpegAlone& operator=(const LibjpegAlone&) = delete;

  // One image; its size.
  size_t compress() {
    unsigned long size = kCapacity;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(px + size_t(cinfo.next_scanline) * rowBytes);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    benchmark::DoNotOptimize(buffer);
    return size;
  }

 private:
  static constexpr unsigned long kCapacity = 8 << 20;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  const uint8_t* px;
  int rowBytes;
  unsigned char* buffer;
};

void compressAlone(benchmark::State& state, const Frame& frame, bool fromRgb) {
  LibjpegAlone alone(frame, fromRgb);
  size_t outBytes = 0;
  for (auto _ : state)
    outBytes = alone.compress();
  finish(state, frame, outBytes);
}

void jpegEncoderInTurns(benchmark::State& state, int major) {
  using Clock = std::chrono::steady_clock;
  const Frame* frame = frameFor(state);
  if (!frame) return;
  FrameEncoder enc(*frame, major);
  LibjpegAlone alone(*frame, false);
  std::vector<double> ours, yardstick;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    enc.encode();
    const Clock::time_point t1 = Clock::now();
    alone.compress();
    const Clock::time_point t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    yardstick.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["ours_ms"] = bench::median(ours);
  state.counters["alone_ms"] = bench::median(yardstick);
  state.counters["speed_x"] = bench::median(yardstick) / bench::median(ours);
}

void BM_LibjpegAloneBgrx(benchmark::State& state) {
  if (const Frame* frame = frameFor(state)) compressAlone(state, *frame, false);
}

void BM_LibjpegAloneRgb(benchmark::State& state) {
  if (const Frame* frame = frameFor(state)) compressAlone(state, *frame, true);
}

void BM_JpegEncoder_gen4(benchmark::State& state) {
  jpegEncoder(state, 4);
}

void BM_JpegEncoder_gen3(benchmark::State& state) {
  jpegEncoder(state, 3);
}

void BM_JpegEncoder_gen4_vsLibjpegAloneBgrx_InTurns(benchmark::State& state) {
  jpegEncoderInTurns(state, 4);
}

void BM_JpegEncoder_gen3_vsLibjpegAloneBgrx_InTurns(benchmark::State& state) {
  jpegEncoderInTurns(state, 3);
}

BENCHMARK(BM_JpegEncoder_gen4)->Apply(bench::frameIndexArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncoder_gen3)->Apply(bench::frameIndexArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegAloneBgrx)->Apply(bench::frameIndexArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegAloneRgb)->Apply(bench::frameIndexArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncoder_gen4_vsLibjpegAloneBgrx_InTurns)
    ->Apply(bench::frameIndexArgs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK(BM_JpegEncoder_gen3_vsLibjpegAloneBgrx_InTurns)
    ->Apply(bench::frameIndexArgs)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace
