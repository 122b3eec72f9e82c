// The vector paths of the tile coder (gather, colour transform,
// predictors, 3-byte packing) against its portable code: the same filter
// choice and the same bytes at every level the processor runs.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/XrleEncodeTile.h"
#include "rfbenc/XrleFilterTile.h"
#include "rfbenc/XrleTileState.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

using rfb::XrleSimd;

// Runs the body with the tile coder held to a level, then lifts the cap.
class SimdCap {
 public:
  explicit SimdCap(XrleSimd cap) : before(rfb::xrleLimitSimd(cap)) {}
  ~SimdCap() { rfb::xrleLimitSimd(before); }

 private:
  XrleSimd before;
};

// The vector levels this processor runs, narrowest first.
std::vector<XrleSimd> vectorLevels() {
  std::vector<XrleSimd> levels;
  for (XrleSimd s : {XrleSimd::kSse2, XrleSimd::kAvx2})
    if (int(s) <= int(rfb::xrleCpuSimd())) levels.push_back(s);
  return levels;
}

const char* levelName(XrleSimd s) {
  return s == XrleSimd::kAvx2 ? "AVX2" : s == XrleSimd::kSse2 ? "SSE2" : "none";
}

struct TileFormat {
  const char* name;
  rfb::CpixelKind kind;
  int bytesPerPixel;
  int red, green, blue, spare;  // byte positions, -1: no colour transform
};
const TileFormat kTileFormats[] = {
    {"rgb888 low 3 bytes", rfb::CpixelKind::Low24, 4, 2, 1, 0, 3},
    {"rgb888 high 3 bytes", rfb::CpixelKind::High24, 4, 1, 2, 3, 0},
    {"32 bits with alpha", rfb::CpixelKind::Bits32, 4, 2, 1, 0, 3},
    {"32 bits, no transform", rfb::CpixelKind::Bits32, 4, -1, -1, -1, -1},
    {"16 bits", rfb::CpixelKind::Bits16, 2, -1, -1, -1, -1},
};

// Tile content that makes each filter win somewhere, junk in the spare
// byte where there is one.
uint32_t tilePixel(int pattern, int x, int y, std::mt19937& rng) {
  const uint32_t junk = rng();
  switch (pattern) {
    case 0:  // noise
      return junk;
    case 1:  // rows of steps: left
      return uint32_t(x * 3) * 0x010101u ^ (junk & 0xFF000000u);
    case 2:  // columns: above
      return uint32_t(y * 5 + (x & 1) * 40) * 0x010203u ^ (junk & 0xFF0000FFu);
    case 3:  // smooth: gradient
      return uint32_t(x * 2 + y * 3) * 0x00010101u ^ (junk & 0xFF000000u);
    case 4:  // grey: the colour transform
      return uint32_t((x * 7 + y * 13) & 0xFF) * 0x010101u | (junk & 0xFF000000u);
    case 5:  // one colour
      return 0x00A0C0E0u | (junk & 0xFF000000u);
    case 6:  // one colour but the last pixel (set by the caller)
      return 0x00102030u;
    default:  // black
      return junk & 0xFF000000u;
  }
}
constexpr int kPatterns = 8;

struct Filtered {
  uint8_t flags = 0;
  std::vector<uint8_t> pixels;    // as the state holds them after analysis
  std::vector<uint8_t> filtered;  // the bytes a raw tile writes
};

// The tile at `at` (rows stride pixels apart) through the filter: read
// straight from the frame when direct (4-byte pixels), else copied first.
Filtered filterTile(const TileFormat& f, const uint8_t* at, int stride, int w, int h, bool direct) {
  const int n = w * h;
  const size_t bytes = size_t(n) * f.bytesPerPixel;
  rfb::XrleTileState st(64);
  st.kind = f.kind;
  st.cp = rfb::XrleCoder::cpixelSize(f.kind);
  st.filter = true;
  st.redIndex = f.red;
  st.greenIndex = f.green;
  st.blueIndex = f.blue;
  st.spareIndex = f.spare;
  std::vector<uint8_t> tile(bytes + 4);
  st.pixels = tile.data();
  if (direct) {
    rfb::xrleGatherTile32(st, at, stride, w, h, rfb::xrleSpareMask(f.kind));
  } else {
    const size_t rowBytes = size_t(w) * f.bytesPerPixel;
    for (int y = 0; y < h; y++)
      memcpy(tile.data() + y * rowBytes, at + size_t(y) * stride * f.bytesPerPixel, rowBytes);
  }
  rfb::xrleAnalyseTile(st, w, h);
  Filtered out;
  out.flags = st.filterFlags;
  out.pixels.assign(tile.begin(), tile.begin() + bytes);
  out.filtered.assign(st.filtered, st.filtered + bytes);
  return out;
}

TEST(XrleSimd, FilterChoosesAndWritesAsThePortableCode) {
  if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
  struct Size {
    int w, h;
  };
  std::vector<Size> sizes;
  for (int w = 1; w <= 64; w++)
    sizes.push_back({w, w % 3 + 1});
  for (int w : {1, 2, 7, 8, 9, 31, 32, 33, 63, 64})
    for (int h : {17, 64})
      sizes.push_back({w, h});
  std::mt19937 rng(5);
  for (const TileFormat& f : kTileFormats) {
    const int bpp = f.bytesPerPixel;
    for (int pattern = 0; pattern < kPatterns; pattern++) {
      for (const Size& sz : sizes) {
        // The tile at an odd place in a frame wider than itself.
        const int stride = sz.w + 13;
        std::vector<uint8_t> frame(size_t(stride) * (sz.h + 2) * bpp + 8);
        for (uint8_t& b : frame)
          b = uint8_t(rng());
        uint8_t* at = frame.data() + (size_t(stride) + 5) * bpp;
        for (int y = 0; y < sz.h; y++)
          for (int x = 0; x < sz.w; x++) {
            uint32_t v = tilePixel(pattern, x, y, rng);
            if (pattern == 6 && x == sz.w - 1 && y == sz.h - 1) v ^= 0x00010000u;
            memcpy(at + (size_t(y) * stride + x) * bpp, &v, size_t(bpp));
          }
        for (bool direct : {false, true}) {
          if (direct && bpp != 4) continue;
          SCOPED_TRACE(std::string(f.name) + ", pattern " + std::to_string(pattern) + ", " +
                       std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                       (direct ? ", from the frame" : ", copied"));
          Filtered want;
          {
            SimdCap cap(XrleSimd::kNone);
            want = filterTile(f, at, stride, sz.w, sz.h, direct);
          }
          for (XrleSimd level : vectorLevels()) {
            SCOPED_TRACE(levelName(level));
            SimdCap cap(level);
            const Filtered got = filterTile(f, at, stride, sz.w, sz.h, direct);
            ASSERT_EQ(got.flags, want.flags);
            ASSERT_EQ(got.pixels, want.pixels);
            ASSERT_EQ(got.filtered, want.filtered);
          }
        }
      }
    }
  }
}

// Whole rectangles through the encoders (the gather, the filter and the
// 3-byte packing of raw tiles): every viewer format, widths 1 to 65 at odd
// offsets, both protocol generations.
TEST(XrleSimd, EncodersWriteThePortableBytesInEveryViewerFormat) {
  if (vectorLevels().empty()) GTEST_SKIP() << "no vector level on this processor";
  struct Kind {
    const char* name;
    rfb::EncoderFactory factory;
    int encoding;
  };
  const Kind kinds[] = {{"TRLE", &rfb::TRLEEncoder::create, 15},
                        {"ZRLE", &rfb::ZRLEEncoder::create, 16},
                        {"ZRLE2", &rfb::ZRLE2Encoder::create, 24}};
  std::vector<rfb::Rect> rects;
  for (int w = 1; w <= 65; w++) {
    const int x = (w * 7) % 23, y = (w * 5) % 11;
    rects.push_back(rfb::Rect(x, y, x + w, y + (w % 2 ? 3 : 66)));
  }
  for (const auto& format : enctest::viewerFormats()) {
    auto pb = enctest::syntheticBuffer(format.pf, 96, 80, 3);
    for (const Kind& kind : kinds) {
      for (int major : {3, 4}) {
        SCOPED_TRACE(std::string(kind.name) + " " + format.name + " gen " + std::to_string(major));
        auto encode = [&]() {
          enctest::RecordingWriter writer(major);
          auto enc = kind.factory(&writer, kind.encoding);
          for (const rfb::Rect& r : rects)
            enc->writeRect(r, *pb, *pb);
          return writer.all();
        };
        std::vector<uint8_t> want;
        {
          SimdCap cap(XrleSimd::kNone);
          want = encode();
        }
        for (XrleSimd level : vectorLevels()) {
          SCOPED_TRACE(levelName(level));
          SimdCap cap(level);
          EXPECT_TRUE(encode() == want);
        }
      }
    }
  }
}

}  // namespace
