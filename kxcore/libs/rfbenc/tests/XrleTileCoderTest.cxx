// The tile coder as TRLE, ZRLE and ZRLE2 put it on the wire.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "EncoderTestSupport.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/XrleEncodeTile.h"
#include "rfbenc/XrleFilterTile.h"
#include "rfbenc/XrleTileState.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

using enctest::RecordingWriter;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;

const PixelFormat kRgb32 = PixelFormat::native24();
const PixelFormat kBgr233;

std::unique_ptr<ManagedPixelBuffer> painted(const PixelFormat& pf, int w, int h,
                                            const std::function<int(int, int)>& paint) {
  auto pb = std::make_unique<ManagedPixelBuffer>(pf, Rect(0, 0, w, h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      enctest::putPixel(*pb, x, y, enctest::distinctPixel(pf, paint(x, y)));
  return pb;
}

// TRLE of all of pb on a connection of the generation: the body, checked
// to decode, and the tiles' subencodings.
std::vector<uint8_t> trle(ManagedPixelBuffer& pb, int major, std::vector<uint8_t>* subs) {
  RecordingWriter writer(major);
  rfb::TRLEEncoder enc(&writer, 15);
  enc.writeRect(pb.getRect(), pb, pb);
  std::vector<uint8_t> body = writer.body(0);
  EXPECT_TRUE(enctest::decodeTrle(body, pb.width(), pb.height(), pb.getPF(), major, subs) ==
              enctest::pixelsOf(pb, pb.getRect()));
  return body;
}

// The inflated tile data of a ZRLE rectangle of all of pb.
std::vector<uint8_t> zrleTiles(ManagedPixelBuffer& pb) {
  RecordingWriter writer;
  rfb::ZRLEEncoder enc(&writer, 16);
  enc.writeRect(pb.getRect(), pb, pb);
  enctest::ZrlePeer peer;
  return peer.inflateBody(writer.body(0), false);
}

struct CpixelCase {
  const char* name;
  PixelFormat pf;
  int major;
  int size;    // CPIXEL bytes
  int offset;  // of the first, within the pixel in memory
};

// The CPIXEL of a solid tile for each kind of 32-bit format. Generation 3
// follows RFC 6143: three bytes only for true colour of depth 24 or less.
TEST(XrleCoder, CpixelBytesOfASolidTile) {
  const CpixelCase cases[] = {
      {"depth 24 at 16,8,0", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0), 4, 3, 0},
      {"depth 24 at 24,16,8", PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8), 4, 3, 1},
      {"alpha in the top byte", PixelFormat::argb32(), 4, 4, 0},
      {"big-endian depth 24", PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0), 4, 3, 1},
      {"big-endian at 24,16,8", PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8), 4, 3, 0},
      {"depth 32 without alpha", PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0), 4, 3,
       0},
      {"gen 3 depth 24", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0), 3, 3, 0},
      {"gen 3 depth 24 high", PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8), 3, 3, 1},
      {"gen 3 big-endian", PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0), 3, 3, 1},
      {"gen 3 depth 32 without alpha", PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0), 3,
       4, 0},
      {"gen 3 colour map", PixelFormat(32, 8, false, false, 0, 0, 0, 0, 0, 0), 3, 4, 0},
      // Not valid, but a viewer's numbers must not overflow the mask.
      {"red beyond 32 bits", PixelFormat(32, 24, false, true, 0xFFFF, 255, 255, 30, 8, 0), 4, 4, 0},
      {"rgb565", PixelFormat::rgb565(), 3, 2, 0},
      {"bgr233", kBgr233, 4, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(c.pf, Rect(0, 0, 5, 3));
    // Bytes 0x11, 0x22, 0x33, 0x44 in memory, less what the format lacks.
    uint32_t pixel = 0x44332211u;
    if (c.pf.bpp == 32 && c.pf.trueColour && c.pf.redMax == 255) {
      rfb::Rgba colour{0x11, 0x22, 0x33, 0x44};
      pixel = c.pf.pixelFromRgba(colour, nullptr);
    }
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++)
        enctest::putPixel(pb, x, y, pixel);
    const uint8_t* mem = reinterpret_cast<const uint8_t*>(&pixel);
    std::vector<uint8_t> expected = {1};
    expected.insert(expected.end(), mem + c.offset, mem + c.offset + c.size);
    RecordingWriter writer(c.major);
    rfb::TRLEEncoder enc(&writer, 15);
    enc.writeRect(pb.getRect(), pb, pb);
    EXPECT_EQ(writer.body(0), expected);
  }
}

TEST(XrleCoder, TrleSubencodings) {
  struct Case {
    const char* name;
    PixelFormat pf;
    int w, h;
    std::function<int(int, int)> paint;
    std::vector<uint8_t> subencodings;
    int bodySize;  // -1: not checked
  };
  const Case cases[] = {
      // The next tile of the same colour reuses the one-colour palette.
      {"solid twice", kRgb32, 32, 16, [](int, int) { return 7; }, {1, 127}, 1 + 3 + 1},
      // Raw 1024, plain RLE 5 x 256, palette RLE 6 + 256, packed 6 + 32.
      {"checkerboard", kRgb32, 16, 16, [](int x, int y) { return (x + y) % 2; }, {2}, 1 + 6 + 32},
      // 128 runs of two 8-bit pixels in 64 colours: raw and plain RLE are
      // both 256 bytes and raw, the earlier, stays.
      {"raw ties with plain RLE",
       kBgr233,
       16,
       16,
       [](int x, int y) { return (y * 8 + x / 2) % 64; },
       {0},
       1 + 256},
      // Rows of one colour, alternating: palette RLE 6 + 2 x 16 ties with
      // packed 6 + 32 and stays.
      {"palette RLE ties with packed", kRgb32, 16, 16, [](int, int y) { return y % 2; }, {130}, -1},
      // Five colours out of the previous tile's nine: same index width (4
      // bits), so the palette is reused.
      {"subset of nine",
       kRgb32,
       32,
       16,
       [](int x, int y) { return x < 16 ? (x + y) % 9 : (x + 2 * y) % 5; },
       {9, 127},
       -1},
      // Out of a previous palette of 17 a five-colour tile cannot reuse.
      {"subset of seventeen",
       kRgb32,
       32,
       16,
       [](int x, int y) { return x < 16 ? (x / 4 + y) % 17 : (x + 2 * y) % 5; },
       {128 + 17, 5},
       -1},
      // A 16-colour palette reused by a 9-colour tile, in palette RLE.
      {"palette RLE reused",
       kRgb32,
       32,
       16,
       [](int x, int y) { return x < 16 ? (x + y) % 16 : (y < 8 ? y : 8); },
       {16, 129},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pb = painted(c.pf, c.w, c.h, c.paint);
    std::vector<uint8_t> subs;
    std::vector<uint8_t> body = trle(*pb, 4, &subs);
    EXPECT_EQ(subs, c.subencodings);
    if (c.bodySize >= 0) {
      EXPECT_EQ(int(body.size()), c.bodySize);
    }
  }
}

TEST(XrleCoder, PaletteRleRunOf300) {
  // 17 colours rule packed out; 300 pixels of colour 0, then runs of 100.
  auto pb = painted(kRgb32, 64, 64, [](int x, int y) {
    int i = y * 64 + x;
    return i < 300 ? 0 : 1 + ((i - 300) / 100) % 16;
  });
  std::vector<uint8_t> tiles = zrleTiles(*pb);
  ASSERT_GE(tiles.size(), 1u + 17 * 3 + 3);
  EXPECT_EQ(tiles[0], 128 + 17);
  const std::vector<uint8_t> run(tiles.begin() + 1 + 17 * 3, tiles.begin() + 1 + 17 * 3 + 3);
  EXPECT_EQ(run, (std::vector<uint8_t>{0x80, 255, 44}));
}

TEST(XrleCoder, TooManyColoursForAPalette) {
  struct Case {
    int colours;
    uint8_t subencoding;
  };
  // 1024 runs of 4 pixels: palette RLE for a palette that fits, plain RLE
  // from 128 colours on.
  const Case cases[] = {{126, 128 + 126}, {128, 128}, {400, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colours);
    auto pb = painted(kRgb32, 64, 64, [&](int x, int y) { return ((y * 64 + x) / 4) % c.colours; });
    EXPECT_EQ(zrleTiles(*pb).at(0), c.subencoding);
  }
}

TEST(XrleCoder, Zrle2WritesEightBitTilesRaw) {
  auto pb = enctest::syntheticBuffer(kBgr233, 100, 70, 3);
  RecordingWriter writer;
  rfb::ZRLE2Encoder enc(&writer, 24);
  enc.writeRect(pb->getRect(), *pb, *pb);
  enctest::Zrle2Peer peer;
  std::vector<uint8_t> data = peer.decompressBody(writer.body(0), false);
  // Four tiles, each 0, 0 and its pixels.
  std::vector<uint8_t> expected;
  for (const Rect& t :
       {Rect(0, 0, 64, 64), Rect(64, 0, 100, 64), Rect(0, 64, 64, 70), Rect(64, 64, 100, 70)}) {
    expected.push_back(0);
    expected.push_back(0);
    std::vector<uint8_t> px = enctest::pixelsOf(*pb, t);
    expected.insert(expected.end(), px.begin(), px.end());
  }
  EXPECT_EQ(data, expected);
}

TEST(XrleCoder, AnalysisAloneEstimatesWithoutWriting) {
  RecordingWriter writer;
  rfb::XrleCoder coder(&writer, nullptr, 16, true, false, false);
  struct Case {
    const char* name;
    std::function<int(int)> paint;
    int estimate;
  };
  const Case cases[] = {
      {"solid", [](int) { return 4; }, 3},
      {"checkerboard", [](int i) { return (i + i / 16) % 2; }, 6 + 32},
      {"all different", [](int i) { return i; }, 256 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> px(257);
    for (int i = 0; i < 256; i++)
      px[size_t(i)] = enctest::distinctPixel(kRgb32, c.paint(i));
    coder.resetPalettes();
    EXPECT_EQ(coder.analyseTile(reinterpret_cast<uint8_t*>(px.data()), 16, 16, kRgb32), c.estimate);
  }
  EXPECT_EQ(writer.out.length(), 0);
}

// Filtered 4-byte tiles are read straight from the frame, masked and
// colour-transformed in one pass; the filter must choose and write exactly
// what it does for a tile copied out first. Every width a tile can have,
// patterns that make each predictor win, and junk in the spare bytes.
struct GatherFormat {
  const char* name;
  rfb::CpixelKind kind;
  int red, green, blue, spare;  // byte positions, -1: no colour transform
};
const GatherFormat kGatherFormats[] = {
    {"rgb888 low 3 bytes", rfb::CpixelKind::Low24, 2, 1, 0, 3},
    {"rgb888 high 3 bytes", rfb::CpixelKind::High24, 1, 2, 3, 0},
    {"32 bits with alpha", rfb::CpixelKind::Bits32, 2, 1, 0, 3},
    {"32 bits, no transform", rfb::CpixelKind::Bits32, -1, -1, -1, -1},
};

uint32_t patternPixel(int pattern, int x, int y, std::mt19937& rng) {
  const uint32_t junk = rng();
  switch (pattern) {
    case 0:  // noise
      return junk;
    case 1:  // rows of steps: left wins
      return uint32_t(x * 3) * 0x010101u ^ (junk & 0xFF000000u);
    case 2:  // columns: above wins
      return uint32_t(y * 5 + (x & 1) * 40) * 0x010203u ^ (junk & 0xFF0000FFu);
    case 3:  // smooth in both directions: gradient
      return uint32_t(x * 2 + y * 3) * 0x00010101u ^ (junk & 0xFF000000u);
    case 4:  // grey with noise in the spare byte: the colour transform
      return uint32_t((x * 7 + y * 13) & 0xFF) * 0x010101u | (junk & 0xFF000000u);
    case 5:  // one colour, noise in the spare byte
      return 0x00A0C0E0u | (junk & 0xFF000000u);
    case 6:  // black, noise in the spare byte
      return junk & 0xFF000000u;
    default:  // one colour but the last pixel (set by the caller)
      return 0x00102030u;
  }
}
constexpr int kPatterns = 8;

// One state through tiles of one colour and predicted tiles in turn: a
// tile of one colour always filters to its first pixel and zeros, whatever
// the tile before left in the state's buffers.
TEST(XrleFilter, TileOfOneColourFiltersToItsPixelAndZerosAfterAnyTile) {
  struct Tile {
    int w, h;
    bool solid;
    uint32_t colour;
  };
  const Tile tiles[] = {{64, 64, true, 0x00A0B0C0u}, {64, 64, false, 0},
                        {32, 8, true, 0x00102030u},  {64, 64, true, 0x00405060u},
                        {16, 64, false, 0},          {64, 64, true, 0x00708090u}};
  rfb::XrleTileState st(64);
  st.kind = rfb::CpixelKind::Low24;
  st.cp = 3;
  st.filter = true;
  st.redIndex = 2;
  st.greenIndex = 1;
  st.blueIndex = 0;
  st.spareIndex = 3;
  std::vector<uint32_t> pixels(64 * 64 + 1), frame(64 * 64);
  st.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  for (size_t i = 0; i < sizeof(tiles) / sizeof(tiles[0]); i++) {
    const Tile& t = tiles[i];
    SCOPED_TRACE("tile " + std::to_string(i));
    const int n = t.w * t.h;
    for (int k = 0; k < n; k++)
      frame[size_t(k)] = t.solid ? t.colour : uint32_t((k % t.w) * 3 + (k / t.w) * 5) * 0x010101u;
    rfb::xrleGatherTile32(st, reinterpret_cast<const uint8_t*>(frame.data()), t.w, t.w, t.h,
                          rfb::xrleSpareMask(st.kind));
    rfb::xrleAnalyseTile(st, t.w, t.h);
    const uint8_t* f = st.filtered;
    if (!t.solid) {
      EXPECT_NE(st.filterFlags & 3, 0);
      continue;
    }
    EXPECT_EQ(st.filterFlags & 3, rfb::kXrlePredictGradient);
    std::vector<uint8_t> zeros(size_t(n - 1) * 4, 0);
    EXPECT_NE(f[0] | f[1] | f[2], 0);
    EXPECT_EQ(0, memcmp(f + 4, zeros.data(), zeros.size()));
  }
}

TEST(XrleFilter, TileReadFromTheFrameFiltersAsACopiedTile) {
  struct Size {
    int w, h;
  };
  std::vector<Size> sizes;
  for (int w = 1; w <= 64; w++)
    for (int h : {1, 3})
      sizes.push_back({w, h});
  for (int w : {1, 4, 7, 8, 9, 31, 33, 63, 64})
    sizes.push_back({w, 64});
  const int kStride = 64 + 11;
  std::mt19937 rng(7);
  for (const GatherFormat& f : kGatherFormats) {
    for (int pattern = 0; pattern < kPatterns; pattern++) {
      for (const Size& sz : sizes) {
        SCOPED_TRACE(std::string(f.name) + ", pattern " + std::to_string(pattern) + ", " +
                     std::to_string(sz.w) + "x" + std::to_string(sz.h));
        const int n = sz.w * sz.h;
        // The frame around the tile, the tile at an odd offset in it.
        std::vector<uint32_t> frame(size_t(kStride) * (sz.h + 1) + 4);
        for (uint32_t& v : frame)
          v = rng();
        uint32_t* at = frame.data() + kStride + 3;
        std::vector<uint32_t> copy(size_t(n) + 1);
        for (int y = 0; y < sz.h; y++)
          for (int x = 0; x < sz.w; x++)
            copy[size_t(y * sz.w + x)] = at[y * kStride + x] = patternPixel(pattern, x, y, rng);
        if (pattern == 7) copy[size_t(n - 1)] = at[(sz.h - 1) * kStride + sz.w - 1] ^= 0x100;

        auto prepared = [&](rfb::XrleTileState& st) {
          st.kind = f.kind;
          st.cp = f.kind == rfb::CpixelKind::Bits32 ? 4 : 3;
          st.filter = true;
          st.redIndex = f.red;
          st.greenIndex = f.green;
          st.blueIndex = f.blue;
          st.spareIndex = f.spare;
        };
        rfb::XrleTileState copied(64), direct(64);
        prepared(copied);
        prepared(direct);
        copied.pixels = reinterpret_cast<uint8_t*>(copy.data());
        rfb::xrleAnalyseTile(copied, sz.w, sz.h);

        std::vector<uint32_t> tile(size_t(n) + 1);
        direct.pixels = reinterpret_cast<uint8_t*>(tile.data());
        rfb::xrleGatherTile32(direct, reinterpret_cast<const uint8_t*>(at), kStride, sz.w, sz.h,
                              rfb::xrleSpareMask(f.kind));
        rfb::xrleAnalyseTile(direct, sz.w, sz.h);

        EXPECT_EQ(direct.filterFlags, copied.filterFlags);
        EXPECT_EQ(0, memcmp(tile.data(), copy.data(), size_t(n) * 4)) << "masked pixels";
        EXPECT_EQ(0, memcmp(direct.filtered, copied.filtered, size_t(n) * 4)) << "filtered bytes";
        EXPECT_FALSE(direct.gathered || direct.transformMade);
      }
    }
  }
}

// The same through the encoder: a rectangle at an odd place in a larger
// buffer, junk in the spare bytes, gives the tile data of a tight copy of
// its pixels, and decodes to them.
TEST(XrleFilter, Zrle2RectangleInsideALargerBufferMatchesItsCopy) {
  std::mt19937 rng(11);
  auto pb = std::make_unique<ManagedPixelBuffer>(kRgb32, Rect(0, 0, 200, 150));
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++)
      enctest::putPixel(*pb, x, y, patternPixel((x / 40 + y / 30) % kPatterns, x, y, rng));
  const Rect rects[] = {Rect(1, 1, 2, 2),      Rect(3, 5, 68, 70),   Rect(7, 0, 136, 65),
                        Rect(13, 9, 200, 150), Rect(0, 0, 200, 150), Rect(65, 63, 130, 128)};
  for (const Rect& r : rects) {
    SCOPED_TRACE(std::to_string(r.tl.x) + "," + std::to_string(r.tl.y) + " " +
                 std::to_string(r.width()) + "x" + std::to_string(r.height()));
    ManagedPixelBuffer copy(kRgb32, Rect(0, 0, r.width(), r.height()));
    int stride = 0;
    pb->getImage(copy.getPixelsRW(copy.getRect(), &stride), r, stride);

    RecordingWriter inside, alone;
    rfb::ZRLE2Encoder encInside(&inside, 24), encAlone(&alone, 24);
    encInside.writeRect(r, *pb, *pb);
    encAlone.writeRect(copy.getRect(), copy, copy);
    EXPECT_EQ(inside.body(0), alone.body(0));
    enctest::Zrle2Peer peer;
    std::vector<uint8_t> got = peer.decode(inside.body(0), r.width(), r.height(), kRgb32, 4, false);
    std::vector<uint8_t> want = enctest::pixelsOf(*pb, r);
    // Only the CPIXEL bytes travel: compare red, green and blue.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 3; i < want.size(); i += 4)
      got[i] = want[i] = 0;
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
