/*
 * Checks the translation of pixels between formats: plain pass-through, byte shuffles, scaled
 * components, colour maps on either side and reduced colours. The tests fill a small buffer, give
 * a translator the output format and the buffer, and compare what getPixelsR() or getImage()
 * returns with values worked out by hand or by a formula. Where there are too many values for
 * that, two translators of the same input are held against each other, such as whole-pixel against
 * per-component tables and vector code against portable code. The two colour map classes are also
 * tested on their own.
 */
#include "rfb/TransPixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rdr/MemInStream.h"
#include "rfb/ColorCubeOrth.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/ManagedPixelBuffer.h"

namespace {

using plat::Point;
using rfb::ColorCubeOrth;
using rfb::ColourMap;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;
using rfb::Rgb;
using rfb::TransPixelBuffer;

// A native24 buffer of w x 1 whose pixel x is f(x).
template <typename F>
ManagedPixelBuffer* row(int w, F f) {
  // The caller owns the buffer; the tests here put it into a unique_ptr at once.
  auto* pb = new ManagedPixelBuffer(PixelFormat::native24(), Rect(0, 0, w, 1));
  for (int x = 0; x < w; x++)
    pb->setPixel(Point(x, 0), f(x));
  return pb;
}

std::vector<uint32_t> translated(TransPixelBuffer& t) {
  int stride;
  // stride counts pixels, not bytes, so it is added up with x before the product with the pixel
  // size.
  const uint8_t* p = t.getPixelsR(t.getRect(), &stride);
  int bytes = t.getPF().bpp / 8;
  std::vector<uint32_t> out;
  for (int y = 0; y < t.getRect().height(); y++)
    for (int x = 0; x < t.getRect().width(); x++) {
      // Cleared first because fewer than four bytes may be copied over it. On a little-endian
      // processor they fill the low end, so the bytes 00 F8 read as 0xF800.
      uint32_t v = 0;
      std::memcpy(&v, p + (y * stride + x) * bytes, size_t(bytes));
      out.push_back(v);
    }
  return out;
}

TEST(TransPixelBuffer, SameFormatReadsTheUnderlyingPixels) {
  std::unique_ptr<ManagedPixelBuffer> pb(row(4, [](int x) { return uint32_t(x); }));
  TransPixelBuffer t;
  t.setPF(PixelFormat::native24());
  t.setUnderlying(pb.get());
  EXPECT_EQ(t.getRect(), pb->getRect());
  int stride;
  // Equal pointers show that nothing is copied when the formats match; the caller reads the
  // underlying buffer itself.
  EXPECT_EQ(t.getPixelsR(Rect(1, 0, 3, 1), &stride), pb->getPixelsR(Rect(1, 0, 3, 1), &stride));
  // A null buffer detaches the translator, which then covers no pixels.
  t.setUnderlying(nullptr);
  EXPECT_TRUE(t.getRect().isEmpty());
}

TEST(TransPixelBuffer, ByteShufflesMoveBytes) {
  // The input bytes 10 20 30 40 are blue, green, red and padding. Swapping red and blue gives 30
  // 20 10, and the 32-bit output carries the padding byte 40 along.
  const struct {
    const char* name;
    PixelFormat out;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"24 bpp bgr", PixelFormat(24, 24, false, true, 255, 255, 255, 0, 8, 16), {0x30, 0x20, 0x10}},
      {"bgr888", PixelFormat::bgr888(), {0x30, 0x20, 0x10, 0x40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(PixelFormat::native24(), Rect(0, 0, 1, 1));
    const uint8_t in[4] = {0x10, 0x20, 0x30, 0x40};
    std::memcpy(pb.getData(), in, 4);
    TransPixelBuffer t;
    t.setPF(c.out);
    t.setUnderlying(&pb);
    int stride;
    const uint8_t* p = t.getPixelsR(Rect(0, 0, 1, 1), &stride);
    EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes);
  }
}

TEST(TransPixelBuffer, TwentyFourBitInputWidensWithAZeroByte) {
  // The input has no fourth byte to carry over, so the output's last byte must be 0 and not the
  // first byte of whatever follows.
  PixelFormat in24(24, 24, false, true, 255, 255, 255, 16, 8, 0);
  ManagedPixelBuffer pb(in24, Rect(0, 0, 1, 1));
  const uint8_t in[3] = {0x10, 0x20, 0x30};
  std::memcpy(pb.getData(), in, 3);
  TransPixelBuffer t;
  t.setPF(PixelFormat::bgr888());
  t.setUnderlying(&pb);
  int stride;
  const uint8_t* p = t.getPixelsR(Rect(0, 0, 1, 1), &stride);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0}));
}

// Each component of a 32- and a 24-bit input through every value, against
// the per-component rule ((i * M + 127) / 255) << shift.
TEST(TransPixelBuffer, TrueColourOutputScalesEachComponent) {
  PixelFormat be565(16, 16, true, true, 31, 63, 31, 11, 5, 0);
  const struct {
    const char* name;
    PixelFormat out;
  } cases[] = {
      {"rgb565", PixelFormat::rgb565()},
      {"rgb565 big-endian", be565},
      {"bgr233", PixelFormat()},
      {"rgb555", PixelFormat::rgb555()},
      {"rgb111", PixelFormat::rgb111()},
      {"rgb444 at 32 bpp", PixelFormat(32, 12, true, true, 15, 15, 15, 8, 4, 0)},
  };
  const PixelFormat inputs[] = {PixelFormat::native24(),
                                PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0)};
  for (const PixelFormat& in : inputs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in.bpp == 24 ? " from 24 bpp" : " from 32 bpp"));
      const PixelFormat& o = c.out;
      for (int component = 0; component < 3; component++) {
        // The input keeps red at bit 16, green at bit 8 and blue at bit 0.
        int shift = 16 - 8 * component;
        ManagedPixelBuffer pb(in, Rect(0, 0, 256, 1));
        for (int x = 0; x < 256; x++)
          pb.setPixel(Point(x, 0), uint32_t(x) << shift);
        TransPixelBuffer t;
        t.setPF(o);
        t.setUnderlying(&pb);
        std::vector<uint32_t> got = translated(t);
        int max = component == 0 ? o.redMax : component == 1 ? o.greenMax : o.blueMax;
        int outShift = component == 0 ? o.redShift : component == 1 ? o.greenShift : o.blueShift;
        for (int i = 0; i < 256; i++) {
          // Adding 127 before the division rounds to the nearest step. For 128 with a maximum of
          // 31 this is (3968 + 127) / 255 = 16, while 0 gives 0 and 255 gives 31.
          uint32_t want = uint32_t((i * max + 127) / 255) << outShift;
          // translated() reads pixels in the processor's order, so a big-endian 0xF800 is expected
          // as 0x00F8.
          if (o.bigEndian && o.bpp == 16) want = ((want & 0xff) << 8) | (want >> 8);
          if (o.bigEndian && o.bpp == 32) want = __builtin_bswap32(want);
          ASSERT_EQ(got[size_t(i)], want) << "component " << component << " value " << i;
        }
      }
    }
  }
  // The values named for rgb565's red table.
  std::unique_ptr<ManagedPixelBuffer> pb(row(2, [](int x) { return x ? 0xFF0000u : 0x800000u; }));
  TransPixelBuffer t;
  t.setPF(PixelFormat::rgb565());
  t.setUnderlying(pb.get());
  EXPECT_EQ(translated(t), (std::vector<uint32_t>{16u << 11, 31u << 11}));
}

TEST(TransPixelBuffer, ThirtyTwoBitOutputsInEitherByteOrder) {
  // In the 10-bit case 68 << 20 | 136 << 10 | 205 is 0x044220CD, stored with the lowest byte
  // first.
  const struct {
    const char* name;
    PixelFormat out;
    std::vector<uint8_t> bytes;  // of the pixel 0x00112233 (red 0x11)
  } cases[] = {
      {"rgb888 big-endian",
       PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0),
       {0x00, 0x11, 0x22, 0x33}},
      {"bgr888 big-endian",
       PixelFormat(32, 24, true, true, 255, 255, 255, 0, 8, 16),
       {0x00, 0x33, 0x22, 0x11}},
      {"rgba32", PixelFormat::rgba32(), {0x11, 0x22, 0x33, 0x00}},
      {"red at 24",
       PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8),
       {0x00, 0x33, 0x22, 0x11}},
      {"10-bit components",
       PixelFormat(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0),
       {0xCD, 0x20, 0x42, 0x04}},  // 68, 136, 205 of 1023
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(PixelFormat::native24(), Rect(0, 0, 3, 1));
    pb.fillRect(pb.getRect(), 0xEE112233);  // the padding byte never shows
    TransPixelBuffer t;
    t.setPF(c.out);
    t.setUnderlying(&pb);
    int stride;
    const uint8_t* p = t.getPixelsR(Rect(1, 0, 3, 1), &stride);
    // The translated pixels are packed for the rect asked for, 2 wide, and not for the buffer, 3
    // wide.
    EXPECT_EQ(stride, 2);
    // Looks at the second pixel of the rect, so stepping from one pixel to the next is covered
    // too.
    EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), c.bytes);
  }
}

TEST(TransPixelBuffer, ColourMapOutputWithoutMapUsesACube) {
  // levels is the number of steps per component: six give 216 entries, which fit in 8 bits, and
  // five give 125, which fit in 7. Depth 1 ends up with a cube that has no entries.
  const struct {
    int depth;
    int levels;
  } cases[] = {{8, 6}, {7, 5}, {4, 2}, {3, 2}, {2, 1}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    std::unique_ptr<ManagedPixelBuffer> pb(row(3, [](int x) {
      return x == 0 ? 0xFFFFFFu : x == 1 ? 0x808080u : 0u;
    }));
    TransPixelBuffer t;
    t.setPF(PixelFormat(8, c.depth, false, false, 0, 0, 0, 0, 0, 0));
    t.setUnderlying(pb.get());
    const rfb::ColourMap* cm = t.getColourMap();
    ASSERT_NE(cm, nullptr);
    EXPECT_TRUE(cm->isOrthogonal());
    EXPECT_EQ(cm->size(), c.levels * c.levels * c.levels);
    std::vector<uint32_t> got = translated(t);
    if (c.levels == 6) {
      // White is 5 * 36 + 5 * 6 + 5 = 215. The levels lie 51 apart, so 128 is nearest to level 3
      // (153), and grey is 3 * 43 = 129.
      EXPECT_EQ(got, (std::vector<uint32_t>{215, 129, 0}));
    }
    // For the empty cube size() - 1 would be -1; the limit is then 0, the one index allowed.
    for (uint32_t v : got)
      EXPECT_LE(v, uint32_t(std::max(cm->size() - 1, 0)));
  }
}

TEST(TransPixelBuffer, ColourMapOutputMapsToTheNearestEntry) {
  // The last input, 0xC00000, is 63 away from the red entry and 192 away from black, so it becomes
  // 1. White takes the light grey entry as the closest one there is.
  rfb::ManagedColourMap cm(4);
  cm.set(0, {0, 0, 0});
  cm.set(1, {255, 0, 0});
  cm.set(2, {0, 0, 255});
  cm.set(3, {250, 250, 250});
  std::unique_ptr<ManagedPixelBuffer> pb(row(5, [](int x) {
    const uint32_t v[5] = {0xFF0000, 0x0000F0, 0xFFFFFF, 0x101010, 0xC00000};
    return v[x];
  }));
  // The input has 32 bits per pixel, so the flag for 16-bit input must make no difference.
  for (bool perComponent16 : {false, true}) {
    SCOPED_TRACE(perComponent16);
    TransPixelBuffer t(perComponent16);
    t.setPF(PixelFormat::pal8());
    t.setOutColourMap(&cm);
    t.setUnderlying(pb.get());
    EXPECT_EQ(t.getColourMap(), &cm);
    EXPECT_EQ(translated(t), (std::vector<uint32_t>{1, 2, 3, 0, 1}));
  }
  // A 16-bit input through a whole-pixel table gives the same answers.
  ManagedPixelBuffer in565(PixelFormat::rgb565(), Rect(0, 0, 2, 1));
  // 0xF800 is red 31 of 31 and 0x001F is blue 31 of 31, the colours of entries 1 and 2.
  in565.setPixel(Point(0, 0), 0xF800);
  in565.setPixel(Point(1, 0), 0x001F);
  TransPixelBuffer t;
  t.setPF(PixelFormat::pal8());
  t.setOutColourMap(&cm);
  t.setUnderlying(&in565);
  EXPECT_EQ(translated(t), (std::vector<uint32_t>{1, 2}));
}

TEST(TransPixelBuffer, WholePixelAndPerComponentTablesAgreeFor16BitInput) {
  const PixelFormat inputs[] = {PixelFormat::rgb565(), PixelFormat::rgb555()};
  for (const PixelFormat& in : inputs) {
    SCOPED_TRACE(int(in.depth));
    // 256 x 256 gives one pixel for each 16-bit value, and the filling order makes a result's
    // index equal to its input value.
    ManagedPixelBuffer pb(in, Rect(0, 0, 256, 256));
    for (int v = 0; v < 65536; v++)
      pb.setPixel(Point(v % 256, v / 256), uint32_t(v));
    TransPixelBuffer whole(false), perComponent(true);
    for (TransPixelBuffer* t : {&whole, &perComponent}) {
      t->setPF(PixelFormat::native24());
      t->setUnderlying(&pb);
    }
    std::vector<uint32_t> a = translated(whole), b = translated(perComponent);
    ASSERT_EQ(a, b);
    if (in.depth == 16) {
      EXPECT_EQ(a[0xF800], 0xFF0000u);
      // 0x8410 holds red 16, green 32 and blue 16. 16 of 31 widens to 132 (0x84) and 32 of 63 to
      // 130 (0x82).
      EXPECT_EQ(a[0x8410], 0x848284u);
    }
  }
}

TEST(TransPixelBuffer, BigEndianInputIsSwappedBeforeMasking) {
  // rgb555 stored big-endian: value 0x0080 (green 4) is the bytes 00 80.
  PixelFormat be555(16, 15, true, true, 31, 31, 31, 10, 5, 0);
  // Taken without the swap, the first pixel would be 0x8000, whose three components are all 0.
  // Swapped, green is 4 of 31, which widens to 33.
  ManagedPixelBuffer pb(be555, Rect(0, 0, 2, 1));
  const uint8_t bytes[4] = {0x00, 0x80, 0x7C, 0x00};  // green 4; red 31
  std::memcpy(pb.getData(), bytes, 4);
  TransPixelBuffer t;
  t.setPF(PixelFormat::native24());
  t.setUnderlying(&pb);
  EXPECT_EQ(translated(t), (std::vector<uint32_t>{33u << 8, 0xFF0000u}));
}

TEST(TransPixelBuffer, ColourMapInputUsesItsMap) {
  rfb::ManagedColourMap cm(256);
  cm.set(1, {10, 20, 30});
  cm.set(200, {255, 128, 0});
  ManagedPixelBuffer pb(PixelFormat::pal8(), Rect(0, 0, 3, 1), &cm);
  pb.setPixel(Point(0, 0), 1);
  pb.setPixel(Point(1, 0), 200);
  // Entry 7 was not set and comes out black.
  pb.setPixel(Point(2, 0), 7);
  TransPixelBuffer t;
  t.setPF(PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0));
  t.setUnderlying(&pb);
  EXPECT_EQ(translated(t), (std::vector<uint32_t>{0x0A141E, 0xFF8000, 0}));
  // Same bpp, no output map: indexes pass through.
  TransPixelBuffer same;
  // Depth 6 against 8 does not count as a difference here. The input buffer is returned as it is,
  // so getColourMap() has to name the input's map for the indexes to keep their meaning.
  same.setPF(PixelFormat(8, 6, false, false, 0, 0, 0, 0, 0, 0));
  same.setUnderlying(&pb);
  int stride;
  EXPECT_EQ(same.getPixelsR(pb.getRect(), &stride), pb.getData());
  EXPECT_EQ(same.getColourMap(), &cm);
}

TEST(TransPixelBuffer, ReducedFormatCoarsensTheColours) {
  std::unique_ptr<ManagedPixelBuffer> pb(row(2, [](int x) { return x ? 0x808080u : 0xFFFFFFu; }));
  TransPixelBuffer t;
  t.setPF(PixelFormat::native24());
  t.setUnderlying(pb.get());
  int stride;
  // With equal formats and no reduced one there is nothing to translate.
  EXPECT_EQ(t.getPixelsR(pb->getRect(), &stride), pb->getData());
  t.setReducedFormat(PixelFormat::rgb565());
  t.setReducedFormat(PixelFormat::pal8());  // ignored
  // Input and output formats are still equal, but now the pixels have to pass through the coarser
  // format. The buffer was attached before the reduced format was set, so the translation is built
  // again before pixels are read.
  t.rebuild();
  // 128 -> 16 of 31 -> 132; 128 -> 32 of 63 -> 130.
  EXPECT_EQ(translated(t), (std::vector<uint32_t>{0xFFFFFF, 0x848284}));
}

TEST(TransPixelBuffer, GetImageWritesWithTheGivenStride) {
  std::unique_ptr<ManagedPixelBuffer> pb(row(4, [](int x) { return uint32_t(x) * 0x500000u; }));
  TransPixelBuffer t;
  t.setPF(PixelFormat::rgb111());
  t.setUnderlying(pb.get());
  // The filler shows whether anything is written behind the three pixels asked for.
  std::vector<uint8_t> out(6, 0xEE);
  t.getImage(out.data(), Rect(1, 0, 4, 1), 0);
  // Red 80 gives (80 + 127) / 255 = 0, while 160 and 240 give 1, and red sits at bit 2, hence 4.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 4, 4, 0xEE, 0xEE, 0xEE}));  // red 80, 160, 240
}

TEST(TransPixelBufferDeathTest, InvalidFormatsStopTheProcess) {
  std::unique_ptr<ManagedPixelBuffer> pb(row(1, [](int) { return 0u; }));
  TransPixelBuffer t;
  // The buffer is attached first, so setPF() is the one call left to run into the assertion. It
  // runs in a child process, and the test itself goes on.
  t.setUnderlying(pb.get());
  EXPECT_DEATH(t.setPF(PixelFormat(12, 12, false, true, 15, 15, 15, 8, 4, 0)),
               "Assertion 'pf.isValid\\(\\)' failed");
}

TEST(ColorCubeOrth, LooksUpAndFindsLevels) {
  rfb::ColorCubeOrth cube(6, 6, 6);
  Rgb c(1, 2, 3);
  cube.lookup(215, &c);
  EXPECT_EQ(c, Rgb(255, 255, 255));
  cube.lookup(1, &c);
  // Blue varies fastest and one level is 255 / 5 = 51.
  EXPECT_EQ(c, Rgb(0, 0, 51));
  // Set again to a colour the cube does not have, so that a lookup which writes anything can be
  // told from one that leaves c alone.
  c = Rgb(1, 2, 3);
  cube.lookup(216, &c);
  EXPECT_EQ(c, Rgb(1, 2, 3));
  cube.lookup(-1, &c);
  EXPECT_EQ(c, Rgb(1, 2, 3));
  EXPECT_EQ(cube.nearest(Rgb(128, 128, 128)), 129);
  // Red is the slowest index: 5 * 36 = 180.
  EXPECT_EQ(cube.nearest(Rgb(255, 0, 0)), 180);
  // With a single level there is no step to divide 255 by; black is the one colour.
  rfb::ColorCubeOrth one(1, 1, 1);
  one.lookup(0, &c);
  EXPECT_EQ(c, Rgb(0, 0, 0));
  EXPECT_EQ(one.nearest(Rgb(255, 255, 255)), 0);
  rfb::ColorCubeOrth none(0, 0, 0);
  EXPECT_EQ(none.size(), 0);
  // nearest() answers 0 even without entries, so its result is a usable index only while size() is
  // above 0.
  EXPECT_EQ(none.nearest(Rgb(255, 255, 255)), 0);
}

TEST(ManagedColourMap, IgnoresIndexesOutsideIt) {
  rfb::ManagedColourMap cm(16);
  cm.set(3, {9, 9, 9});
  // Indexes past the end and below 0 must be dropped without a write; the checks below still find
  // 16 entries, with just entry 3 changed.
  cm.set(20, {1, 1, 1});
  cm.set(-1, {1, 1, 1});
  Rgb c(7, 7, 7);
  cm.lookup(16, &c);
  EXPECT_EQ(c, Rgb(7, 7, 7));
  cm.lookup(3, &c);
  EXPECT_EQ(c, Rgb(9, 9, 9));
  EXPECT_EQ(cm.size(), 16);
  EXPECT_EQ(cm.nearest(Rgb(0, 0, 0)), 0);  // first of the 15 black entries
  // Entry 3 is 1 away in each component, the black entries 10.
  EXPECT_EQ(cm.nearest(Rgb(10, 10, 10)), 3);
  rfb::ManagedColourMap copy(4);
  copy.copyFrom(cm);
  copy.lookup(3, &c);
  EXPECT_EQ(c, Rgb(9, 9, 9));
  // A map without entries answers 0 as well, like the empty cube.
  EXPECT_EQ(rfb::ManagedColourMap(0).nearest(Rgb(1, 1, 1)), 0);
}

}  // namespace

namespace {

// Viewers choose the output format; any valid one must translate safely.
TEST(TransPixelBuffer, AnyValidViewerFormatTranslates) {
  // A fixed seed, so each run tries the same formats.
  std::mt19937 rng(17);
  ManagedPixelBuffer native(PixelFormat::native24(), Rect(0, 0, 7, 3));
  ManagedPixelBuffer in565(PixelFormat::rgb565(), Rect(0, 0, 7, 3));
  rfb::ManagedColourMap cm(256);
  ManagedPixelBuffer inPal(PixelFormat::pal8(), Rect(0, 0, 7, 3), &cm);
  for (ManagedPixelBuffer* pb : {&native, &in565, &inPal}) {
    // The shift keeps as many random bits as a pixel has: 8, 16 or 32.
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 7; x++)
        pb->setPixel(Point(x, y), uint32_t(rng()) >> (32 - pb->getPF().bpp));
  }
  int tried = 0;
  // Counts valid formats, not attempts; rejected ones are drawn again.
  while (tried < 60) {
    uint8_t bytes[16];
    for (uint8_t& b : bytes)
      b = uint8_t(rng());
    // The first two bytes are the bits per pixel, 8 to 32 in steps of 8, and the depth, from 1 up
    // to that number.
    bytes[0] = uint8_t(8 * (1 + rng() % 4));
    bytes[1] = uint8_t(1 + rng() % bytes[0]);
    rdr::MemInStream is(bytes, 16);
    PixelFormat pf;
    pf.read(is);
    // Plausible maxima and shifts, so that many formats pass the test.
    int bits = pf.bpp;
    // Maxima have the form 2^n - 1, from 0 up to 255 for red and green and up to 65535 for blue,
    // which brings in components wider than 8 bits.
    pf.redMax = uint16_t((1u << (rng() % 9)) - 1);
    pf.greenMax = uint16_t((1u << (rng() % 9)) - 1);
    pf.blueMax = uint16_t((1u << (rng() % 17)) - 1);
    // May equal bits, which puts a component past the top of the pixel; isValid() below decides
    // what is used.
    pf.redShift = uint8_t(rng() % (bits + 1));
    pf.greenShift = uint8_t(rng() % (bits + 1));
    pf.blueShift = uint8_t(rng() % (bits + 1));
    if (!pf.isValid()) continue;
    tried++;
    for (ManagedPixelBuffer* pb : {&native, &in565, &inPal}) {
      for (bool perComponent16 : {false, true}) {
        TransPixelBuffer t(perComponent16);
        t.setPF(pf);
        // Colour map formats get the given map on every third try and otherwise have to manage
        // without one.
        if (tried % 3 == 0 && !pf.trueColour) t.setOutColourMap(&cm);
        t.setUnderlying(pb);
        int stride;
        // Starts at (1, 1) and is narrower than the buffer, so offset and stride both matter.
        const uint8_t* p = t.getPixelsR(Rect(1, 1, 6, 3), &stride);
        ASSERT_NE(p, nullptr);
        // Room for 5 x 2 pixels of 4 bytes, the widest format drawn above.
        std::vector<uint8_t> out(size_t(5 * 2 * 4));
        t.getImage(out.data(), Rect(1, 1, 6, 3), 0);
      }
    }
  }
}

}  // namespace

namespace {

// Lowers the vector level for a scope.
class SimdCap {
 public:
  // limitSimd() returns the former limit while setting the new one. The limit is static and
  // reaches translators outside the scope too, so it is kept for the destructor.
  explicit SimdCap(TransPixelBuffer::Simd cap) : before_(TransPixelBuffer::limitSimd(cap)) {}
  ~SimdCap() { TransPixelBuffer::limitSimd(before_); }
  // A copy would put the old limit back a second time, perhaps while another cap is in force.
  SimdCap(const SimdCap&) = delete;
  SimdCap& operator=(const SimdCap&) = delete;

 private:
  TransPixelBuffer::Simd before_;
};

// A translator of in to pf (with the output colour map cm, if any) built
// with the given vector level.
std::unique_ptr<TransPixelBuffer> translator(TransPixelBuffer::Simd level, const PixelFormat& pf,
                                             ManagedPixelBuffer& in,
                                             const ColourMap* cm = nullptr) {
  // The cap ends with this function, so the level must be settled while the translator is set up.
  // The tests read pixels later, under the old limit, and still expect the level asked for.
  SimdCap cap(level);
  auto t = std::make_unique<TransPixelBuffer>();
  t->setPF(pf);
  if (cm) t->setOutColourMap(cm);
  t->setUnderlying(&in);
  return t;
}

std::vector<uint8_t> image(TransPixelBuffer& t, const Rect& r) {
  std::vector<uint8_t> out(size_t(r.area()) * size_t(t.getPF().bpp / 8));
  // With 0 as the stride the rows follow each other without a gap, which is what out has room for.
  t.getImage(out.data(), r, 0);
  return out;
}

// The vector paths give the bytes of the portable tables on the formats
// viewers ask for, at every width and offset around the vector steps.
TEST(TransPixelBuffer, VectorPathsMatchThePortableTables) {
  using Simd = TransPixelBuffer::Simd;
  // Cubes whose index multipliers pass 127 (red steps by 128 in the first),
  // and one with many levels of red.
  const ColorCubeOrth cube2x16x8(2, 16, 8), cube4x8x8(4, 8, 8), cube16x4x4(16, 4, 4);
  // A format with a null cm leaves the output map unset, so the palette formats without a cube of
  // their own use the built-in one. The three cubes given here have 256 entries each and so use up
  // the whole index byte.
  const struct {
    const char* name;
    PixelFormat pf;
    const ColourMap* cm = nullptr;
  } formats[] = {
      {"rgb888-le-d24", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-be-d24", PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-le-d32", PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-be-d32", PixelFormat(32, 32, true, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-le-high", PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8)},
      {"rgb888-be-high", PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8)},
      {"bgr888", PixelFormat::bgr888()},
      {"rgb565-le", PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0)},
      {"rgb565-be", PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)},
      {"bgr565-le", PixelFormat(16, 16, false, true, 31, 63, 31, 0, 5, 11)},
      {"bgr565-be", PixelFormat(16, 16, true, true, 31, 63, 31, 0, 5, 11)},
      {"rgb555-le", PixelFormat(16, 15, false, true, 31, 31, 31, 10, 5, 0)},
      {"rgb555-be", PixelFormat(16, 15, true, true, 31, 31, 31, 10, 5, 0)},
      {"bgr555-le", PixelFormat(16, 15, false, true, 31, 31, 31, 0, 5, 10)},
      {"bgr555-be", PixelFormat(16, 15, true, true, 31, 31, 31, 0, 5, 10)},
      {"bgr233", PixelFormat()},
      {"rgb332", PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0)},
      {"pal8", PixelFormat::pal8()},
      {"pal depth 6", PixelFormat(8, 6, false, false, 0, 0, 0, 0, 0, 0)},
      {"pal8 cube 2x16x8", PixelFormat::pal8(), &cube2x16x8},
      {"pal8 cube 4x8x8", PixelFormat::pal8(), &cube4x8x8},
      {"pal8 cube 16x4x4", PixelFormat::pal8(), &cube16x4x4},
  };
  // Row 0 walks every value of each byte, row 1 is noise; byte 3 is set
  // too, which no output may show unless it keeps it.
  constexpr int kWidth = 256 + 66;
  ManagedPixelBuffer in(PixelFormat::native24(), Rect(0, 0, kWidth, 2));
  std::mt19937 rng(5);
  for (int x = 0; x < kWidth; x++) {
    uint32_t a = uint32_t(rng()) & 0xff;
    // Red runs up and green runs down with x. Blue steps by 7, which is odd, so it too meets each
    // of the 256 values once before it repeats.
    in.setPixel(Point(x, 0), a << 24 | uint32_t(x & 255) << 16 | uint32_t(255 - (x & 255)) << 8 |
                                 uint32_t((x * 7) & 255));
    in.setPixel(Point(x, 1), uint32_t(rng()));
  }
  std::vector<Simd> levels;
  // Relies on the enumerators being ordered by strength. Levels the processor lacks are left out,
  // since their instructions could not run.
  for (Simd s : {Simd::kSse2, Simd::kAvx2})
    if (int(s) <= int(TransPixelBuffer::cpuSimd())) levels.push_back(s);
  if (levels.empty()) GTEST_SKIP() << "no vector instructions on this processor";
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    // Built once per format and used as the reference for each vector level.
    std::unique_ptr<TransPixelBuffer> portable = translator(Simd::kNone, f.pf, in, f.cm);
    for (Simd level : levels) {
      SCOPED_TRACE(level == Simd::kAvx2 ? "avx2" : "sse2");
      std::unique_ptr<TransPixelBuffer> vector = translator(level, f.pf, in, f.cm);
      // The whole rows come first, so each byte value is compared before the many narrow rects.
      ASSERT_EQ(image(*vector, in.getRect()), image(*portable, in.getRect()));
      // Every width at offsets around the vector steps, and every offset at
      // widths around them.
      std::vector<Rect> rects;
      // The rects are two rows high but narrower than the buffer, so the step from the end of one
      // row to the start of the next is checked as well. Widths up to 65 reach one pixel past 64,
      // which leaves remainders of many sizes behind the vector steps.
      for (int x0 : {0, 1, 3, 7, 31, 64, 65})
        for (int w = 1; w <= 65; w++)
          rects.emplace_back(x0, 0, x0 + w, 2);
      // The second set turns this round: 66 offsets in a row, with widths just below, at and just
      // above 8, 16, 32 and 64, apart from 9.
      for (int x0 = 0; x0 <= 65; x0++)
        for (int w : {1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65})
          rects.emplace_back(x0, 0, x0 + w, 2);
      for (const Rect& r : rects)
        ASSERT_EQ(image(*vector, r), image(*portable, r))
            << "x " << r.tl.x << " width " << r.width();
    }
  }
}

}  // namespace
