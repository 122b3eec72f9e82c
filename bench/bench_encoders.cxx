// The rectangle encoders over the shared screen frames, each frame sent as
// one full-screen rectangle to a 32-bit rgb888 viewer with the encoders'
// default settings, through both writers: generation 4 (no length prefix)
// and 3.x (ZRLE and ZRLE2 prefixed with their length, as standard viewers
// read them). Yardsticks in the same run: memcpy of the frame's pixel bytes
// (for Raw and Hextile), zlib deflate of the same bytes at ZRLE's settings
// and zstd at exactly ZRLE2's (level -3, Huffman-coded literals, the
// level's default window, flushed per update), each with its history
// carried from update to update as the encoders' is. Names say which. The
// same zstd over the very bytes ZRLE2's tiles give it (filtered, packed to
// 3 bytes, 16 KiB a call) is the part of ZRLE2's time its format fixes.

#define ZSTD_STATIC_LINKING_ONLY  // the literal compression mode
#include <benchmark/benchmark.h>

#include <zlib.h>
#include <zstd.h>
#include "BenchEncoding.h"
#include "BenchFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kPixelBytes = size_t(kWidth) * kHeight * 4;
// ZRLE's "ZlibLevel" -1 is zlib's default; ZRLE2's automatic level for
// 32-bit pixels is -3.
constexpr int kZlibLevel = Z_DEFAULT_COMPRESSION;
constexpr int kZstdLevel = -3;
const char* const kFrames[] = {"desktop", "photo", "term", "web"};

rfb::ManagedPixelBuffer* frame(const std::string& name) {
  return bench::framePixelBuffer(name);
}

const uint8_t* framePixels(rfb::ManagedPixelBuffer* pb) {
  int stride = 0;
  return pb->getPixelsRW(pb->getRect(), &stride);
}

// The message writer's part: rectangle bodies into one reused buffer.

void benchEncoder(benchmark::State& state, const char* name, rfb::EncoderFactory factory,
                  int encoding, int major) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  bench::BenchWriter writer(major);
  std::unique_ptr<rfb::Encoder> enc(factory(&writer, encoding));
  bench::encodeWholeFrame(state, *enc, writer, *pb);
}

void benchMemcpy(benchmark::State& state, const char* name) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  std::vector<uint8_t> dst(kPixelBytes);
  const uint8_t* src = framePixels(pb);
  for (auto _ : state) {
    memcpy(dst.data(), src, kPixelBytes);
    benchmark::ClobberMemory();
  }
  bench::reportEncoded(state, kPixelBytes);
}

void benchDeflate(benchmark::State& state, const char* name) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  z_stream zs{};
  deflateInit2(&zs, kZlibLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&zs, kPixelBytes) + 64);
  size_t outBytes = 0;
  for (auto _ : state) {
    zs.next_in = const_cast<Bytef*>(framePixels(pb));
    zs.avail_in = unsigned(kPixelBytes);
    zs.next_out = out.data();
    zs.avail_out = unsigned(out.size());
    deflate(&zs, Z_SYNC_FLUSH);
    outBytes = out.size() - zs.avail_out;
  }
  deflateEnd(&zs);
  bench::reportEncoded(state, outBytes);
}

// literals: Huffman-coded literals, as the zstd output stream sets them up.
void benchZstd(benchmark::State& state, const char* name, bool literals) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
  if (literals) ZSTD_CCtx_setParameter(cctx, ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  std::vector<uint8_t> out(ZSTD_compressBound(kPixelBytes) + 64);
  size_t outBytes = 0;
  for (auto _ : state) {
    ZSTD_inBuffer in{framePixels(pb), kPixelBytes, 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    while (ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_flush) != 0) {
    }
    outBytes = o.pos;
  }
  ZSTD_freeCCtx(cctx);
  bench::reportEncoded(state, outBytes);
}

// zstd at ZRLE2's settings over ZRLE2's uncompressed tile data, fed as its
// stream feeds it.
void benchZstdZrle2Stream(benchmark::State& state, const char* name) {
  rfb::ManagedPixelBuffer* pb = frame(name);
  if (!pb) {
    state.SkipWithError("frame missing");
    return;
  }
  bench::BenchWriter writer;
  rfb::XrleCoder coder(&writer, nullptr, 64, true, false, true);
  rdr::MemOutStream tiles(1 << 24);
  coder.encodeRect(pb->getRect(), tiles, *pb);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(tiles.data());
  const size_t len = size_t(tiles.length());
  constexpr size_t kStep = 16384;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  std::vector<uint8_t> out(ZSTD_compressBound(len) + 64);
  size_t outBytes = 0;
  for (auto _ : state) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    for (size_t at = 0; at < len; at += kStep) {
      ZSTD_inBuffer in{data + at, std::min(kStep, len - at), 0};
      ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_flush) != 0) {
    }
    outBytes = o.pos;
  }
  ZSTD_freeCCtx(cctx);
  bench::reportEncoded(state, outBytes);
}

struct Registrar {
  Registrar() {
    struct Kind {
      const char* name;
      rfb::EncoderFactory factory;
      int encoding;
    };
    const Kind kinds[] = {{"Raw", &rfb::RawEncoder::create, 0},
                          {"Hextile", &rfb::HextileEncoder::create, 5},
                          {"TRLE", &rfb::TRLEEncoder::create, 15},
                          {"ZRLE", &rfb::ZRLEEncoder::create, 16},
                          {"ZRLE2", &rfb::ZRLE2Encoder::create, 24}};
    for (const char* f : kFrames) {
      const std::string frameName(f);
      for (const Kind& k : kinds)
        for (int major : {4, 3})
          benchmark::RegisterBenchmark(
              ("BM_" + std::string(k.name) + "_gen" + std::to_string(major) + "/" + frameName)
                  .c_str(),
              benchEncoder, f, k.factory, k.encoding, major)
              ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_memcpy/" + frameName).c_str(), benchMemcpy, f)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("BM_deflate_level-1_window15_mem8/" + frameName).c_str(),
                                   benchDeflate, f)
          ->Unit(benchmark::kMillisecond);
      // Raw literals: not ZRLE2's settings, shown for what literal coding costs.
      benchmark::RegisterBenchmark(("BM_zstd_level-3_rawLiterals/" + frameName).c_str(), benchZstd,
                                   f, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("BM_zstd_level-3_huffmanLiterals_defaultWindow/" + frameName).c_str(), benchZstd, f,
          true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("BM_zstd_level-3_huffmanLiterals_defaultWindow_overZRLE2TileData/" + frameName).c_str(),
          benchZstdZrle2Stream, f)
          ->Unit(benchmark::kMillisecond);
    }
  }
} registrar;

}  // namespace
