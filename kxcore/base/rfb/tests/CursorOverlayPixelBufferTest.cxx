#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rfb/CursorOverlayPixelBuffer.h"
#include "rfb/CursorWithMask.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/ManagedPixelBuffer.h"

namespace {

using plat::Point;
using rfb::CursorOverlayPixelBuffer;
using rfb::CursorWithMask;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;

// The desktop: not at 0,0, every pixel a different value.
const Rect kDesk(100, 50, 164, 98);

struct Fixture {
  ManagedPixelBuffer desk{PixelFormat::native24(), kDesk};
  // 6 x 5 image with hotspot (2, 1); a ring of visible pixels, the centre
  // and one corner transparent so the mask matters.
  CursorWithMask cursor{PixelFormat::native24(), Rect(-2, -1, 4, 4)};
  std::vector<uint8_t> scratch;

  Fixture() {
    for (int y = kDesk.tl.y; y < kDesk.br.y; y++)
      for (int x = kDesk.tl.x; x < kDesk.br.x; x++)
        desk.setPixel(Point(x, y), uint32_t(y) << 12 | uint32_t(x));
    for (int y = 0; y < cursor.height(); y++) {
      for (int x = 0; x < cursor.width(); x++) {
        cursor.image().setPixel(Point(cursor.getRect().tl.x + x, cursor.getRect().tl.y + y),
                                0xF00000u | uint32_t(y * 16 + x));
        bool visible = !(x == 2 && y == 2) && !(x == 5 && y == 4);
        uint8_t& b = cursor.mask()[y * cursor.maskStride() + x / 8];
        uint8_t bit = uint8_t(0x80 >> (x % 8));
        b = visible ? b | bit : b & ~bit;
      }
    }
  }

  // The desktop with the cursor drawn in, as a separate copy.
  std::vector<uint32_t> expected(const Point& pos) {
    ManagedPixelBuffer copy(desk.getPF(), kDesk);
    std::memcpy(copy.getData(), desk.getData(), size_t(desk.sizeBytes()));
    cursor.draw(copy, pos);
    return std::vector<uint32_t>(reinterpret_cast<uint32_t*>(copy.getData()),
                                 reinterpret_cast<uint32_t*>(copy.getData()) + kDesk.area());
  }
  std::vector<uint32_t> deskPixels() {
    return std::vector<uint32_t>(reinterpret_cast<uint32_t*>(desk.getData()),
                                 reinterpret_cast<uint32_t*>(desk.getData()) + kDesk.area());
  }
};

uint32_t at(const std::vector<uint32_t>& frame, int x, int y) {
  return frame[size_t(y - kDesk.tl.y) * kDesk.width() + size_t(x - kDesk.tl.x)];
}

TEST(CursorOverlayPixelBuffer, OverlayRectangleIsTheCursorClippedToTheBuffer) {
  struct Case {
    const char* name;
    Point pos;
    Rect overlay;
  } cases[] = {
      {"inside", Point(120, 60), Rect(118, 59, 124, 64)},
      {"over the top-left corner", Point(101, 50), Rect(100, 50, 105, 54)},
      {"over the bottom-right corner", Point(162, 96), Rect(160, 95, 164, 98)},
      {"left of the buffer", Point(20, 60), Rect(24, 59, 24, 64)},
      {"right of the buffer", Point(500, 60), Rect(164, 59, 164, 64)},
      {"above the buffer", Point(120, -40), Rect(118, -36, 124, -36)},
      {"below the buffer", Point(120, 400), Rect(118, 98, 124, 98)},
      {"touching the left edge from outside", Point(96, 60), Rect(100, 59, 100, 64)},
      {"far outside both ways", Point(-100000, 100000), Rect(-99996, 98, -99996, 98)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    CursorOverlayPixelBuffer pb(f.desk, f.cursor, c.pos, f.scratch);
    EXPECT_EQ(pb.overlayRect(), c.overlay);
    EXPECT_EQ(pb.getRect(), kDesk);
    EXPECT_EQ(pb.getPF(), f.desk.getPF());
  }
}

TEST(CursorOverlayPixelBuffer, ReadsShowTheCursorOnlyWhereItCovers) {
  struct Case {
    const char* name;
    Point pos;
    Rect read;
    bool fromSource;  // the source's own memory comes back
  } cases[] = {
      {"cursor outside, full frame", Point(20, 60), kDesk, true},
      {"cursor outside, tile", Point(300, 300), Rect(140, 70, 156, 86), true},
      {"cursor inside, full frame", Point(120, 60), kDesk, false},
      {"cursor inside, tile elsewhere", Point(120, 60), Rect(140, 70, 156, 86), true},
      {"tile just right of the cursor", Point(120, 60), Rect(124, 59, 130, 64), true},
      {"tile just below the cursor", Point(120, 60), Rect(110, 64, 130, 70), true},
      {"tile holding the cursor", Point(120, 60), Rect(112, 56, 128, 72), false},
      {"tile holding the left part", Point(120, 60), Rect(110, 56, 120, 70), false},
      {"tile holding one pixel row", Point(120, 60), Rect(100, 63, 164, 64), false},
      {"tile inside the cursor", Point(120, 60), Rect(119, 60, 122, 62), false},
      {"cursor half off the corner", Point(101, 50), Rect(100, 50, 108, 58), false},
      {"one pixel under the mask's hole", Point(120, 60), Rect(120, 61, 121, 62), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<uint32_t> want = f.expected(c.pos);
    std::vector<uint32_t> before = f.deskPixels();
    CursorOverlayPixelBuffer pb(f.desk, f.cursor, c.pos, f.scratch);

    int stride = -1;
    const uint8_t* got = pb.getPixelsR(c.read, &stride);
    int srcStride = 0;
    const uint8_t* src = f.desk.getPixelsR(c.read, &srcStride);
    EXPECT_EQ(got == src, c.fromSource);
    EXPECT_EQ(stride, c.fromSource ? srcStride : c.read.width());
    for (int y = c.read.tl.y; y < c.read.br.y; y++)
      for (int x = c.read.tl.x; x < c.read.br.x; x++) {
        uint32_t v;
        std::memcpy(&v, got + (size_t(y - c.read.tl.y) * stride + (x - c.read.tl.x)) * 4, 4);
        ASSERT_EQ(v, at(want, x, y)) << "getPixelsR at " << x << "," << y;
      }

    // getImage into a wider destination leaves the gap alone.
    const int dstStride = c.read.width() + 3;
    std::vector<uint32_t> dst(size_t(dstStride) * c.read.height(), 0xDEADBEEF);
    pb.getImage(dst.data(), c.read, dstStride);
    for (int y = c.read.tl.y; y < c.read.br.y; y++) {
      for (int x = c.read.tl.x; x < c.read.br.x; x++)
        ASSERT_EQ(dst[size_t(y - c.read.tl.y) * dstStride + (x - c.read.tl.x)], at(want, x, y))
            << "getImage at " << x << "," << y;
      for (int x = c.read.br.x; x < c.read.tl.x + dstStride; x++)
        ASSERT_EQ(dst[size_t(y - c.read.tl.y) * dstStride + (x - c.read.tl.x)], 0xDEADBEEF);
    }
    EXPECT_EQ(f.deskPixels(), before) << "the source was written";
  }
}

TEST(CursorOverlayPixelBuffer, SuccessiveReadsShareTheScratchMemory) {
  Fixture f;
  CursorOverlayPixelBuffer pb(f.desk, f.cursor, Point(120, 60), f.scratch);
  std::vector<uint32_t> want = f.expected(Point(120, 60));

  int stride1 = 0, stride2 = 0;
  const Rect first(112, 56, 128, 72), second(118, 59, 121, 61);
  const uint8_t* p1 = pb.getPixelsR(first, &stride1);
  const size_t grown = f.scratch.size();
  EXPECT_GE(grown, size_t(first.area()) * 4);
  const uint8_t* p2 = pb.getPixelsR(second, &stride2);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(f.scratch.size(), grown) << "a smaller read grew the scratch buffer";
  EXPECT_EQ(stride2, second.width());
  // The first result now holds the second read's pixels.
  uint32_t v;
  std::memcpy(&v, p1, 4);
  EXPECT_EQ(v, at(want, 118, 59));
  std::memcpy(&v, p1 + 4 * 4, 4);  // row 1 of the second read starts at 3
  EXPECT_EQ(v, at(want, 119, 60));

  // A larger read replaces the buffer.
  int stride3 = 0;
  const uint8_t* p3 = pb.getPixelsR(kDesk, &stride3);
  EXPECT_GE(f.scratch.size(), size_t(kDesk.area()) * 4);
  EXPECT_EQ(p3, f.scratch.data());
  std::memcpy(&v, p3 + (size_t(60 - kDesk.tl.y) * stride3 + (120 - kDesk.tl.x)) * 4, 4);
  EXPECT_EQ(v, at(want, 120, 60));
}

TEST(CursorOverlayPixelBuffer, CursorInAnotherFormatIsConverted) {
  Fixture f;
  ManagedPixelBuffer desk565(PixelFormat::rgb565(), Rect(0, 0, 16, 16));
  desk565.fillRect(desk565.getRect(), 0);
  CursorWithMask white(PixelFormat::native24(), Rect(0, 0, 2, 2));
  white.image().fillRect(white.getRect(), 0xFFFFFF);
  std::memset(white.mask(), 0xFF, white.maskBytes());
  CursorOverlayPixelBuffer pb(desk565, white, Point(3, 4), f.scratch);
  int stride = 0;
  const uint8_t* p = pb.getPixelsR(Rect(3, 4, 5, 6), &stride);
  uint16_t v;
  std::memcpy(&v, p, 2);
  EXPECT_EQ(v, 0xFFFF);
  EXPECT_EQ(desk565.getPixel(Point(3, 4)), 0u);
}

}  // namespace
