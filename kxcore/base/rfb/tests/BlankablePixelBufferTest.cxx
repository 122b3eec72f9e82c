#include "rfb/BlankablePixelBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"

namespace {

// A 16-bit buffer at an offset whose every pixel tells where it is.
struct Source {
  Source() : pb(rfb::PixelFormat::rgb565(), rfb::Rect(10, 20, 30, 36)) {
    for (int y = 20; y < 36; y++)
      for (int x = 10; x < 30; x++)
        pb.setPixel(plat::Point(x, y), uint32_t(0x100 + (y - 20) * 20 + (x - 10)));
  }
  rfb::ManagedPixelBuffer pb;
};

// What a read of r gives, pixel by pixel.
std::vector<uint32_t> readBack(rfb::PixelBuffer& pb, const rfb::Rect& r) {
  int stride;
  const uint16_t* p = reinterpret_cast<const uint16_t*>(pb.getPixelsR(r, &stride));
  std::vector<uint32_t> out;
  for (int y = 0; y < r.height(); y++)
    for (int x = 0; x < r.width(); x++)
      out.push_back(p[y * stride + x]);
  return out;
}

TEST(BlankablePixelBuffer, ReadsHideTheBlankRegion) {
  Source s;
  rfb::BlankablePixelBuffer pb(&s.pb);
  EXPECT_EQ(pb.getRect(), s.pb.getRect());
  EXPECT_EQ(pb.getPF(), s.pb.getPF());

  rfb::Region blank(rfb::Rect(12, 22, 16, 26));
  blank.assignUnion(rfb::Region(rfb::Rect(20, 30, 40, 50)));
  pb.setBlankRegion(blank);
  const rfb::Rect reads[] = {
      rfb::Rect(10, 20, 30, 36),  // partly: both areas
      rfb::Rect(13, 23, 15, 25),  // wholly inside
      rfb::Rect(16, 26, 20, 30),  // touching the corners only: outside
      rfb::Rect(11, 21, 13, 23),  // one pixel of the blank corner
      rfb::Rect(25, 28, 30, 36),  // across the second area's edge
  };
  for (const rfb::Rect& r : reads) {
    SCOPED_TRACE(::testing::PrintToString(r.tl) + " " + ::testing::PrintToString(r.br));
    std::vector<uint32_t> want = readBack(s.pb, r);
    for (int y = r.tl.y, i = 0; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++, i++)
        if (blank.containsPoint(x, y)) want[size_t(i)] = 0;
    EXPECT_EQ(readBack(pb, r), want);
  }
  // Outside the blank region the pixels come straight from the buffer.
  int stride, srcStride;
  EXPECT_EQ(pb.getPixelsR(rfb::Rect(16, 26, 20, 30), &stride),
            s.pb.getPixelsR(rfb::Rect(16, 26, 20, 30), &srcStride));
  EXPECT_EQ(stride, srcStride);
  // The underlying buffer itself keeps its pixels.
  EXPECT_EQ(s.pb.getPixel(plat::Point(13, 23)), uint32_t(0x100 + 3 * 20 + 3));

  // A new region replaces the old.
  pb.setBlankRegion(rfb::Region());
  EXPECT_EQ(readBack(pb, s.pb.getRect()), readBack(s.pb, s.pb.getRect()));
}

}  // namespace
