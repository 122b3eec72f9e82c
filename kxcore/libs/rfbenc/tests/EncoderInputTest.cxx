// What a viewer can make an encoder see: rectangles beyond the framebuffer,
// pixel sizes without a compact form, empty rectangles.

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "EncoderTestSupport.h"
#include "plat/Exception.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

using enctest::RecordingWriter;
using rfb::PixelFormat;
using rfb::Rect;

struct EncoderKind {
  const char* name;
  int encoding;
  rfb::EncoderFactory factory;
};
const EncoderKind kEncoders[] = {
    {"Raw", 0, &rfb::RawEncoder::create},      {"Hextile", 5, &rfb::HextileEncoder::create},
    {"TRLE", 15, &rfb::TRLEEncoder::create},   {"ZRLE", 16, &rfb::ZRLEEncoder::create},
    {"ZRLE2", 24, &rfb::ZRLE2Encoder::create},
};

TEST(EncoderInput, RectanglesOutsideTheFramebufferAreRefused) {
  // A framebuffer that does not start at 0,0, as a cursor's does.
  auto pb = enctest::syntheticBuffer(PixelFormat::native24(), 100, 60, 1);
  rfb::ManagedPixelBuffer shifted(PixelFormat::native24(), Rect(-5, -5, 95, 55));
  const Rect bad[] = {
      {-1, 0, 10, 10},      {0, -1, 10, 10},           {90, 0, 101, 10},         {0, 50, 10, 61},
      {200, 200, 210, 210}, {INT_MIN, 0, INT_MAX, 10}, {0, 0, INT_MAX, INT_MAX}, {-6, -5, 0, 0},
  };
  for (const EncoderKind& kind : kEncoders) {
    for (int major : {3, 4}) {
      RecordingWriter writer(major);
      std::unique_ptr<rfb::Encoder> enc(kind.factory(&writer, kind.encoding));
      for (const Rect& r : bad) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(r.tl.x) + "," +
                     std::to_string(r.tl.y) + "-" + std::to_string(r.br.x) + "," +
                     std::to_string(r.br.y));
        rfb::PixelBuffer& target = r.tl.x == -6 ? static_cast<rfb::PixelBuffer&>(shifted) : *pb;
        EXPECT_THROW(enc->writeRect(r, target, target), plat::Exception);
        if (!writer.rects.empty() && writer.rects.back().end < 0)
          writer.rects.back().end = writer.out.length();
        rdr::MemOutStream body;
        EXPECT_THROW(enc->writeRectData(r, body, target, target), plat::Exception);
        EXPECT_EQ(body.length(), 0);
      }
      // No pixel of a refused rectangle went out.
      for (size_t i = 0; i < writer.rects.size(); i++)
        EXPECT_LE(writer.body(i).size(), 4u);
      // A rectangle inside a buffer away from 0,0 is fine.
      EXPECT_TRUE(enc->writeRect(Rect(-5, -5, 3, 4), shifted, shifted));
    }
  }
}

// 24-bit pixels have no CPIXEL and no Hextile form: those bodies stay
// empty; Raw sends three bytes a pixel.
TEST(EncoderInput, TwentyFourBitPixels) {
  const PixelFormat pf24(24, 24, false, true, 255, 255, 255, 16, 8, 0);
  ASSERT_TRUE(pf24.isValid());
  rfb::ManagedPixelBuffer pb(pf24, Rect(0, 0, 70, 70));
  const size_t expected[] = {70 * 70 * 3, 0, 0, 0, 0};
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(kEncoders[i].name);
    RecordingWriter writer;
    std::unique_ptr<rfb::Encoder> enc(kEncoders[i].factory(&writer, kEncoders[i].encoding));
    EXPECT_TRUE(enc->writeRect(pb.getRect(), pb, pb));
    EXPECT_EQ(writer.body(0).size(), expected[i]);
  }
}

TEST(EncoderInput, EmptyRectanglesSendNoPixels) {
  auto pb = enctest::syntheticBuffer(PixelFormat::native24(), 40, 40, 1);
  for (const EncoderKind& kind : kEncoders) {
    SCOPED_TRACE(kind.name);
    RecordingWriter writer(3);
    std::unique_ptr<rfb::Encoder> enc(kind.factory(&writer, kind.encoding));
    for (const Rect& r : {Rect(5, 5, 5, 20), Rect(5, 5, 20, 5), Rect(30, 30, 10, 10)})
      EXPECT_TRUE(enc->writeRect(r, *pb, *pb));
    for (size_t i = 0; i < writer.rects.size(); i++) {
      std::vector<uint8_t> body = writer.body(i);
      // ZRLE and ZRLE2 on generation 3: a zero length, at most a flush.
      if (kind.encoding == 16 || kind.encoding == 24)
        EXPECT_LE(body.size(), 4u + 12u);
      else
        EXPECT_TRUE(body.empty());
    }
  }
}

}  // namespace
