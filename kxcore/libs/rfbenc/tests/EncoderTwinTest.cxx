// A twin encodes the rectangles after an update's first into the very bytes
// its encoder would write for them, so the later parts of a large update can
// be encoded on other threads; an encoder that carries state from one
// rectangle to the next has none.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EncoderTestSupport.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

using enctest::RecordingWriter;

TEST(EncoderTwin, WritesWhatTheEncoderWouldWriteNext) {
  struct Case {
    const char* name;
    int encoding;
    rfb::EncoderFactory factory;
    int quality;        // JPEG: set before the first rectangle; -1: the default
    bool earlierImage;  // an image went in an earlier update
    bool hasTwin;
  };
  const Case cases[] = {
      {"Raw", 0, &rfb::RawEncoder::create, -1, false, true},
      {"Hextile", 5, &rfb::HextileEncoder::create, -1, false, true},
      {"TRLE", 15, &rfb::TRLEEncoder::create, -1, false, true},
      {"JPEG, tables due in the first rectangle", 21, &rfb::JpegEncoder::create, -1, false, true},
      {"JPEG at quality 30", 21, &rfb::JpegEncoder::create, 30, false, true},
      {"JPEG, tables sent in an earlier update", 21, &rfb::JpegEncoder::create, 55, true, true},
      {"ZRLE", 16, &rfb::ZRLEEncoder::create, -1, false, false},
      {"ZRLE2", 24, &rfb::ZRLE2Encoder::create, -1, false, false},
  };
  const rfb::PixelFormat native = rfb::PixelFormat::native24();
  auto pb = enctest::syntheticBuffer(native, 96, 96, 7);
  const std::vector<rfb::Rect> rects = {rfb::Rect(0, 0, 96, 24), rfb::Rect(0, 24, 96, 48),
                                        rfb::Rect(8, 48, 80, 72), rfb::Rect(0, 72, 96, 96)};
  for (const Case& c : cases) {
    for (const enctest::ViewerFormat& vf : enctest::trueColourFormats()) {
      SCOPED_TRACE(std::string(c.name) + ", viewer " + vf.name);
      std::unique_ptr<rfb::TransPixelBuffer> translated = enctest::viewedAs(vf.pf, pb.get());
      rfb::PixelBuffer& viewer = *translated;
      auto make = [&](RecordingWriter& w) {
        std::unique_ptr<rfb::Encoder> e = c.factory(&w, c.encoding);
        if (c.quality >= 0) static_cast<rfb::JpegEncoder&>(*e).setQuality(c.quality);
        if (c.earlierImage) e->writeRect(rfb::Rect(0, 0, 16, 16), viewer, *pb);
        return e;
      };
      RecordingWriter serial(3);
      std::unique_ptr<rfb::Encoder> alone = make(serial);
      const size_t earlier = serial.rects.size();
      for (const rfb::Rect& r : rects)
        alone->writeRect(r, viewer, *pb);

      RecordingWriter first(3), later(3);
      std::unique_ptr<rfb::Encoder> enc = make(first);
      enc->writeRect(rects[0], viewer, *pb);
      std::unique_ptr<rfb::Encoder> twin = enc->twin(&later);
      ASSERT_EQ(twin != nullptr, c.hasTwin);
      if (!twin) continue;
      EXPECT_EQ(twin->getEncoding(), c.encoding);
      for (size_t i = 1; i < rects.size(); i++)
        twin->writeRect(rects[i], viewer, *pb);
      ASSERT_EQ(later.rects.size(), rects.size() - 1);
      EXPECT_TRUE(first.body(earlier) == serial.body(earlier));
      for (size_t i = 1; i < rects.size(); i++)
        EXPECT_TRUE(later.body(i - 1) == serial.body(earlier + i)) << "rectangle " << i;
    }
  }
}

}  // namespace
