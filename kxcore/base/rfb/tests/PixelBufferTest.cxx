/*
 * Draws into small in-memory pixel buffers and compares the result pixel by pixel, or byte by
 * byte, with values worked out by hand. Many tests loop over one table of formats with one to four
 * bytes per pixel and both byte orders, so that clipping, masks, copies and blends are tried at
 * several pixel sizes. Colours are packed by one helper and read back by another, while byte
 * layout is checked on the raw memory. Copy tests give pixels distinct numbers, so a wrong source
 * shows up as a wrong value. Later tests cover who holds the memory block, when it is replaced,
 * and how sizes and strides are reported. Rectangles leave out their right column and bottom row
 * throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "rfb/Blend.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/SolidPixelBuffer.h"
#include "rfb/copyRotated.h"

namespace {

using plat::Point;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;
using rfb::Rgb;
using rfb::Rgba;

// One row of the format table. The length of redBytes also sets how many bytes the fill test
// compares, so it must equal the pixel size of pf.
struct FormatCase {
  const char* name;
  PixelFormat pf;
  std::vector<uint8_t> redBytes;  // how pure red is stored
};

// Red has its 5 bits at shift 11, so pure red is 31 << 11 = 0xF800 and the high byte F8 comes
// first in memory.
const PixelFormat kBe565(16, 16, true, true, 31, 63, 31, 11, 5, 0);
const PixelFormat kBe888(32, 24, true, true, 255, 255, 255, 16, 8, 0);
// Three bytes per pixel with no padding byte, the one size here that no integer type matches.
const PixelFormat k24(24, 24, false, true, 255, 255, 255, 16, 8, 0);

// In rgb222 red is the top pair of six bits: 3 << 4 = 0x30.
const FormatCase kFormats[] = {
    {"rgb222", PixelFormat::rgb222(), {0x30}},
    {"rgb565", PixelFormat::rgb565(), {0x00, 0xF8}},
    {"rgb565 big-endian", kBe565, {0xF8, 0x00}},
    {"24 bpp", k24, {0x00, 0x00, 0xFF}},
    {"rgb888", PixelFormat::native24(), {0x00, 0x00, 0xFF, 0x00}},
    {"rgb888 big-endian", kBe888, {0x00, 0xFF, 0x00, 0x00}},
};

const Rgb kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255),
    kBlack(0, 0, 0);

// Returns the colour after the format has rounded it. The table's colours use only 0 and 255 in
// each channel, so they survive even two bits per channel and can be compared exactly.
Rgb colourAt(ManagedPixelBuffer& pb, int x, int y) {
  Rgba c;
  pb.getPF().rgbaFromPixel(pb.getPixel(Point(x, y)), c, pb.getColourMap());
  return Rgb(c.red, c.green, c.blue);
}

// Packs a colour without a colour map, so it suits only true-colour formats like those used here.
uint32_t pix(const PixelFormat& pf, const Rgb& c) {
  return pf.pixelFromRgb(c, nullptr);
}

TEST(PixelBuffer, FillStoresPixelsInTheFormatsByteOrder) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(c.pf, Rect(0, 0, 4, 3));
    pb.fillRect(pb.getRect(), pix(c.pf, kBlack));
    // Covers just the pixels (1, 1) and (2, 1), since x = 3 and y = 2 are already outside.
    pb.fillRect(Rect(1, 1, 3, 2), pix(c.pf, kRed));
    int stride;
    // The pointer addresses the first byte of pixel (1, 1), so the stored byte order is seen
    // without any conversion.
    const uint8_t* p = pb.getPixelsR(Rect(1, 1, 2, 2), &stride);
    EXPECT_EQ(std::vector<uint8_t>(p, p + c.redBytes.size()), c.redBytes);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++) {
        bool red = y == 1 && (x == 1 || x == 2);
        EXPECT_EQ(colourAt(pb, x, y), red ? kRed : kBlack) << x << "," << y;
      }
  }
}

TEST(PixelBuffer, FillAt24BppWritesThreeBytesLowFirst) {
  ManagedPixelBuffer pb(k24, Rect(0, 0, 3, 2));
  pb.fillRect(Rect(0, 0, 3, 2), 0x123456);
  const uint8_t* p = pb.getData();
  // Runs over both rows as one sequence of 18 bytes, which relies on the stride being equal to the
  // width of 3.
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(p[3 * i], 0x56);
    EXPECT_EQ(p[3 * i + 1], 0x34);
    EXPECT_EQ(p[3 * i + 2], 0x12);
  }
  EXPECT_EQ(pb.getPixel(Point(2, 1)), 0x123456u);
}

TEST(PixelBuffer, DrawingClipsToTheBuffer) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    // The corner is not at the origin, so a mix-up of buffer coordinates and memory offsets shows
    // as well as missing clipping.
    ManagedPixelBuffer pb(c.pf, Rect(10, 10, 14, 14));
    pb.fillRect(Rect(0, 0, 100, 100), pix(c.pf, kBlack));
    pb.fillRect(Rect(12, 12, 40, 40), pix(c.pf, kRed));
    // Xor with 0 changes no pixel, so this call tries only the clipping and leaves the later
    // colour checks alone.
    pb.xorRect(Rect(13, 0, 50, 11), 0);  // outside but row 10
    pb.drawLine(Point(0, 10), Point(30, 10), pix(c.pf, kGreen));
    // With a thickness of 2 the outline stays near -5 and 100, far from the buffer at 10 to 14.
    // This shape and the next must therefore leave no blue behind.
    pb.drawRectOutline(Rect(-5, -5, 100, 100), pix(c.pf, kBlue), 2);
    pb.drawRoundedRect(Rect(-20, -20, 5, 5), 3, pix(c.pf, kBlue));
    EXPECT_EQ(colourAt(pb, 13, 13), kRed);
    EXPECT_EQ(colourAt(pb, 11, 10), kGreen);
    // Lies below the green line in row 10 and before the red fill that starts at 12, so it still
    // shows the first fill.
    EXPECT_EQ(colourAt(pb, 11, 11), kBlack);
  }
}

TEST(PixelBuffer, ImageAndMaskedCopiesEnterTheSourceAtTheClip) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    const PixelFormat& pf = c.pf;
    int b = pf.bpp / 8;
    // A 4 x 2 source: row 0 red, green, blue, white; row 1 white, blue, green, red.
    const Rgb colours[8] = {kRed, kGreen, kBlue, kWhite, kWhite, kBlue, kGreen, kRed};
    std::vector<uint8_t> src(size_t(8 * b));
    for (int i = 0; i < 8; i++) {
      uint32_t v = pix(pf, colours[i]);
      // Copies the low b bytes of the value as they stand, so the value must already have its
      // bytes in the order the format stores.
      std::memcpy(&src[size_t(i * b)], &v, size_t(b));  // little-endian host: low bytes first
    }
    ManagedPixelBuffer pb(pf, Rect(0, 0, 3, 3));
    pb.fillRect(pb.getRect(), pix(pf, kBlack));
    // The target is 4 wide but starts at x = -1, so buffer column 0 must take source column 1:
    // green from row 0 and blue from row 1. Clipping the target without moving the source start
    // would put red at (0, 1).
    pb.imageRect(Rect(-1, 1, 3, 3), src.data());  // first column falls off
    EXPECT_EQ(colourAt(pb, 0, 1), kGreen);
    EXPECT_EQ(colourAt(pb, 2, 1), kWhite);
    EXPECT_EQ(colourAt(pb, 0, 2), kBlue);
    EXPECT_EQ(colourAt(pb, 0, 0), kBlack);

    pb.fillRect(pb.getRect(), pix(pf, kBlack));
    const uint8_t mask[2] = {0xA0, 0x50};  // columns 0, 2 of row 0; 1, 3 of row 1
    // Image and mask must skip the same column. Mask bits run from the high bit, one byte per row:
    // 0xA0 picks source columns 0 and 2, of which column 0 is clipped and column 2 lands at x = 1
    // as blue.
    pb.maskRect(Rect(-1, 0, 3, 2), src.data(), mask);
    EXPECT_EQ(colourAt(pb, 0, 0), kBlack);  // column 1 of the source: not masked
    EXPECT_EQ(colourAt(pb, 1, 0), kBlue);
    EXPECT_EQ(colourAt(pb, 0, 1), kBlue);
    EXPECT_EQ(colourAt(pb, 2, 1), kRed);
    EXPECT_EQ(colourAt(pb, 1, 1), kBlack);

    pb.fillRect(pb.getRect(), pix(pf, kBlack));
    // Only the second highest bit is set, so exactly one column may turn white.
    const uint8_t one[1] = {0x40};
    pb.fillRectMask(Rect(0, 2, 3, 3), pix(pf, kWhite), one, 0, 1);  // bit 1 + offset 1 = column 0
    EXPECT_EQ(colourAt(pb, 0, 2), kWhite);
    EXPECT_EQ(colourAt(pb, 1, 2), kBlack);
  }
}

TEST(PixelBuffer, XorFlipsTheGivenBits) {
  ManagedPixelBuffer pb(PixelFormat::rgb565(), Rect(0, 0, 2, 2));
  pb.fillRect(pb.getRect(), 0x1234);
  // Column 0 is left out and keeps 0x1234, while column 1 becomes 0x1234 ^ 0xFFFF = 0xEDCB.
  pb.xorRect(Rect(1, 0, 2, 2), 0xFFFF);
  EXPECT_EQ(pb.getPixel(Point(0, 0)), 0x1234u);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 0xEDCBu);
}

TEST(PixelBuffer, GetPixelsRWAddressesTheRectanglesCorner) {
  // Rows are 120 pixels apart though the buffer is only 100 wide, so an offset computed from the
  // width would be wrong.
  std::vector<uint8_t> mem(120 * 100 * 4);
  rfb::FullFramePixelBuffer pb(PixelFormat::native24(), Rect(100, 100, 200, 200), nullptr,
                               mem.data(), 120);
  int stride = 0;
  // The corner is 10 columns and 5 rows into the buffer: (5 * 120 + 10) * 4 = 2440 bytes. The
  // stride comes back in pixels, not bytes.
  EXPECT_EQ(pb.getPixelsRW(Rect(110, 105, 120, 106), &stride), mem.data() + 2440);
  EXPECT_EQ(stride, 120);
  // A rectangle of zero width has no pixel to address and yields a null pointer rather than an
  // error.
  EXPECT_EQ(pb.getPixelsRW(Rect(150, 150, 150, 160), &stride), nullptr);
}

TEST(PixelBufferDeathTest, OutOfBoundsAccessStopsTheProcess) {
  std::vector<uint8_t> mem(120 * 100 * 4);
  rfb::FullFramePixelBuffer pb(PixelFormat::native24(), Rect(100, 100, 200, 200), nullptr,
                               mem.data(), 120);
  int stride;
  // The statement runs in a child process, so the abort does not end the test run. The expected
  // text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(pb.getPixelsRW(Rect(90, 100, 110, 110), &stride),
               "Assertion 'rect.encloses\\(r\\)' failed at .*: getPixelsRW out of bounds: "
               "90,100 to 110,110 outside 100,100 to 200,200");
  // x = 200 is the first column outside. The message names getPixelsRW because a single-pixel read
  // goes through the same bounds check.
  EXPECT_DEATH(pb.getPixel(Point(200, 150)), "getPixelsRW out of bounds");
}

TEST(PixelBuffer, CopyRectMovesOnlyWhatStaysInside) {
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(c.pf, Rect(0, 0, 10, 10));
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 10; x++)
        pb.setPixel(Point(x, y), pix(c.pf, (x + y) % 2 ? kRed : kBlue));
    pb.copyRect(Rect(0, 0, 10, 10), Point(5, 5));
    // (5, 5)-(10, 10) now holds what (0, 0)-(5, 5) held; the rest is as it was.
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 10; x++) {
        int sx = x >= 5 && y >= 5 ? x - 5 : x, sy = x >= 5 && y >= 5 ? y - 5 : y;
        EXPECT_EQ(colourAt(pb, x, y), (sx + sy) % 2 ? kRed : kBlue) << x << "," << y;
      }
  }
}

TEST(PixelBuffer, CopyRectOverlappingRowsKeepsTheSource) {
  // Both signs on both axes are needed: source and target overlap, so the order of rows, and of
  // pixels within a row, has to depend on the direction.
  const Point deltas[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {2, 3}, {-3, -2}};
  for (Point d : deltas) {
    SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y));
    ManagedPixelBuffer pb(PixelFormat::rgb565(), Rect(0, 0, 8, 8));
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        pb.setPixel(Point(x, y), uint32_t(y * 8 + x));
    // The rectangle names the target, and the source lies at target minus delta. For (2, 3), pixel
    // (2, 3) receives the value 0 from (0, 0), while row 2 would read from row -1 and keeps its
    // values.
    pb.copyRect(Rect(2, 2, 8, 8), d);
    // Only pixels whose source lies inside the buffer are written.
    Rect written = Rect(2, 2, 8, 8).intersect(Rect(0, 0, 8, 8).translate(d));
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        bool moved = written.contains(Point(x, y));
        EXPECT_EQ(pb.getPixel(Point(x, y)), uint32_t(moved ? (y - d.y) * 8 + x - d.x : y * 8 + x))
            << x << "," << y;
      }
  }
}

TEST(PixelBuffer, CopyRegionNeverOverwritesASourceFirst) {
  const Point deltas[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, 2}};
  for (Point d : deltas) {
    SCOPED_TRACE(std::to_string(d.x) + "," + std::to_string(d.y));
    ManagedPixelBuffer pb(PixelFormat::rgb565(), Rect(0, 0, 16, 16));
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++)
        pb.setPixel(Point(x, y), uint32_t(y * 16 + x));
    // Two bands, each of two boxes, touching the way copies chain.
    rfb::Region region(Rect(4, 4, 7, 6));
    // After these steps row 4 is covered from x = 4 to 11, while rows 5 to 8 lack column 7. Parts
    // of the region touch both sideways and up and down, so the order in which they are copied
    // matters for all the deltas.
    region.assignUnion(rfb::Region(Rect(8, 4, 12, 6)));
    region.assignUnion(rfb::Region(Rect(4, 6, 12, 9)));
    region.assignSubtract(rfb::Region(Rect(7, 6, 8, 9)));
    region.assignUnion(rfb::Region(Rect(7, 4, 8, 5)));
    pb.copyRegion(region, d);
    for (const rfb::RgnRect& b : region)
      for (int y = b.y1; y < b.y2; y++)
        for (int x = b.x1; x < b.x2; x++) {
          // Expects the value the source had before the copy. For delta (0, 1), pixel (4, 5) must
          // hold 4 * 16 + 4 = 68; had (4, 4) been overwritten first, it would hold 52 from (4, 3).
          // All sources lie inside the buffer, so nothing is clipped here.
          EXPECT_EQ(pb.getPixel(Point(x, y)), uint32_t((y - d.y) * 16 + x - d.x)) << x << "," << y;
        }
  }
}

TEST(PixelBuffer, DrawLineStopsBeforeTheEnd) {
  const struct {
    Point p0, p1;
    std::vector<Point> set;
  } cases[] = {
      {{0, 0}, {3, 0}, {{0, 0}, {1, 0}, {2, 0}}}, {{2, 2}, {2, 2}, {}},
      {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}}, {{3, 0}, {0, 1}, {{3, 0}, {2, 0}, {1, 1}}},
      {{-2, 0}, {2, 0}, {{0, 0}, {1, 0}}},  // points outside are skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p0.x * 100 + c.p1.x);
    ManagedPixelBuffer pb(PixelFormat::rgb222(), Rect(0, 0, 4, 4));
    pb.fillRect(pb.getRect(), 0);
    pb.drawLine(c.p0, c.p1, 1);
    // Collects every set pixel of the buffer, so stray pixels fail the test as well as missing
    // ones.
    std::vector<Point> set;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        if (pb.getPixel(Point(x, y))) set.emplace_back(x, y);
    // The table lists points in drawing order, but the scan finds them row by row, so they are
    // sorted by y and then x before the comparison.
    std::vector<Point> want = c.set;
    std::sort(want.begin(), want.end(),
              [](Point a, Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    EXPECT_EQ(set, want);
  }
}

TEST(PixelBuffer, RoundedRectLeavesTheCornersOut) {
  ManagedPixelBuffer pb(PixelFormat::rgb222(), Rect(0, 0, 12, 10));
  pb.fillRect(pb.getRect(), 0);
  // Right and bottom are exclusive, so the outline's last column is 10 and its last row is 8.
  pb.drawRoundedRect(Rect(1, 1, 11, 9), 3, 1);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 0u);   // corner cut
  EXPECT_EQ(pb.getPixel(Point(5, 1)), 1u);   // top edge
  EXPECT_EQ(pb.getPixel(Point(1, 5)), 1u);   // left edge
  EXPECT_EQ(pb.getPixel(Point(10, 5)), 1u);  // right edge
  EXPECT_EQ(pb.getPixel(Point(5, 8)), 1u);   // bottom edge
  EXPECT_EQ(pb.getPixel(Point(5, 5)), 0u);   // inside
  EXPECT_EQ(pb.getPixel(Point(2, 2)), 1u);   // on the arc
  pb.fillRect(pb.getRect(), 0);
  // A radius of 0 gives a plain outline, in which the corner pixel is drawn.
  pb.drawRoundedRect(Rect(1, 1, 11, 9), 0, 1);
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 1u);
}

TEST(PixelBuffer, GradientRunsFromTopToBottomRow) {
  ManagedPixelBuffer pb(PixelFormat::native24(), Rect(0, 0, 2, 4));
  // Five rows make four steps, and clipping must not restart them: buffer row 0 is already step 1.
  // The wanted values fit top + (difference * step + 2) / 4, so row 0 has red (255 + 2) / 4 = 64
  // and green 255 + (-255 + 2) / 4 = 192.
  pb.fillRectGradient(Rect(0, -1, 2, 4), Rgba(0, 255, 10, 0), Rgba(255, 0, 10, 0));
  // Rows -1..3 of a 5-row gradient; the buffer shows rows 0..3. The
  // rounding term truncates towards zero, so a falling component ends one
  // above its bottom value.
  const Rgb want[4] = {{64, 192, 10}, {128, 128, 10}, {191, 65, 10}, {255, 1, 10}};
  for (int y = 0; y < 4; y++)
    EXPECT_EQ(colourAt(pb, 1, y), want[y]) << y;
  // A single row leaves no step to divide by and takes the top colour.
  pb.fillRectGradient(Rect(0, 0, 2, 1), Rgba(9, 8, 7, 0), Rgba(1, 1, 1, 0));
  EXPECT_EQ(colourAt(pb, 0, 0), Rgb(9, 8, 7));
}

TEST(PixelBuffer, BlendIntoComposesPerPixel) {
  // An argb32 source: opaque red, half-transparent premultiplied green,
  // transparent.
  ManagedPixelBuffer src(PixelFormat::argb32(), Rect(0, 0, 3, 1));
  src.setPixel(Point(0, 0), 0xFFFF0000);
  // Alpha is the high byte, 0x80. Green is 0x80 and not 0xFF because the colour is already
  // multiplied by alpha.
  src.setPixel(Point(1, 0), 0x80008000);
  src.setPixel(Point(2, 0), 0x00000000);
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer dst(c.pf, Rect(10, 10, 14, 11));
    dst.fillRect(dst.getRect(), pix(c.pf, kWhite));
    // Source (0, 0) lands on the corner of the target rectangle. That rectangle is larger than
    // both buffers, so the blend has to stop after the three source pixels, at x = 13.
    src.blendInto(Point(0, 0), dst, Rect(11, 10, 20, 20), rfb::blendOver);
    EXPECT_EQ(colourAt(dst, 10, 10), kWhite);  // left of destRect
    EXPECT_EQ(colourAt(dst, 11, 10), kRed);
    EXPECT_EQ(colourAt(dst, 13, 10), kWhite);  // transparent
    Rgb half = colourAt(dst, 12, 10);
    // 128 + (255 * 127 + 127) / 255 = 255 green; 0 + 127 for red and blue.
    Rgba exact(127, 255, 127, 0);
    Rgba stored;
    // Coarse formats cannot hold 127, so the exact result is packed and unpacked in the same
    // format to get the value to expect.
    c.pf.rgbaFromPixel(c.pf.pixelFromRgb(exact, nullptr), stored, nullptr);
    EXPECT_EQ(half, Rgb(stored.red, stored.green, stored.blue));
  }
}

TEST(PixelBuffer, BlendOverWithoutAlphaIsACopy) {
  ManagedPixelBuffer src(PixelFormat::native24(), Rect(0, 0, 2, 2));
  src.fillRect(src.getRect(), 0x00123456);
  src.setPixel(Point(1, 1), 0x7F000000);  // padding byte travels in a plain copy
  ManagedPixelBuffer dst(PixelFormat::native24(), Rect(0, 0, 2, 2));
  dst.fillRect(dst.getRect(), 0);
  src.blendInto(Point(0, 0), dst, Rect(0, 0, 2, 2), rfb::blendOver);
  // Compares all four pixels including their padding bytes. The 0x7F set above would be lost if
  // pixels were unpacked and packed again on the way.
  EXPECT_EQ(std::memcmp(src.getData(), dst.getData(), 16), 0);
  // Between formats, blendCopy converts.
  ManagedPixelBuffer be(kBe565, Rect(0, 0, 2, 2));
  // Starting at source (1, 1) leaves a single source pixel, the black one with the set padding
  // byte, which must not leak into the 16-bit value.
  src.blendInto(Point(1, 1), be, Rect(0, 0, 2, 2), rfb::blendCopy);
  EXPECT_EQ(colourAt(be, 0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(be.getPixel(Point(0, 0)), 0u);
}

// Calls the operations directly on components, without a buffer. In "over", red is 100 + (255 *
// 127 + 127) / 255 = 227. "Half over" halves the source first, so alpha 254 counts as 127.
// Unpremultiply turns 64 at alpha 128 into 64 * 255 / 128 = 127.5, rounded to 128, and gives all
// zeros at alpha 0, where it could not divide.
TEST(PixelBuffer, BlendOperationsFollowTheirFormulas) {
  const struct {
    const char* name;
    rfb::BlendOp op;
    Rgba s, d, want;
  } cases[] = {
      {"copy", rfb::blendCopy, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 4}},
      {"over", rfb::blendOver, {100, 0, 0, 128}, {255, 255, 255, 255}, {227, 127, 127, 255}},
      {"half over", rfb::blendHalfOver, {254, 0, 0, 254}, {0, 0, 254, 0}, {127, 0, 127, 127}},
      {"grey", rfb::blendGrey, {255, 255, 255, 9}, {0, 0, 0, 0}, {255, 255, 255, 9}},
      {"grey of red", rfb::blendGrey, {255, 0, 0, 9}, {0, 0, 0, 0}, {76, 76, 76, 9}},
      {"grey over", rfb::blendGreyOver, {0, 255, 0, 255}, {10, 10, 10, 10}, {150, 150, 150, 255}},
      {"premultiply", rfb::blendPremultiply, {255, 128, 0, 128}, {}, {128, 64, 0, 128}},
      {"unpremultiply", rfb::blendUnpremultiply, {64, 32, 0, 128}, {}, {128, 64, 0, 128}},
      {"unpremultiply 0", rfb::blendUnpremultiply, {64, 32, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The operation writes its result into the second argument, so it gets a copy of the constant
    // table entry.
    Rgba d = c.d;
    c.op(c.s, d);
    EXPECT_EQ(d, c.want);
  }
}

TEST(PixelBuffer, CoverageBlendMatchesOnFastAndGeneralPaths) {
  // These formats differ in channel order or byte order, yet the same coverage has to give the
  // same colours in each.
  const PixelFormat formats[] = {PixelFormat::native24(), PixelFormat::bgr888(), kBe888};
  for (const PixelFormat& pf : formats) {
    SCOPED_TRACE(pf.redShift);
    ManagedPixelBuffer pb(pf, Rect(0, 0, 3, 1));
    pb.fillRect(pb.getRect(), pix(pf, kWhite));
    // One byte per pixel: 0 leaves white, 255 gives full red, and 128 keeps 127 / 255 of the white
    // in green and blue.
    const uint8_t coverage[3] = {0, 128, 255};
    pb.blendCoverage(Rect(0, 0, 3, 1), Rgba(255, 0, 0, 255), coverage);
    EXPECT_EQ(colourAt(pb, 0, 0), kWhite);
    EXPECT_EQ(colourAt(pb, 1, 0), Rgb(255, 127, 127));
    EXPECT_EQ(colourAt(pb, 2, 0), kRed);
  }
}

TEST(ManagedPixelBuffer, SetSizeKeepsContentOnlyWhenAsked) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    ManagedPixelBuffer pb(PixelFormat::rgb222(), Rect(0, 0, 10, 10));
    pb.fillRect(pb.getRect(), 5);
    pb.keepContentOnResize = keep;
    // Both sizes need 100 bytes, so the capacity stays the same while the stride drops from 10 to
    // 5. Rows must be laid out anew or cleared: bytes simply left in place would show 5 in all 20
    // rows.
    pb.setSize(5, 20);
    EXPECT_EQ(pb.getRect(), Rect(0, 0, 5, 20));
    EXPECT_EQ(pb.getStride(), 5);
    EXPECT_EQ(pb.capacity(), 100);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 5; x++) {
        EXPECT_EQ(pb.getPixel(Point(x, y)), keep && y < 10 ? 5u : 0u) << x << "," << y;
      }
  }
}

TEST(ManagedPixelBuffer, SetPFReplacesTheBlockOnlyWhenTooSmall) {
  ManagedPixelBuffer pb(PixelFormat::native24(), Rect(0, 0, 4, 4));
  pb.fillRect(pb.getRect(), 0xFFFFFFFF);
  // 16 pixels need 32 bytes in the new format and the block has 64, so it is kept. Old bytes mean
  // nothing in another format, which is why the whole block is expected to be zero, including the
  // unused half.
  pb.setPF(PixelFormat::rgb565());
  EXPECT_EQ(pb.capacity(), 64);  // kept, and cleared
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(pb.getData()[i], 0) << i;
  ManagedPixelBuffer small(PixelFormat::rgb565(), Rect(0, 0, 4, 4));
  // Here 32 bytes are too few for 16 pixels of 4 bytes, so a larger block is needed.
  small.setPF(PixelFormat::native24());
  EXPECT_EQ(small.capacity(), 64);
  uint8_t* before = small.getData();
  small.setPF(PixelFormat::native24());  // equal: nothing happens
  EXPECT_EQ(small.getData(), before);
}

TEST(ManagedPixelBuffer, SizesBeyondAnIntAreRefused) {
  // 30000 * 30000 * 4 is 3.6 billion bytes, above the largest signed 32-bit value of 2147483647.
  EXPECT_THROW(ManagedPixelBuffer(PixelFormat::native24(), Rect(0, 0, 30000, 30000)),
               plat::Exception);
  ManagedPixelBuffer pb(PixelFormat::native24(), Rect(5, 5, 9, 9));
  pb.fillRect(pb.getRect(), 42);
  try {
    // 32767 * 32767 * 4 = 4294705156 would wrap to -262140 in a signed 32-bit int, so the size has
    // to be computed in a wider type and checked before any member changes. The checks after the
    // catch depend on that order.
    pb.setSize(32767, 32767);
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(),
                 "Pixel buffer of 32767x32767 at 32 bpp is too large (4294705156 bytes)");
  }
  // Unchanged and usable.
  EXPECT_EQ(pb.getRect(), Rect(5, 5, 9, 9));
  EXPECT_EQ(pb.getPixel(Point(8, 8)), 42u);
  EXPECT_EQ(pb.sizeBytes(), 64);
}

TEST(ManagedPixelBuffer, ReleaseAndSetBufferHandOverTheBlock) {
  ManagedPixelBuffer pb(PixelFormat::rgb565(), Rect(1, 2, 5, 6));
  pb.fillRect(pb.getRect(), 7);
  // Must be read before the release, which resets it to 0, since setBuffer needs the size of the
  // block.
  int capacity = pb.capacity();
  // From here until setBuffer the test holds the block. The buffer keeps its corner and height but
  // has width 0, so no pixel can be addressed meanwhile.
  uint8_t* block = pb.releaseBuffer();
  EXPECT_EQ(pb.getRect(), Rect(1, 2, 1, 6));
  EXPECT_EQ(pb.getStride(), 0);
  EXPECT_EQ(pb.capacity(), 0);
  // Gives the same block back at another position. It still has 4 x 4 pixels of two bytes, so the
  // old fill is readable.
  pb.setBuffer(block, capacity, Rect(0, 0, 4, 4));
  EXPECT_EQ(pb.getPixel(Point(3, 3)), 7u);
  EXPECT_EQ(pb.getStride(), 4);
}

TEST(SolidPixelBuffer, ServesSmallerReadsFromTheSameBlock) {
  rfb::SolidPixelBuffer pb(PixelFormat::native24(), Rect(0, 0, 1000, 1000));
  pb.setPixel(0xABCDEF);
  int stride;
  const uint8_t* big = pb.getPixelsR(Rect(0, 0, 100, 100), &stride);
  EXPECT_EQ(stride, 100);
  const uint8_t* small = pb.getPixelsR(Rect(5, 5, 15, 15), &stride);
  EXPECT_EQ(stride, 10);
  // All pixels are alike, so a smaller read can reuse the start of the block with a shorter
  // stride.
  EXPECT_EQ(small, big);
  uint32_t v;
  // Index 9999 is the last pixel of the 100 x 100 read. Reaching it through the small pointer
  // shows that the smaller read left the block whole.
  std::memcpy(&v, small + 4 * 9999, 4);
  EXPECT_EQ(v, 0xABCDEFu);
  // The block already holds the old colour, so a change of colour must show in the next read.
  pb.setPixel(1);
  const uint8_t* again = pb.getPixelsR(Rect(0, 0, 2, 2), &stride);
  std::memcpy(&v, again, 4);
  EXPECT_EQ(v, 1u);
}

TEST(FullFramePixelBuffer, WindowMovesTheCornerToTheOrigin) {
  ManagedPixelBuffer pb(PixelFormat::rgb222(), Rect(0, 0, 10, 10));
  pb.fillRect(pb.getRect(), 0);
  pb.setPixel(Point(3, 4), 9);
  // The requested corner (-2, 2) becomes the window's origin even though it lies outside the
  // buffer, so buffer (x, y) is window (x + 2, y - 2). Clipping leaves (0, 2) to (5, 5), which
  // becomes (2, 0) to (7, 3), and buffer pixel (3, 4) is read at (5, 2).
  rfb::FullFramePixelBuffer window(pb, Rect(-2, 2, 5, 5));
  EXPECT_EQ(window.getRect(), Rect(2, 0, 7, 3));
  EXPECT_EQ(window.getPixel(Point(5, 2)), 9u);
  // Writes reach the memory of the underlying buffer but stop at the window's edge: column 4 is
  // changed and column 5 is not.
  window.fillRect(Rect(0, 0, 100, 100), 1);
  EXPECT_EQ(pb.getPixel(Point(4, 4)), 1u);
  EXPECT_EQ(pb.getPixel(Point(5, 4)), 0u);
}

TEST(PixelBuffer, CopyRegionBetweenCopiesTiles) {
  ManagedPixelBuffer src(PixelFormat::rgb565(), Rect(0, 0, 20, 20));
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++)
      src.setPixel(Point(x, y), uint32_t(y * 20 + x));
  ManagedPixelBuffer dst(PixelFormat::rgb565(), Rect(0, 0, 20, 20));
  // Source values end at 399, so 0xFFFF marks a pixel that was not written.
  dst.fillRect(dst.getRect(), 0xFFFF);
  rfb::Region region(Rect(0, 0, 7, 5));
  region.assignUnion(rfb::Region(Rect(10, 10, 13, 19)));
  rfb::copyRegionBetween(src, Point(1, 1), dst, region, Point(3, 2));
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      bool in = region.containsPoint(x, y);
      // Each target pixel takes the source pixel one further right and down: (10, 10) gets 11 * 20
      // + 11 = 231.
      EXPECT_EQ(dst.getPixel(Point(x, y)), in ? uint32_t((y + 1) * 20 + x + 1) : 0xFFFFu);
    }
}

TEST(PixelBuffer, CopyRotatedTurnsClockwise) {
  // Source 3 x 2 (values 1..6 row by row); odd orientations give 2 x 3.
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  const struct {
    int orientation;
    Point size;
    std::vector<uint8_t> want;
  } cases[] = {
      {0, {3, 2}, {1, 2, 3, 4, 5, 6}},
      {1, {2, 3}, {4, 1, 5, 2, 6, 3}},
      {2, {3, 2}, {6, 5, 4, 3, 2, 1}},
      {3, {2, 3}, {3, 6, 2, 5, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::vector<uint8_t> dst(6);
    // The size passed is that of the result, so width and height are swapped for odd orientations.
    // In orientation 1 the first result row is the source's first column read upwards, 4 then 1;
    // in orientation 3 it is the last column read downwards, 3 then 6.
    rfb::copyRotated(src, dst.data(), c.size, 1, c.orientation % 2 ? 3 : 0, 0, c.orientation);
    EXPECT_EQ(dst, c.want);
  }
}

TEST(PixelBuffer, GetImageHonoursTheDestinationStride) {
  ManagedPixelBuffer pb(PixelFormat::rgb222(), Rect(0, 0, 4, 4));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      pb.setPixel(Point(x, y), uint32_t(y * 4 + x));
  std::vector<uint8_t> out(12, 0xEE);
  // The qualified name calls the base class version without virtual dispatch. The second row
  // starts 6 pixels after the first, and the four bytes between them must keep their 0xEE.
  pb.PixelBuffer::getImage(out.data(), Rect(1, 1, 3, 3), 6);
  EXPECT_EQ(out,
            (std::vector<uint8_t>{5, 6, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
