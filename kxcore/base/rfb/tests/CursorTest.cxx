#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"

namespace {

using plat::Point;
using rfb::CursorWithAlpha;
using rfb::CursorWithMask;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;
using rfb::Rgb;
using rfb::Rgba;

// Pixel (x, y) of the image counted from its top-left.
void setPx(CursorWithMask& c, int x, int y, uint32_t v, bool visible) {
  c.image().setPixel(Point(c.getRect().tl.x + x, c.getRect().tl.y + y), v);
  uint8_t& b = c.mask()[y * c.maskStride() + x / 8];
  uint8_t bit = uint8_t(0x80 >> (x % 8));
  b = visible ? b | bit : b & ~bit;
}

uint32_t px(const rfb::Cursor& c, int x, int y) {
  return const_cast<ManagedPixelBuffer&>(c.image()).getPixel(
      Point(c.getRect().tl.x + x, c.getRect().tl.y + y));
}

void fill(CursorWithMask& c, uint32_t v, bool visible) {
  for (int y = 0; y < c.height(); y++)
    for (int x = 0; x < c.width(); x++)
      setPx(c, x, y, v, visible);
}

TEST(Cursor, CropMovesTheHotspotIntoTheImage) {
  CursorWithMask c(PixelFormat::native24(), Rect(-20, -3, -4, 13));
  fill(c, 0x123456, true);  // hotspot (20, 3)
  c.crop();
  EXPECT_EQ(c.getRect(), Rect(-15, -3, 1, 13));
  EXPECT_EQ(c.hotspot(), Point(15, 3));
  EXPECT_EQ(px(c, 0, 0), 0x123456u);
  EXPECT_EQ(px(c, 15, 15), 0x123456u);
}

TEST(Cursor, CropOfAnInvisibleCursorIsEmpty) {
  CursorWithMask c(PixelFormat::native24(), Rect(-2, -2, 6, 6));
  fill(c, 1, false);
  c.crop();
  EXPECT_TRUE(c.getRect().isEmpty());
  EXPECT_EQ(c.getRect(), Rect(0, 0, 0, 0));
}

TEST(Cursor, CropKeepsColumnsBetweenHotspotAndImage) {
  CursorWithMask c(PixelFormat::native24(), Rect(0, 0, 8, 4));
  fill(c, 0, false);
  for (int y = 0; y < 4; y++) {
    setPx(c, 3, y, 0x30 + uint32_t(y), true);
    setPx(c, 4, y, 0x40 + uint32_t(y), true);
  }
  c.crop();
  EXPECT_EQ(c.getRect(), Rect(0, 0, 5, 4));
  for (int y = 0; y < 4; y++) {
    EXPECT_EQ(px(c, 3, y), 0x30u + uint32_t(y));
    EXPECT_EQ(px(c, 4, y), 0x40u + uint32_t(y));
    EXPECT_TRUE(c.isVisible(3, y) && c.isVisible(4, y));
    EXPECT_FALSE(c.isVisible(0, y) || c.isVisible(2, y));
  }
}

TEST(Cursor, CropOfAlphaCursorKeepsPixelsWithAlpha) {
  CursorWithAlpha c(PixelFormat::rgba32(), Rect(-1, -1, 5, 5));
  c.image().fillRect(c.getRect(), 0);
  c.image().setPixel(Point(2, 1), 0x01000000);  // alpha 1
  c.crop();
  EXPECT_EQ(c.getRect(), Rect(0, 0, 3, 2));
  EXPECT_EQ(px(c, 2, 1), 0x01000000u);
}

TEST(Cursor, BitmapMarksTheSecondColour) {
  CursorWithMask c(PixelFormat::native24(), Rect(0, 0, 10, 2));
  fill(c, 0x000000, true);
  setPx(c, 0, 0, 0xFFFFFF, true);   // first met: colour 0 is white
  setPx(c, 9, 1, 0x00FF00, false);  // hidden pixels do not count
  Rgb c0, c1;
  std::unique_ptr<uint8_t[]> bits = c.getBitmap(&c0, &c1);
  ASSERT_TRUE(bits);
  EXPECT_EQ(c0, Rgb(255, 255, 255));
  EXPECT_EQ(c1, Rgb(0, 0, 0));
  EXPECT_EQ(bits[0], 0x7F);
  EXPECT_EQ(bits[1], 0xC0);
  EXPECT_EQ(bits[2], 0xFF);
  EXPECT_EQ(bits[3], 0x80);  // column 9 hidden
  setPx(c, 5, 1, 0xFF0000, true);
  EXPECT_FALSE(c.getBitmap(&c0, &c1));
  CursorWithAlpha a(PixelFormat::rgba32(), Rect(0, 0, 1, 1));
  EXPECT_FALSE(a.getBitmap(&c0, &c1));
}

TEST(Cursor, AlphaAboveTheThresholdMakesTheMask) {
  const struct {
    uint32_t alpha;
    bool visible;
  } cases[] = {{128, false}, {129, true}, {0, false}, {255, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    CursorWithAlpha a(PixelFormat::rgba32(), Rect(0, 0, 1, 1));
    // Premultiplied grey of half the alpha.
    uint32_t g = c.alpha / 2;
    a.image().setPixel(Point(0, 0), (c.alpha << 24) | (g << 16) | (g << 8) | g);
    CursorWithMask m(PixelFormat::native24(), Rect());
    a.toCursorWithMask(m);
    EXPECT_EQ(m.getRect(), a.getRect());
    EXPECT_EQ(m.isVisible(0, 0), c.visible);
    uint32_t plain = c.alpha ? (g * 255 + c.alpha / 2) / c.alpha : 0;
    EXPECT_EQ(px(m, 0, 0), plain * 0x010101u);
  }
}

TEST(Cursor, AlphaCursorDrawsOverTheFrame) {
  CursorWithAlpha a(PixelFormat::rgba32(), Rect(-1, -1, 1, 1));  // hotspot (1, 1)
  a.image().fillRect(a.getRect(), 0);
  a.image().setPixel(Point(0, 0), 0x80000064);  // red 100, alpha 128
  const PixelFormat formats[] = {PixelFormat::native24(),
                                 PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0),
                                 PixelFormat::rgb565()};
  for (const PixelFormat& pf : formats) {
    SCOPED_TRACE(pf.bpp * 10 + pf.bigEndian);
    ManagedPixelBuffer fb(pf, Rect(0, 0, 4, 4));
    fb.fillRect(fb.getRect(), pf.pixelFromRgb(Rgb(255, 255, 255), nullptr));
    a.draw(fb, Point(3, 3));  // the image's last pixel (0, 0) lands on (3, 3)
    Rgba got;
    pf.rgbaFromPixel(fb.getPixel(Point(3, 3)), got, nullptr);
    Rgba stored;
    pf.rgbaFromPixel(pf.pixelFromRgb(Rgb(227, 127, 127), nullptr), stored, nullptr);
    EXPECT_EQ(Rgb(got.red, got.green, got.blue), Rgb(stored.red, stored.green, stored.blue));
    pf.rgbaFromPixel(fb.getPixel(Point(2, 2)), got, nullptr);
    EXPECT_EQ(Rgb(got.red, got.green, got.blue), Rgb(255, 255, 255));
    a.draw(fb, Point(0, 0));  // mostly outside: skipped
  }
}

TEST(Cursor, MaskCursorDrawsVisiblePixelsInAnyFormat) {
  CursorWithMask c(PixelFormat::native24(), Rect(-1, -1, 2, 1));
  fill(c, 0xFF0000, false);
  setPx(c, 1, 0, 0xFF0000, true);
  setPx(c, 2, 1, 0x0000FF, true);
  const PixelFormat formats[] = {PixelFormat::native24(), PixelFormat::rgb565(),
                                 PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)};
  for (const PixelFormat& pf : formats) {
    SCOPED_TRACE(pf.bpp * 10 + pf.bigEndian);
    ManagedPixelBuffer fb(pf, Rect(0, 0, 4, 4));
    fb.fillRect(fb.getRect(), 0);
    c.draw(fb, Point(1, 1));
    EXPECT_EQ(fb.getPixel(Point(1, 0)), pf.pixelFromRgb(Rgb(255, 0, 0), nullptr));
    EXPECT_EQ(fb.getPixel(Point(2, 1)), pf.pixelFromRgb(Rgb(0, 0, 255), nullptr));
    EXPECT_EQ(fb.getPixel(Point(0, 0)), 0u);
    EXPECT_EQ(fb.getPixel(Point(1, 1)), 0u);
  }
}

TEST(Cursor, MaskToAlphaIsOpaqueWhereVisible) {
  CursorWithMask c(PixelFormat::native24(), Rect(0, 0, 2, 1));
  fill(c, 0x102030, false);
  setPx(c, 1, 0, 0x405060, true);
  CursorWithAlpha a(PixelFormat::rgba32(), Rect());
  c.toCursorWithAlpha(a);
  EXPECT_EQ(px(a, 0, 0), 0u);
  EXPECT_EQ(px(a, 1, 0), 0xFF605040u);  // bytes R, G, B, A
  CursorWithAlpha b(PixelFormat::argb32(), Rect());
  a.toCursorWithAlpha(b);
  EXPECT_EQ(px(b, 1, 0), 0xFF405060u);
  EXPECT_EQ(px(b, 0, 0), 0u);
}

TEST(Cursor, AlphaCursorKeepsTheLittleEndianFormat) {
  CursorWithAlpha a(PixelFormat(32, 32, true, true, 255, 255, 255, 16, 8, 0, 24, 255),
                    Rect(0, 0, 1, 1));
  EXPECT_FALSE(a.getPF().bigEndian);
  EXPECT_EQ(a.getPF().redShift, 8);
  EXPECT_EQ(a.getPF().alphaShift, 0);
}

TEST(Cursor, EqualityComparesWhatIsVisible) {
  CursorWithMask a(PixelFormat::native24(), Rect(0, 0, 9, 2));
  fill(a, 5, true);
  setPx(a, 8, 1, 6, false);
  std::unique_ptr<rfb::Cursor> b = a.clone();
  EXPECT_TRUE(a.equals(*b));
  setPx(static_cast<CursorWithMask&>(*b), 8, 1, 7, false);  // hidden pixel differs
  EXPECT_TRUE(a.equals(*b));
  setPx(static_cast<CursorWithMask&>(*b), 0, 0, 7, true);
  EXPECT_FALSE(a.equals(*b));
  CursorWithAlpha x(PixelFormat::rgba32(), Rect(0, 0, 2, 2));
  x.image().fillRect(x.getRect(), 0x11223344);
  std::unique_ptr<rfb::Cursor> y = x.clone();
  EXPECT_TRUE(x.equals(*y));
  EXPECT_FALSE(x.equals(a));
  EXPECT_FALSE(a.equals(x));
  static_cast<CursorWithAlpha&>(*y).image().setPixel(Point(1, 1), 0);
  EXPECT_FALSE(x.equals(*y));
}

TEST(Cursor, ReadyMadeCursors) {
  CursorWithMask& dot = rfb::dotCursor();
  EXPECT_EQ(dot.getRect(), Rect(-2, -2, 3, 3));
  EXPECT_TRUE(dot.getPF() == PixelFormat::rgb111());
  for (int y = 0; y < 5; y++) {
    EXPECT_EQ(dot.mask()[y], 0xF8);
    for (int x = 0; x < 5; x++) {
      bool border = x == 0 || y == 0 || x == 4 || y == 4;
      EXPECT_EQ(px(dot, x, y), border ? 7u : 0u);
    }
  }
  CursorWithMask& empty = rfb::emptyCursor();
  setPx(empty, 0, 0, 5, true);
  CursorWithMask& again = rfb::emptyCursor();
  EXPECT_EQ(&again, &empty);
  EXPECT_FALSE(again.isVisible(0, 0));
  EXPECT_EQ(px(again, 0, 0), 0u);
}

TEST(Cursor, OutlineSurroundsVisiblePixels) {
  CursorWithMask c(PixelFormat::native24(), Rect(-4, -2, 5, 3));
  fill(c, 1, false);  // 9 x 5
  setPx(c, 4, 2, 9, true);
  setPx(c, 8, 0, 9, true);  // at the right edge: the outline stops there
  c.addOutline(3);
  const char* want[5] = {
      ".......ox",  //
      "....o...o",  //
      "...oxo...",  //
      "....o....",  //
      ".........",
  };
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 9; x++) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      char w = want[y][x];
      EXPECT_EQ(c.isVisible(x, y), w != '.');
      if (w != '.') {
        EXPECT_EQ(px(c, x, y), w == 'x' ? 9u : 3u);
      }
    }
  EXPECT_EQ(c.mask()[1] & 0x7F, 0);  // padding stays clear
  EXPECT_EQ(c.getRect(), Rect(-4, -2, 5, 3));
}

TEST(Cursor, MaskStorageGrowsButNeverShrinks) {
  CursorWithMask c(PixelFormat::native24(), Rect(0, 0, 16, 16));
  const uint8_t* before = c.mask();
  c.setRect(Rect(-1, -1, 3, 3));
  EXPECT_EQ(c.mask(), before);
  EXPECT_EQ(c.maskStride(), 1);
  c.setRect(Rect(0, 0, 64, 64));
  EXPECT_NE(c.mask(), nullptr);
  EXPECT_EQ(c.maskBytes(), 8u * 64u);
}

}  // namespace
