/*
 * Checks the texts by which a viewer and this encoder agree on RFB video: the local parameter
 * line, the pixel format text with its parser, the number list parser, and the choice the encoder
 * makes from a viewer's line. The tests share no fixture; what they do share with the rest of the
 * process is the encoder registry, which the last test sets up before it builds an encoder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfb/videoFmtp.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/JrleEncoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace {

TEST(VideoFmtp, LocalFormatParameters) {
  // The constructor takes 32 before 24 and the three maxima before the three shifts. The text has
  // it the other way round, 24/32, and pairs each maximum with its shift: 255,16 then 255,8 then
  // 255,0.
  rfb::PixelFormat pf(32, 24, false, true, 255, 255, 255, 16, 8, 0);
  EXPECT_EQ(rfb::localFmtp({0, 5, 15, 16, 21, 22, 24}, pf, 1920, 1080),
            "sprop-enc=0,5,15,16,21,22,24;sprop-pf=24/32,le,255,16,255,8,255,0;"
            "sprop-init-size=1920,1080");
}

TEST(VideoFmtp, PixelFormatTextRoundTrips) {
  const rfb::PixelFormat formats[] = {
      rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0),
      rfb::PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
      rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255),
  };
  for (const auto& pf : formats) {
    std::string t = rfb::pixelFormatText(pf);
    SCOPED_TRACE(t);
    auto back = rfb::parsePixelFormatText(t);
    ASSERT_TRUE(back);
    // Texts are compared, not formats, so a field that the text leaves out would not be noticed
    // here.
    EXPECT_EQ(rfb::pixelFormatText(*back), t);
  }
  auto pal = rfb::parsePixelFormatText("8/8,le,pal");
  ASSERT_TRUE(pal);
  EXPECT_FALSE(pal->trueColour);
}

// Viewer-chosen texts: anything malformed or out of range is refused.
TEST(VideoFmtp, RejectsMalformedViewerTexts) {
  // The last entry does not fit in 64 bits, so the parser has to notice overflow and not wrap.
  const char* badPf[] = {"",
                         "24/32",
                         "24/32,xx,255,16,255,8,255,0",
                         "256/32,le",
                         "24/32,le,65536,0,1,0,1,0",
                         "24/32,le,255,256,255,8,255,0",
                         "24/32,le,255,16,255,8,255",
                         "24/32,le,255,16,255,8,255,0,",
                         "24/32,le,pal,x",
                         "-1/32,le,pal",
                         "24/32,le,255,16,255,8,255,0,1,2,3",
                         "99999999999999999999/8,le,pal"};
  for (const char* t : badPf) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(rfb::parsePixelFormatText(t));
  }
  struct ListCase {
    const char* text;
    // The optional keeps two outcomes apart: an empty list is a valid result, nullopt means the
    // whole text was refused.
    std::optional<std::vector<int>> want;
  } lists[] = {{"", std::vector<int>{}},
               {"22,16,1", std::vector<int>{22, 16, 1}},
               {"-239", std::vector<int>{-239}},
               {",", std::nullopt},
               {"1,", std::nullopt},
               {"1,,2", std::nullopt},
               {"x", std::nullopt},
               {"99999999999", std::nullopt}};
  for (const auto& c : lists) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfb::parseNumberList(c.text), c.want);
  }
}

TEST(VideoFmtp, EncoderChoosesFromViewerList) {
  // Other tests swap these entries of the process-wide registry.
  rfb::registerEncoders();
  rfb::registerEncoder(rfb::kEncodingZRLE, &rfb::ZRLEEncoder::create, true);
  rfb::registerEncoder(rfb::kEncodingJPEG, &rfb::JpegEncoder::create, true);
  rfb::registerEncoder(rfb::kEncodingJRLE, &rfb::JrleEncoder::create, true);
  // A preferred encoding wins over list order only if the viewer lists it: 5 beats the earlier 16
  // in "7,16,5" but is ignored for "16". Otherwise the first usable number is taken, so "7,16"
  // gives 16, and 0 is the fallback. One bad number drops the whole list: "1,x" does not even
  // allow CopyRect. A bad pf leaves enc in force.
  struct Case {
    const char* fmtp;
    int preferred;
    int encoding;
    bool copyRect;
    bool lossy;
    bool hasPf;
  } cases[] = {
      {"enc=22,16,1", -1, 22, true, true, false},
      {"enc=7,16", -1, 16, false, false, false},
      {"enc=7,16,5", 5, 5, false, false, false},
      {"enc=16", 5, 16, false, false, false},
      {"enc=7", -1, 0, false, false, false},
      {"enc=1,x", -1, 0, false, false, false},
      {"pf=24/32,le,255,16,255,8,255,0;enc=16", -1, 16, false, false, true},
      {"pf=garbage;enc=16", -1, 16, false, false, false},
      {";;=;enc", -1, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmtp);
    rtp::MediaFormat mf{96, 100000, "RFB", std::nullopt, c.fmtp};
    rfb::VideoEncoderRfb enc(nullptr, mf, c.preferred);
    // Read straight after construction: the choice has to be complete before a frame is encoded.
    EXPECT_EQ(enc.getEncoding(), c.encoding);
    EXPECT_EQ(enc.getCopyRectOK(), c.copyRect);
    EXPECT_EQ(enc.isLossy(), c.lossy);
    EXPECT_EQ(bool(enc.viewerPixelFormat()), c.hasPf);
  }
}

}  // namespace
