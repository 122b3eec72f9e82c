// The rectangle encoders over the shared screen frames and over the other
// pictures of BenchPictures.h (X clients on Xvfb, a gradient, a photo-like
// picture), each picture sent as one full-screen rectangle to a 32-bit
// rgb888 viewer with the encoders' default settings, through both writers:
// generation 4 (no length prefix) and 3.x (ZRLE and ZRLE2 prefixed with
// their length, as standard viewers read them).
//
// Each benchmark times the encoder and its yardsticks in turns in every
// iteration (the order swapped from one iteration to the next), over the
// same pixels and into the same output memory (the writer's buffer):
// memcpy of the pixel bytes for Raw, Hextile and TRLE; zlib deflate of the
// pixel bytes at ZRLE's settings for ZRLE; for ZRLE2, zstd at exactly its
// settings (level -3, Huffman-coded literals, the level's default window,
// flushed per update) over the pixel bytes, and the same zstd over the very
// bytes ZRLE2's tiles give it (filtered, packed to 3 bytes, fed in ZRLE2's input chunks),
// the part of ZRLE2's time its format fixes. Every compressor carries its
// history from update to update as the encoders do. Counters: ours_ms and
// <yardstick>_ms (medians of the iterations), x_<yardstick> (time ratio),
// out_bytes, <yardstick>_bytes and bytes_x_<yardstick> (size ratio).
//
// BM_Scroll_*: a window scrolling over each picture, the whole window
// encoded at every change (see benchScrolling), for Hextile, TRLE and ZRLE
// to a 3.x viewer. The server's own path sends such a scroll as a copy
// (CopyRect) where the X server copies the window's pixels and the viewer
// takes copies; this is the case without: content drawn anew, or a viewer
// without CopyRect. Hextile and ZRLE also run their earlier tile choices
// and stream (hextileBefore, zrleBefore below) in turns as the yardstick of
// their bytes and time.

#define ZSTD_STATIC_LINKING_ONLY  // the literal compression mode
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <zlib.h>
#include <zstd.h>
#include "BenchEncoding.h"
#include "BenchFrames.h"
#include "BenchStats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/ZlibOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

// Last: Xlib's macros clash with the headers above.
#include "BenchPictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// ZRLE's "ZlibLevel" -1 is zlib's default; ZRLE2's automatic level for
// 32-bit pixels is -3.
constexpr int kZlibLevel = Z_DEFAULT_COMPRESSION;
constexpr int kZstdLevel = -3;
// The frames folder's (at their own size), then the built-in pictures.
rfb::ManagedPixelBuffer* picture(const std::string& name, bool isFrame) {
  return isFrame ? bench::framePixelBuffer(name) : bench::otherPicture(name, XZEL_XVFB);
}

const uint8_t* picturePixels(rfb::ManagedPixelBuffer* pb) {
  int stride = 0;
  return pb->getPixelsRW(pb->getRect(), &stride);
}

// The writer's buffer as plain output memory of at least bytes.
uint8_t* destination(bench::BenchWriter& writer, size_t bytes) {
  writer.out.reset();
  if (size_t(writer.out.getCapacity()) < bytes) writer.out.overrun(int(bytes), 1);
  return reinterpret_cast<uint8_t*>(writer.out.data());
}

// One side of a comparison: does its work once and returns its output size.
struct Side {
  std::string name;
  std::function<size_t()> run;
};

Side memcpySide(bench::BenchWriter& writer, const uint8_t* src, size_t pixelBytes) {
  return {"memcpy", [&writer, src, pixelBytes] {
            std::memcpy(destination(writer, pixelBytes), src, pixelBytes);
            benchmark::ClobberMemory();
            return pixelBytes;
          }};
}

Side deflateSide(bench::BenchWriter& writer, const uint8_t* src, size_t pixelBytes) {
  auto zs = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* z) {
    deflateEnd(z);
    delete z;
  });
  deflateInit2(zs.get(), kZlibLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  const size_t bound = deflateBound(zs.get(), pixelBytes) + 64;
  return {"deflate", [&writer, src, zs, bound, pixelBytes] {
            zs->next_in = const_cast<Bytef*>(src);
            zs->avail_in = unsigned(pixelBytes);
            zs->next_out = destination(writer, bound);
            zs->avail_out = unsigned(bound);
            deflate(zs.get(), Z_SYNC_FLUSH);
            return bound - zs->avail_out;
          }};
}

std::shared_ptr<ZSTD_CCtx> zstdAtZrle2Settings() {
  std::shared_ptr<ZSTD_CCtx> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kZstdLevel);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_enable);
  return cctx;
}

// zstd at ZRLE2's settings over len bytes at data, fed step bytes a call.
Side zstdSide(const char* name, bench::BenchWriter& writer, const uint8_t* data, size_t len,
              size_t step) {
  std::shared_ptr<ZSTD_CCtx> cctx = zstdAtZrle2Settings();
  const size_t bound = ZSTD_compressBound(len) + 64;
  return {name, [&writer, data, len, step, cctx, bound] {
            ZSTD_outBuffer o{destination(writer, bound), bound, 0};
            for (size_t at = 0; at < len; at += step) {
              ZSTD_inBuffer in{data + at, std::min(step, len - at), 0};
              ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_continue);
            }
            ZSTD_inBuffer none{nullptr, 0, 0};
            while (ZSTD_compressStream2(cctx.get(), &o, &none, ZSTD_e_flush) != 0) {
            }
            return o.pos;
          }};
}

// The tiles ZRLE2 hands its zstd stream for the picture, before
// compression: its first update to a generation 4 viewer (no length
// prefix), decompressed.
const std::vector<uint8_t>& zrle2TileData(const std::string& name, rfb::ManagedPixelBuffer* pb) {
  static std::map<std::string, std::vector<uint8_t>> cache;
  std::vector<uint8_t>& data = cache[name];
  if (data.empty()) {
    bench::BenchWriter writer(4);
    std::unique_ptr<rfb::Encoder> enc(rfb::ZRLE2Encoder::create(&writer, 24));
    enc->writeRect(pb->getRect(), *pb, *pb);
    std::shared_ptr<ZSTD_DStream> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    ZSTD_inBuffer in{writer.out.data(), size_t(writer.out.length()), 0};
    std::vector<uint8_t> chunk(1 << 17);
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(ds.get(), &o, &in))) break;
      data.insert(data.end(), chunk.data(), chunk.data() + o.pos);
      // A full buffer may leave output behind in the decompressor.
      if (in.pos == in.size && o.pos < o.size) break;
    }
  }
  return data;
}

enum class Yardstick { Memcpy, Deflate, Zstd };

void benchInTurns(benchmark::State& state, std::string name, bool isFrame,
                  rfb::EncoderFactory factory, int encoding, int major, Yardstick kind) {
  rfb::ManagedPixelBuffer* pb = picture(name, isFrame);
  if (!pb) {
    state.SkipWithError(isFrame ? bench::missingFrameText().c_str() : "picture missing");
    return;
  }
  const size_t pixelBytes = size_t(pb->getRect().area()) * 4;
  bench::BenchWriter writer(major);
  std::unique_ptr<rfb::Encoder> enc(factory(&writer, encoding));
  const uint8_t* src = picturePixels(pb);
  std::vector<Side> sides;
  sides.push_back({"ours", [&] {
                     writer.out.reset();
                     enc->writeRect(pb->getRect(), *pb, *pb);
                     benchmark::DoNotOptimize(writer.out.data());
                     return size_t(writer.out.length());
                   }});
  switch (kind) {
    case Yardstick::Memcpy:
      sides.push_back(memcpySide(writer, src, pixelBytes));
      break;
    case Yardstick::Deflate:
      sides.push_back(deflateSide(writer, src, pixelBytes));
      break;
    case Yardstick::Zstd: {
      sides.push_back(zstdSide("zstd", writer, src, pixelBytes, pixelBytes));
      const std::vector<uint8_t>& tiles = zrle2TileData(name, pb);
      sides.push_back(zstdSide("zstdOverTiles", writer, tiles.data(), tiles.size(),
                               rfb::ZRLE2Encoder::kZstdInputBytes));
      break;
    }
  }
  std::vector<std::vector<double>> times(sides.size());
  std::vector<size_t> bytes(sides.size());
  // One untimed round: buffers and compressor states reach their size.
  for (Side& s : sides)
    s.run();
  size_t round = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < sides.size(); k++) {
      // Swapped order every other round, so neither side always runs on
      // caches the other warmed.
      const size_t i = round % 2 ? sides.size() - 1 - k : k;
      const Clock::time_point t0 = Clock::now();
      bytes[i] = sides[i].run();
      times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    round++;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixelBytes));
  const double ours = bench::median(times[0]);
  state.counters["ours_ms"] = ours;
  state.counters["out_bytes"] = double(bytes[0]);
  for (size_t i = 1; i < sides.size(); i++) {
    const double t = bench::median(times[i]);
    state.counters[sides[i].name + "_ms"] = t;
    state.counters[sides[i].name + "_bytes"] = double(bytes[i]);
    state.counters["x_" + sides[i].name] = t > 0 ? ours / t : 0;
    state.counters["bytes_x_" + sides[i].name] = bytes[i] ? double(bytes[0]) / double(bytes[i]) : 0;
  }
}

// The Hextile encoder's tile choices as they were before coloured
// subrectangles were tried on tiles of more than eight colours: the
// yardstick the scrolling benchmarks weigh today's bytes and time against.
// Its bytes decode to the same picture.
namespace hextileBefore {

using rfb::PixelBuffer;
using rfb::Rect;

constexpr int kTile = 16;

// Tile subencoding bits.
constexpr uint8_t kRaw = 1;
constexpr uint8_t kBackgroundSpecified = 2;
constexpr uint8_t kForegroundSpecified = 4;
constexpr uint8_t kAnySubrects = 8;
constexpr uint8_t kSubrectsColoured = 16;

// Distinct pixel values with their counts, in order of first appearance;
// a ninth value means the tile goes out raw.
template <typename P>
struct ColourCount {
  P values[8];
  int counts[8];
  int size = 0;

  // The value's position, or -1 when it would be a ninth distinct value.
  int add(P v) {
    for (int i = 0; i < size; i++) {
      if (values[i] == v) {
        counts[i]++;
        return i;
      }
    }
    if (size == 8) return -1;
    values[size] = v;
    counts[size] = 1;
    return size++;
  }
  // The most frequent value, the first seen on a tie.
  P mostFrequent() const {
    int best = 0;
    for (int i = 1; i < size; i++)
      if (counts[i] > counts[best]) best = i;
    return values[best];
  }
};

// Raw (1), solid (0), two colours (AnySubrects) or coloured subrectangles.
// Every 7th pixel is looked at first, so that most photographic tiles are
// recognised without a full pass.
template <typename P>
uint8_t testTileType(const P* px, int w, int h, P* bg, P* fg) {
  const int n = w * h;
  ColourCount<P> sample;
  for (int i = 0; i < n; i += 7)
    if (sample.add(px[i]) < 0) return kRaw;
  if (sample.size > 2) {
    *bg = sample.mostFrequent();
    return kAnySubrects | kSubrectsColoured;
  }
  ColourCount<P> all;
  P last = px[0];
  int lastIndex = all.add(last);
  for (int i = 1; i < n; i++) {
    // Runs are common: count them without a search.
    if (px[i] == last) {
      all.counts[lastIndex]++;
      continue;
    }
    last = px[i];
    lastIndex = all.add(last);
    if (lastIndex < 0) return kRaw;
  }
  if (all.size == 1) {
    *bg = all.values[0];
    return 0;
  }
  if (all.size == 2) {
    // values[0] is pixel 0's value, which wins a tie.
    bool firstIsBg = all.counts[0] >= all.counts[1];
    *bg = all.values[firstIsBg ? 0 : 1];
    *fg = all.values[firstIsBg ? 1 : 0];
    return kAnySubrects;
  }
  *bg = all.mostFrequent();
  return kAnySubrects | kSubrectsColoured;
}

// Writes the subrectangle count and the subrectangles to out; -1 when they
// would take more than the raw tile (which also keeps the count below 256).
// Overwrites the pixels of each subrectangle below its first row with bg.
template <typename P>
int encodeTile(P* px, int w, int h, uint8_t type, uint8_t* out, P bg) {
  const int bpp = int(sizeof(P));
  const int limit = w * h * bpp;
  out[0] = 0;
  int len = 1;
  for (int y = 0; y < h; y++) {
    P* row = px + y * w;
    for (int x = 0; x < w;) {
      const P p = row[x];
      if (p == bg) {
        x++;
        continue;
      }
      int sw = 1;
      while (x + sw < w && row[x + sw] == p)
        sw++;
      int sh = 1;
      while (y + sh < h) {
        const P* below = row + sh * w + x;
        int i = 0;
        while (i < sw && below[i] == p)
          i++;
        if (i < sw) break;
        sh++;
      }
      int rw = sw, rh = sh;
      if (y + sh < h) {
        int vh = sh;
        while (y + vh < h && row[vh * w + x] == p)
          vh++;
        if (vh > sh) {
          int vw = 1;
          while (vw < sw) {
            int r = sh;
            while (r < vh && row[r * w + x + vw] == p)
              r++;
            if (r < vh) break;
            vw++;
          }
          if (sw * sh < vw * vh) {
            rw = vw;
            rh = vh;
          }
        }
      }
      out[0]++;
      if (type & kSubrectsColoured) {
        if (len + bpp > limit) return -1;
        memcpy(out + len, &p, bpp);
        len += bpp;
      }
      if (len + 2 > limit) return -1;
      out[len++] = uint8_t(x << 4 | y);
      out[len++] = uint8_t((rw - 1) << 4 | (rh - 1));
      for (int r = 1; r < rh; r++)
        std::fill_n(row + r * w + x, rw, bg);
      x += rw;
    }
  }
  return len;
}

template <typename P>
void writeHextile(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb) {
  const int bpp = int(sizeof(P));
  P tile[kTile * kTile];
  uint8_t subrects[kTile * kTile * sizeof(P)];
  P lastBg = 0, lastFg = 0;
  bool bgValid = false, fgValid = false;

  for (int ty = rect.tl.y; ty < rect.br.y; ty += kTile) {
    const int th = std::min(kTile, rect.br.y - ty);
    for (int tx = rect.tl.x; tx < rect.br.x; tx += kTile) {
      const int tw = std::min(kTile, rect.br.x - tx);
      const Rect t(tx, ty, tx + tw, ty + th);
      pb.getImage(tile, t, 0);

      P bg = 0, fg = 0;
      uint8_t type = testTileType(tile, tw, th, &bg, &fg);
      if (type == kRaw) {
        os.writeU8(kRaw);
        os.writeBytes(tile, tw * th * bpp);
        bgValid = fgValid = false;
        continue;
      }
      if (!bgValid || lastBg != bg) type |= kBackgroundSpecified;
      int len = 0;
      if (type & kAnySubrects) {
        if (type & kSubrectsColoured) {
          fgValid = false;
        } else if (!fgValid || lastFg != fg) {
          type |= kForegroundSpecified;
          lastFg = fg;
          fgValid = true;
        }
        len = encodeTile(tile, tw, th, type, subrects, bg);
        if (len < 0) {
          // encodeTile has painted over part of the tile.
          pb.getImage(tile, t, 0);
          os.writeU8(kRaw);
          os.writeBytes(tile, tw * th * bpp);
          bgValid = fgValid = false;
          continue;
        }
      }
      os.writeU8(type);
      if (type & kBackgroundSpecified) os.writeBytes(&bg, bpp);
      if (type & kForegroundSpecified) os.writeBytes(&fg, bpp);
      if (type & kAnySubrects) os.writeBytes(subrects, len);
      lastBg = bg;
      bgValid = true;
    }
  }
}

class Encoder : public rfb::Encoder {
 public:
  Encoder(rfb::EncoderCallback* writer, int encoding) : rfb::Encoder(writer, encoding) {}
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* writer, int encoding) {
    return std::make_unique<Encoder>(writer, encoding);
  }
  void writeRectData(const rfb::Rect& rect, rdr::OutStream& os, rfb::PixelBuffer& pb,
                     rfb::PixelBuffer&) override {
    if (pb.getPF().bpp == 32) writeHextile<uint32_t>(rect, os, pb);
  }
  std::string shareKey() const override { return "hextileBefore"; }
  std::unique_ptr<rfb::Encoder> twin(rfb::EncoderCallback* writer) const override {
    return create(writer, encoding);
  }
};

}  // namespace hextileBefore

// ZRLE as it was before its stream lost the flush after each row of tiles
// (which only a size budget needs): the same tile coder and compressor,
// each rectangle's length before it, to a 3.x viewer.
namespace zrleBefore {

class Encoder : public rfb::Encoder, public rfb::XrleCallback {
 public:
  Encoder(rfb::EncoderCallback* writer, int encoding)
      : rfb::Encoder(writer, encoding),
        zlib(nullptr, 16384, Z_DEFAULT_COMPRESSION),
        mem(1 << 16),
        coder(writer, this, 64, false, true, false) {
    coder.setCompressed(true);
  }
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* writer, int encoding) {
    return std::make_unique<Encoder>(writer, encoding);
  }
  void writeRectData(const rfb::Rect& rect, rdr::OutStream& os, rfb::PixelBuffer& pb,
                     rfb::PixelBuffer&) override {
    mem.reset();
    zlib.setUnderlying(&mem);
    coder.encodeRect(rect, zlib, pb);
    os.writeU32(uint32_t(mem.length()));
    os.writeBytes(mem.data(), mem.length());
  }
  void endRow() override { zlib.flush(0); }
  std::string shareKey() const override { return "zrleBefore"; }
  std::unique_ptr<rfb::Encoder> twin(rfb::EncoderCallback* writer) const override {
    return create(writer, encoding);
  }

 private:
  rdr::ZlibOutStream zlib;
  rdr::MemOutStream mem;
  rfb::XrleCoder coder;
};

}  // namespace zrleBefore

// A scrolling window: a 1024x768 window in the middle of the picture (less
// on a small one) whose content, the picture's own rows under it, moves up
// by kScrollStep lines at each of kScrollChanges changes. Each change is the
// whole window, encoded as one rectangle by the same encoder (a compressor
// keeps its history from change to change, as on a connection) and, in
// turns, copied out by memcpy and, where there is one, encoded by the
// encoder's earlier tile choices (before), all timed in the thread's CPU
// time. Counters: bytes_per_change (the mean of the sequence), ours_ms and
// memcpy_ms of CPU per change (medians), x_memcpy; with an earlier encoder
// also before_bytes_per_change, bytes_x_before, before_ms and x_before.
constexpr int kScrollStep = 3;
constexpr int kScrollChanges = 20;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void benchScrolling(benchmark::State& state, std::string name, bool isFrame,
                    rfb::EncoderFactory factory, rfb::EncoderFactory before, int encoding,
                    int major) {
  rfb::ManagedPixelBuffer* pic = picture(name, isFrame);
  if (!pic) {
    state.SkipWithError(isFrame ? bench::missingFrameText().c_str() : "picture missing");
    return;
  }
  const int travel = kScrollStep * (kScrollChanges - 1);
  const int ww = std::min(1024, pic->width());
  const int wh = std::min(768, pic->height() - travel);
  if (wh < 16) {
    state.SkipWithError("picture too small to scroll in");
    return;
  }
  const int wx = (pic->width() - ww) / 2;
  const int wy = (pic->height() - travel - wh) / 2;
  const rfb::Rect window(wx, wy, wx + ww, wy + wh);
  rfb::ManagedPixelBuffer desktop(pic->getPF(), pic->getRect());
  int stride = 0;
  const uint32_t* src = reinterpret_cast<const uint32_t*>(pic->getPixelsR(pic->getRect(), &stride));
  const int srcStride = stride;
  uint32_t* dst = reinterpret_cast<uint32_t*>(desktop.getPixelsRW(desktop.getRect(), &stride));
  std::memcpy(dst, src, size_t(srcStride) * size_t(pic->height()) * 4);
  auto scrollTo = [&](int change) {
    for (int y = 0; y < wh; y++)
      std::memcpy(dst + size_t(wy + y) * size_t(stride) + size_t(wx),
                  src + size_t(wy + y + change * kScrollStep) * size_t(srcStride) + size_t(wx),
                  size_t(ww) * 4);
  };

  bench::BenchWriter writer(major), beforeWriter(major);
  std::unique_ptr<rfb::Encoder> enc(factory(&writer, encoding));
  std::unique_ptr<rfb::Encoder> beforeEnc(before ? before(&beforeWriter, encoding) : nullptr);
  std::vector<uint8_t> copy(size_t(window.area()) * 4);
  // ours, memcpy, before.
  const int sides = beforeEnc ? 3 : 2;
  std::vector<double> times[3];
  double bytes[3] = {0, 0, 0};
  size_t changes = 0;
  auto run = [&](int side) {
    if (side == 1) {
      bench::copyPixelsOut(desktop, window, copy.data());
      benchmark::ClobberMemory();
      return 0.0;
    }
    bench::BenchWriter& w = side == 0 ? writer : beforeWriter;
    w.out.reset();
    (side == 0 ? enc : beforeEnc)->writeRect(window, desktop, desktop);
    benchmark::DoNotOptimize(w.out.data());
    return double(w.out.length());
  };
  // One untimed sequence: buffers and compressor states reach their size.
  for (int c = 0; c < kScrollChanges; c++) {
    scrollTo(c);
    for (int k = 0; k < sides; k++)
      run(k);
  }
  size_t round = 0;
  for (auto _ : state) {
    for (int c = 0; c < kScrollChanges; c++) {
      scrollTo(c);
      for (int k = 0; k < sides; k++) {
        // The order turns from change to change, so that no side always
        // runs on caches another warmed.
        const int side = int((size_t(k) + round) % size_t(sides));
        const double t0 = threadCpuMs();
        const double b = run(side);
        times[side].push_back(threadCpuMs() - t0);
        bytes[side] += b;
      }
      changes++;
      round++;
    }
  }
  state.SetBytesProcessed(int64_t(changes) * window.area() * 4);
  const double o = bench::median(times[0]), m = bench::median(times[1]);
  state.counters["bytes_per_change"] = changes ? bytes[0] / double(changes) : 0;
  state.counters["ours_ms"] = o;
  state.counters["memcpy_ms"] = m;
  state.counters["x_memcpy"] = m > 0 ? o / m : 0;
  if (beforeEnc) {
    const double t = bench::median(times[2]);
    state.counters["before_bytes_per_change"] = changes ? bytes[2] / double(changes) : 0;
    state.counters["bytes_x_before"] = bytes[2] > 0 ? bytes[0] / bytes[2] : 0;
    state.counters["before_ms"] = t;
    state.counters["x_before"] = t > 0 ? o / t : 0;
  }
}

struct Registrar {
  Registrar() {
    // Every frame-sized buffer from its own mapping, at the same offset in
    // its page: glibc otherwise raises its threshold after the first such
    // buffer is freed, later ones land in the heap at any offset, and a row
    // copy whose source and destination differ by a few bytes modulo 4 KiB
    // ran 8 times slower than the same copy in the benchmark before.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    struct Kind {
      const char* name;
      rfb::EncoderFactory factory;
      int encoding;
      Yardstick yardstick;
      // The earlier tile choices, for the scrolling benchmarks.
      rfb::EncoderFactory before = nullptr;
    };
    const Kind kinds[] = {
        {"Raw", &rfb::RawEncoder::create, 0, Yardstick::Memcpy},
        {"Hextile", &rfb::HextileEncoder::create, 5, Yardstick::Memcpy,
         &hextileBefore::Encoder::create},
        {"TRLE", &rfb::TRLEEncoder::create, 15, Yardstick::Memcpy},
        {"ZRLE", &rfb::ZRLEEncoder::create, 16, Yardstick::Deflate, &zrleBefore::Encoder::create},
        {"ZRLE2", &rfb::ZRLE2Encoder::create, 24, Yardstick::Zstd}};
    std::vector<std::pair<std::string, bool>> names;
    for (const std::string& f : bench::frameNames())
      names.push_back({f, true});
    for (const char* p : bench::kOtherPictureNames)
      names.push_back({p, false});
    for (const auto& [picture, isFrame] : names) {
      for (const Kind& k : kinds) {
        if (k.yardstick == Yardstick::Zstd || k.encoding == 0) continue;
        benchmark::RegisterBenchmark(
            ("BM_Scroll_" + std::string(k.name) + "_gen3_inTurnsWith_memcpy" +
             (k.before ? "_before/" : "/") + picture)
                .c_str(),
            benchScrolling, picture, isFrame, k.factory, k.before, k.encoding, 3)
            ->Unit(benchmark::kMillisecond);
      }
      for (const Kind& k : kinds)
        for (int major : {4, 3}) {
          const char* versus = k.yardstick == Yardstick::Memcpy    ? "memcpy"
                               : k.yardstick == Yardstick::Deflate ? "deflate"
                                                                   : "zstd";
          benchmark::RegisterBenchmark(
              ("BM_" + std::string(k.name) + "_gen" + std::to_string(major) + "_inTurnsWith_" +
               versus + "/" + picture)
                  .c_str(),
              benchInTurns, picture, isFrame, k.factory, k.encoding, major, k.yardstick)
              ->Unit(benchmark::kMillisecond);
        }
    }
  }
} registrar;

}  // namespace
