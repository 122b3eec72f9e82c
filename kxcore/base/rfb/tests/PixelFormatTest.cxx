#include "rfb/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedColourMap.h"

namespace {

using rfb::PixelFormat;

std::string printed(const PixelFormat& pf) {
  char buf[128] = "";
  pf.print(buf);
  return buf;
}

PixelFormat fromWire(const std::vector<uint8_t>& bytes) {
  rdr::MemInStream is(bytes.data(), int(bytes.size()));
  PixelFormat pf;
  pf.read(is);
  return pf;
}

std::vector<uint8_t> toWire(const PixelFormat& pf) {
  rdr::MemOutStream os;
  pf.write(os);
  return std::vector<uint8_t>(os.data(), os.data() + os.length());
}

TEST(PixelFormat, PrintsItsDescription) {
  const struct {
    PixelFormat pf;
    const char* text;
  } cases[] = {
      {PixelFormat(), "depth 8 (8 bpp) bgr233"},
      {PixelFormat::native24(), "depth 24 (32 bpp) little-endian rgb888"},
      {PixelFormat::argb32(), "depth 32 (32 bpp) little-endian argb8888"},
      {PixelFormat::rgba32(), "depth 32 (32 bpp) little-endian abgr8888"},
      {PixelFormat::pal8(), "depth 8 (8 bpp) colour-map"},
      {PixelFormat::bgr888(), "depth 24 (32 bpp) little-endian bgr888"},
      {PixelFormat::rgb565(), "depth 16 (16 bpp) little-endian rgb565"},
      {PixelFormat::rgb555(), "depth 15 (16 bpp) little-endian rgb555"},
      {PixelFormat::rgb222(), "depth 6 (8 bpp) rgb222"},
      {PixelFormat::rgb111(), "depth 3 (8 bpp) rgb111"},
      {PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0),
       "depth 24 (32 bpp) big-endian rgb888"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0),
       "depth 32 (32 bpp) little-endian rgb max 255,255,255 shift 16,8,0"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 24, 16, 8, 0, 255),
       "depth 32 (32 bpp) little-endian rgba8888"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 8, 16, 24, 0, 255),
       "depth 32 (32 bpp) little-endian bgra8888"},
      {PixelFormat(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15),
       "depth 16 (16 bpp) little-endian argb4444"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 0, 16, 8, 24, 255),
       "depth 32 (32 bpp) little-endian rgb max 255,255,255 shift 0,16,8 alpha max 255 shift 24"},
      {PixelFormat(16, 16, true, false, 0, 0, 0, 0, 0, 0),
       "depth 16 (16 bpp) big-endian colour-map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printed(c.pf), c.text);
  }
}

TEST(PixelFormat, PrintAppendsWithin127Bytes) {
  char buf[128];
  std::memset(buf, 'x', 100);
  buf[100] = 0;
  PixelFormat(32, 32, false, true, 255, 255, 255, 0, 16, 8, 24, 255).print(buf);
  EXPECT_EQ(std::strlen(buf), 127u);
  // Each piece is cut on its own; nothing fits after the cut one.
  EXPECT_EQ(std::string(buf + 100), "depth 32 (32 bpp) little-en");
}

TEST(PixelFormat, ParsesNames) {
  const struct {
    const char* name;
    bool ok;
    PixelFormat want;
  } cases[] = {
      {"bgr233", true, PixelFormat()},
      {"RGB565", true, PixelFormat::rgb565()},
      {"rgb555", true, PixelFormat::rgb555()},
      {"rgb888", true, PixelFormat::native24()},
      {"BgR888", true, PixelFormat::bgr888()},
      {"rgb111", true, PixelFormat::rgb111()},
      {"pal4", true, PixelFormat(8, 4, false, false, 0, 0, 0, 0, 0, 0)},
      {"PAL8", true, PixelFormat::pal8()},
      {"pal 2", true, PixelFormat(8, 2, false, false, 0, 0, 0, 0, 0, 0)},
      {"pal8 trailing", true, PixelFormat::pal8()},
      {"pal9", false, {}},
      {"pal", false, {}},
      {"pal0", false, {}},
      {"pal-1", false, {}},
      {"rgb56", false, {}},
      {"rgb5650", false, {}},
      {"rgb056", false, {}},
      {"rgb56a", false, {}},
      {"xyz565", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PixelFormat pf(32, 24, true, true, 255, 255, 255, 16, 8, 0);
    EXPECT_EQ(pf.parse(c.name), c.ok);
    if (c.ok) {
      EXPECT_TRUE(pf == c.want) << printed(pf);
      EXPECT_FALSE(pf.bigEndian);
    }
  }
  PixelFormat pf;
  EXPECT_FALSE(pf.parse(nullptr));
}

TEST(PixelFormat, ParseKeepsAlphaAndColourMapFields) {
  PixelFormat pf = PixelFormat::argb32();
  ASSERT_TRUE(pf.parse("rgb565"));
  EXPECT_EQ(pf.alphaMax, 255);
  EXPECT_EQ(pf.alphaShift, 24);
  ASSERT_TRUE(pf.parse("pal6"));
  EXPECT_EQ(pf.redMax, 31);  // from rgb565
  EXPECT_EQ(pf.bpp, 8);
  EXPECT_FALSE(pf.trueColour);
}

TEST(PixelFormat, WireFormRoundTrips) {
  const PixelFormat formats[] = {
      PixelFormat(),
      PixelFormat::native24(),
      PixelFormat::bgr888(),
      PixelFormat::rgb565(),
      PixelFormat::rgb555(),
      PixelFormat::rgb222(),
      PixelFormat::rgb111(),
      PixelFormat::pal8(),
      PixelFormat::argb32(),
      PixelFormat::rgba32(),
      PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
  };
  for (const PixelFormat& pf : formats) {
    SCOPED_TRACE(printed(pf));
    std::vector<uint8_t> wire = toWire(pf);
    ASSERT_EQ(wire.size(), 16u);
    PixelFormat back = fromWire(wire);
    EXPECT_TRUE(back == pf);
    EXPECT_EQ(std::memcmp(&back, &pf, sizeof(pf)), 0);
  }
  EXPECT_EQ(toWire(PixelFormat::native24()),
            (std::vector<uint8_t>{32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}));
  EXPECT_EQ(toWire(PixelFormat::argb32()),
            (std::vector<uint8_t>{32, 32, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 255}));
}

TEST(PixelFormat, ReadKeepsAlphaOnlyWhenDepthCountsIt) {
  const struct {
    uint8_t depth;
    int alphaMax, alphaShift;
  } cases[] = {{24, 0, 0}, {32, 255, 24}, {31, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.depth));
    PixelFormat pf = fromWire({32, c.depth, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 255});
    EXPECT_EQ(pf.alphaMax, c.alphaMax);
    EXPECT_EQ(pf.alphaShift, c.alphaShift);
  }
}

TEST(PixelFormat, FlagBytesReadAnyNonZeroAsTrue) {
  PixelFormat pf = fromWire({32, 24, 2, 7, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
  EXPECT_TRUE(pf.bigEndian);
  EXPECT_TRUE(pf.trueColour);
  std::vector<uint8_t> wire = toWire(pf);
  EXPECT_EQ(wire[2], 1);
  EXPECT_EQ(wire[3], 1);
}

TEST(PixelFormat, ShortWireFormRaisesEndOfStream) {
  const uint8_t bytes[15] = {32, 24};
  rdr::MemInStream is(bytes, sizeof(bytes));
  PixelFormat pf;
  EXPECT_THROW(pf.read(is), rdr::EndOfStream);
}

TEST(PixelFormat, Validity) {
  const struct {
    const char* name;
    PixelFormat pf;
    bool valid;
  } cases[] = {
      {"bpp 12", PixelFormat(12, 12, false, true, 15, 15, 15, 8, 4, 0), false},
      {"depth 0", PixelFormat(8, 0, false, true, 7, 7, 3, 0, 3, 6), false},
      {"depth 9 at 8 bpp", PixelFormat(8, 9, false, true, 7, 7, 3, 0, 3, 6), false},
      {"colour map of depth 9", PixelFormat(16, 9, false, false, 0, 0, 0, 0, 0, 0), false},
      {"red beyond 32 bits", PixelFormat(32, 24, false, true, 255, 255, 255, 25, 8, 0), false},
      {"alpha beyond 32 bits", PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 25, 255),
       false},
      {"zero max at the top", PixelFormat(32, 24, false, true, 0, 255, 255, 32, 8, 0), true},
      {"zero max past the top", PixelFormat(32, 24, false, true, 0, 255, 255, 33, 8, 0), false},
      {"24 bpp", PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), true},
      {"overlapping components", PixelFormat(16, 16, false, true, 255, 255, 255, 0, 4, 8), true},
      {"maxima not 2^n - 1", PixelFormat(16, 16, false, true, 20, 63, 31, 11, 5, 0), true},
      {"native24", PixelFormat::native24(), true},
      {"pal8", PixelFormat::pal8(), true},
      {"default", PixelFormat(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pf.isValid(), c.valid);
  }
}

TEST(PixelFormat, Equality) {
  PixelFormat le8 = PixelFormat::rgb222(), be8 = le8;
  be8.bigEndian = true;
  PixelFormat map1(8, 8, false, false, 7, 7, 3, 0, 3, 6), map2(8, 8, true, false, 1, 2, 3, 4, 5, 6);
  PixelFormat argb = PixelFormat::argb32(), moved = argb;
  moved.alphaShift = 0;
  PixelFormat be32 = PixelFormat::native24();
  be32.bigEndian = true;
  const struct {
    const char* name;
    PixelFormat a, b;
    bool equal;
  } cases[] = {
      {"8 bit, byte order differs", le8, be8, true},
      {"colour maps with other maxima", map1, map2, true},
      {"alpha shift differs", argb, moved, false},
      {"32 bit, byte order differs", PixelFormat::native24(), be32, false},
      {"depth differs", PixelFormat::rgb555(),
       PixelFormat(16, 16, false, true, 31, 31, 31, 10, 5, 0), false},
      {"true colour and map", PixelFormat(), PixelFormat(8, 8, false, false, 7, 7, 3, 0, 3, 6),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(PixelFormat, ToLittleEndian) {
  const struct {
    const char* name;
    PixelFormat in;
    bool ok;
    PixelFormat out;
  } cases[] = {
      {"32 bit red at 24", PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8), true,
       PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16)},
      {"argb", PixelFormat(32, 32, true, true, 255, 255, 255, 16, 8, 0, 24, 255), true,
       PixelFormat(32, 32, false, true, 255, 255, 255, 8, 16, 24, 0, 255)},
      {"16 bit 565", PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0), false,
       PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)},
      {"8 bit", PixelFormat(8, 6, true, true, 3, 3, 3, 4, 2, 0), true,
       PixelFormat(8, 6, false, true, 3, 3, 3, 4, 2, 0)},
      {"little already", PixelFormat::native24(), true, PixelFormat::native24()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PixelFormat pf = c.in;
    EXPECT_EQ(pf.toLittleEndian(), c.ok);
    EXPECT_EQ(std::memcmp(&pf, &c.out, sizeof(pf)), 0) << printed(pf);
  }
}

TEST(PixelFormat, DepthAlignmentAndByteOrderQueries) {
  PixelFormat pf(32, 1, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  pf.recomputeDepth();
  EXPECT_EQ(pf.depth, 32);
  PixelFormat map = PixelFormat::pal8();
  map.depth = 3;
  map.recomputeDepth();
  EXPECT_EQ(map.depth, 3);
  EXPECT_TRUE(PixelFormat::native24().isByteAligned());
  EXPECT_FALSE(PixelFormat::rgb565().isByteAligned());
  PixelFormat be = PixelFormat::native24();
  be.bigEndian = true;
  EXPECT_FALSE(be.isNativeEndian());
  EXPECT_TRUE(PixelFormat::native24().isNativeEndian());
  PixelFormat be8 = PixelFormat::rgb111();
  be8.bigEndian = true;
  EXPECT_TRUE(be8.isNativeEndian());
}

TEST(PixelFormat, ConvertsBetweenPixelsAndColours) {
  PixelFormat be565(16, 16, true, true, 31, 63, 31, 11, 5, 0);
  PixelFormat be888(32, 24, true, true, 255, 255, 255, 16, 8, 0);
  const struct {
    const char* name;
    PixelFormat pf;
    rfb::Rgba colour;
    uint32_t pixel;
    rfb::Rgba back;
  } cases[] = {
      {"565 red", PixelFormat::rgb565(), {255, 0, 0, 255}, 0xF800, {255, 0, 0, 255}},
      {"565 grey", PixelFormat::rgb565(), {128, 128, 128, 255}, 0x8410, {132, 130, 132, 255}},
      {"565 big-endian", be565, {128, 128, 128, 255}, 0x1084, {132, 130, 132, 255}},
      {"888", PixelFormat::native24(), {1, 2, 3, 200}, 0x010203, {1, 2, 3, 255}},
      {"888 big-endian", be888, {1, 2, 3, 0}, 0x03020100, {1, 2, 3, 255}},
      {"argb", PixelFormat::argb32(), {1, 2, 3, 4}, 0x04010203, {1, 2, 3, 4}},
      {"rgba", PixelFormat::rgba32(), {1, 2, 3, 4}, 0x04030201, {1, 2, 3, 4}},
      {"argb4444",
       PixelFormat(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15),
       {255, 0, 136, 128},
       0x8F08,
       {255, 0, 136, 136}},
      {"bgr233", PixelFormat(), {255, 255, 0, 255}, 0x3F, {255, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pf.pixelFromRgba(c.colour, nullptr), c.pixel);
    rfb::Rgba got;
    c.pf.rgbaFromPixel(c.pixel, got, nullptr);
    EXPECT_EQ(got, c.back);
  }
}

TEST(PixelFormat, ColourMapFormatsUseTheMap) {
  rfb::ManagedColourMap cm(3);
  cm.set(0, {0, 0, 0});
  cm.set(1, {250, 10, 10});
  cm.set(2, {10, 10, 250});
  const PixelFormat& pf = PixelFormat::pal8();
  EXPECT_EQ(pf.pixelFromRgba({200, 0, 0, 255}, &cm), 1u);
  EXPECT_EQ(pf.pixelFromRgba({0, 0, 255, 255}, &cm), 2u);
  EXPECT_EQ(pf.pixelFromRgba({0, 0, 255, 255}, nullptr), 0u);
  rfb::Rgba c(7, 7, 7, 0);
  pf.rgbaFromPixel(2, c, &cm);
  EXPECT_EQ(c, rfb::Rgba(10, 10, 250, 255));
  c = rfb::Rgba(7, 7, 7, 0);
  pf.rgbaFromPixel(9, c, &cm);  // not in the map
  EXPECT_EQ(c, rfb::Rgba(7, 7, 7, 255));
  c = rfb::Rgba(7, 7, 7, 0);
  pf.rgbaFromPixel(1, c, nullptr);
  EXPECT_EQ(c, rfb::Rgba(7, 7, 7, 255));
}

// Formats from viewers can hold anything: no operation may misbehave.
TEST(PixelFormat, ArbitraryWireBytesAreHandledSafely) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; i++) {
    std::vector<uint8_t> bytes(16);
    for (uint8_t& b : bytes)
      b = uint8_t(rng());
    if (i % 2) bytes[0] = uint8_t(8 * (1 + rng() % 4));  // mostly plausible sizes
    PixelFormat pf = fromWire(bytes);
    char buf[128] = "";
    pf.print(buf);
    EXPECT_LT(std::strlen(buf), 128u);
    (void)pf.isValid();
    rfb::Rgba c;
    pf.rgbaFromPixel(uint32_t(rng()), c, nullptr);
    (void)pf.pixelFromRgba(c, nullptr);
    PixelFormat copy = pf;
    copy.recomputeDepth();
    (void)copy.toLittleEndian();
    std::vector<uint8_t> again = toWire(pf);
    EXPECT_EQ(fromWire(again) == pf, true);
  }
}

}  // namespace
