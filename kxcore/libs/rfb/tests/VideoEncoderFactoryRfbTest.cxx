#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/JrleEncoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace {

class Owner : public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  std::vector<int> supportedEncodings() override { return encodings; }
  rfb::PixelFormat videoPixelFormat() override { return pf; }
  rfb::Rect videoRect() override { return rect; }
  int videoPreferredEncoding() override { return preferred; }

  std::vector<int> encodings{0, 5, 15, 16, 21, 22, 24};
  rfb::PixelFormat pf{32, 24, false, true, 255, 255, 255, 16, 8, 0};
  rfb::Rect rect{1920, 0, 3840, 1080};  // the second monitor of a view
  int preferred = -1;
};

const char kFmtp1080[] =
    "sprop-enc=0,5,15,16,21,22,24;sprop-pf=24/32,le,255,16,255,8,255,0;"
    "sprop-init-size=1920,1080";

TEST(VideoEncoderFactoryRfb, LocalFormatsCarryTheConnectionsView) {
  Owner owner;
  rfb::VideoEncoderFactoryRfb factory(&owner);
  EXPECT_EQ(factory.localFmtp(), kFmtp1080);
  EXPECT_STREQ(factory.codecInfo().name(), "RFB");
  std::vector<rtp::MediaFormat> formats(1);
  factory.codecInfo().addLocalFormats(formats, 101);
  ASSERT_EQ(formats.size(), 2u);
  const rtp::MediaFormat& mf = formats[1];
  EXPECT_EQ(mf.payloadType, 101);
  EXPECT_EQ(mf.clockRate, 100000);
  EXPECT_EQ(mf.encodingName, "RFB");
  EXPECT_FALSE(mf.encodingParams);
  EXPECT_EQ(mf.fmtp, kFmtp1080);

  owner.encodings.clear();
  owner.pf = rfb::PixelFormat::pal8();
  owner.rect = rfb::Rect(0, 0, 800, 600);
  EXPECT_EQ(factory.localFmtp(), "sprop-enc=;sprop-pf=8/8,le,pal;sprop-init-size=800,600");
}

TEST(VideoEncoderFactoryRfb, MatchesOnlyRfbAt100kHzWithoutParameters) {
  struct Case {
    const char* name;
    int clockRate;
    std::optional<std::string> params;
    bool match;
  } cases[] = {
      {"RFB", 100000, std::nullopt, true},
      {"RFB", 90000, std::nullopt, false},
      {"RFB", 100000, "1", false},
      {"rfb", 100000, std::nullopt, false},  // createEncoder compares exactly too
      {"H264", 100000, std::nullopt, false},
      {"", 100000, std::nullopt, false},
  };
  Owner owner;
  rfb::VideoEncoderFactoryRfb factory(&owner);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "/" << c.clockRate);
    rtp::MediaFormat remote{96, c.clockRate, c.name, c.params, "enc=16"};
    rtp::MediaFormat out{7, 8, "keep", "p", "old"};
    EXPECT_EQ(factory.codecInfo().matches(remote, &out), c.match);
    // Only the format parameters of out change, and only on a match.
    EXPECT_EQ(out.fmtp, c.match ? std::optional<std::string>(kFmtp1080) : "old");
    EXPECT_EQ(out.encodingName, "keep");
    EXPECT_EQ(out.payloadType, 7);
    EXPECT_EQ(factory.codecInfo().matches(remote, nullptr), c.match);
  }
}

// The encoder gets the negotiated format and the connection's preferred
// encoding, which wins only when the viewer lists it.
TEST(VideoEncoderFactoryRfb, EncoderUsesPreferredEncodingTheViewerLists) {
  rfb::registerEncoders();
  // Other tests swap entries of the process-wide registry.
  rfb::registerEncoder(rfb::kEncodingHextile, &rfb::HextileEncoder::create, true);
  rfb::registerEncoder(rfb::kEncodingZRLE, &rfb::ZRLEEncoder::create, true);
  rfb::registerEncoder(rfb::kEncodingJRLE, &rfb::JrleEncoder::create, true);
  struct Case {
    const char* fmtp;
    int preferred;
    int encoding;
  } cases[] = {{"enc=16,5", 5, 5},
               {"enc=16,5", -1, 16},
               {"enc=16", 5, 16},
               {"enc=22,16,1", 24, 22},
               {"", 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fmtp << " preferred " << c.preferred);
    Owner owner;
    owner.preferred = c.preferred;
    rfb::VideoEncoderFactoryRfb factory(&owner);
    rtp::MediaFormat mf{99, 100000, "RFB", std::nullopt, c.fmtp};
    auto enc = factory.createEncoder(nullptr, mf);
    auto* rfbEnc = dynamic_cast<rfb::VideoEncoderRfb*>(enc.get());
    ASSERT_NE(rfbEnc, nullptr);
    EXPECT_EQ(rfbEnc->getEncoding(), c.encoding);
    EXPECT_EQ(rfbEnc->mediaFormat().payloadType, 99);
    EXPECT_EQ(rfbEnc->mediaFormat().fmtp, c.fmtp);
  }
}

TEST(VideoEncoderFactoryRfbDeathTest, WrongFormatStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    int clockRate;
  } cases[] = {{"H264", 100000}, {"RFB", 90000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    rfb::VideoEncoderFactoryRfb factory(&owner);
    rtp::MediaFormat mf{96, c.clockRate, c.name, std::nullopt, std::nullopt};
    EXPECT_DEATH(factory.createEncoder(nullptr, mf),
                 "mf.encodingName == videoCodecName && mf.clockRate == videoCodecClockRate");
  }
}

}  // namespace
