// Every encoder's output decodes back to the source pixels, for every
// viewer format and both CPIXEL rules (generation 3 and later).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EncoderTestSupport.h"
#include "TestPictures.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

using enctest::RecordingWriter;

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
const int kGenerations[] = {3, 4};

// One viewer connection: the encoder, and the decoder state the viewer
// keeps for the connection.
class Viewer {
 public:
  Viewer(const EncoderKind& kind, int major)
      : kind_(kind), major_(major), writer(major), encoder(kind.factory(&writer, kind.encoding)) {}

  // Sends r and checks that the viewer gets pb's pixels back.
  void sendAndCheck(const rfb::Rect& r, rfb::PixelBuffer& pb) {
    ASSERT_TRUE(encoder->writeRect(r, pb, pb));
    ASSERT_EQ(writer.rects.size(), ++sent);
    const auto& rec = writer.rects.back();
    EXPECT_EQ(rec.rect, r);
    EXPECT_EQ(rec.encoding, kind_.encoding);
    std::vector<uint8_t> body = writer.body(sent - 1);
    std::vector<uint8_t> got;
    try {
      got = decode(body, r.width(), r.height(), pb.getPF());
    } catch (const enctest::DecodeError& e) {
      FAIL() << "rect " << r.width() << "x" << r.height() << ": " << e.what();
    }
    EXPECT_TRUE(got == enctest::pixelsOf(pb, r))
        << "rect " << r.tl.x << "," << r.tl.y << " " << r.width() << "x" << r.height();
  }

 private:
  std::vector<uint8_t> decode(const std::vector<uint8_t>& body, int w, int h,
                              const rfb::PixelFormat& pf) {
    const int bytesPP = pf.bpp / 8;
    switch (kind_.encoding) {
      case 0:
        return enctest::decodeRaw(body, w, h, bytesPP);
      case 5:
        return enctest::decodeHextile(body, w, h, bytesPP);
      case 15:
        return enctest::decodeTrle(body, w, h, pf, major_);
      case 16:
        return zrle.decode(body, w, h, pf, major_, major_ == 3);
      default:
        return zrle2.decode(body, w, h, pf, major_, major_ == 3);
    }
  }

  const EncoderKind& kind_;
  int major_;
  size_t sent = 0;
  RecordingWriter writer;
  std::unique_ptr<rfb::Encoder> encoder;
  enctest::ZrlePeer zrle;
  enctest::Zrle2Peer zrle2;
};

// Every width and height from 1 to 65 (one tile of each coder plus one
// pixel) at odd offsets, all on one connection.
TEST(EncoderRoundTrip, SyntheticRectanglesAtTileEdges) {
  constexpr int kW = 211, kH = 163;
  for (const auto& format : enctest::viewerFormats()) {
    auto pb = enctest::syntheticBuffer(format.pf, kW, kH, 7);
    for (const EncoderKind& kind : kEncoders) {
      for (int major : kGenerations) {
        SCOPED_TRACE(std::string(kind.name) + " " + format.name + " gen " + std::to_string(major));
        Viewer viewer(kind, major);
        for (int w = 1; w <= 65; w++) {
          const int h = (w * 29) % 65 + 1;
          const int x = ((w * 37) % (kW - w)) | 1;
          const int y = ((w * 11) % (kH - h)) | 1;
          viewer.sendAndCheck(rfb::Rect(x, y, x + w, y + h), *pb);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// Parts of the shared screen frames (a made desktop-sized picture where
// there are none), seen through the translation to each viewer format.
TEST(EncoderRoundTrip, FramesInEveryViewerFormat) {
  const rfb::Rect parts[] = {
      {333, 217, 333 + 301, 217 + 163},    // odd offset, not a tile multiple
      {1920 - 97, 1080 - 65, 1920, 1080},  // bottom-right corner
      {0, 0, 128, 64},
  };
  std::vector<std::pair<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>>> frames;
  for (const std::string& name : enctest::frameNames())
    if (auto frame = enctest::loadFrame(name)) frames.emplace_back(name, std::move(frame));
  if (frames.empty()) frames.emplace_back("gradient", rfbtest::gradientPicture());
  for (auto& [name, frame] : frames) {
    for (const auto& format : enctest::viewerFormats()) {
      rfb::TransPixelBuffer pb;
      pb.setUnderlying(frame.get());
      pb.setPF(format.pf);
      for (const EncoderKind& kind : kEncoders) {
        for (int major : kGenerations) {
          SCOPED_TRACE(name + " " + kind.name + " " + format.name + " gen " +
                       std::to_string(major));
          Viewer viewer(kind, major);
          for (const rfb::Rect& r : parts) {
            viewer.sendAndCheck(r, pb);
            if (testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

}  // namespace
