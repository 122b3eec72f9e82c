// ZRLE2's choice of filter per tile of 4-byte pixels: text and widgets
// (flat, with sharp edges) go without a predictor, smooth pictures keep
// the prediction filter's choice, and whatever the choice the viewer gets
// the source pixels back, whole pictures on one connection.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EncoderTestSupport.h"
#include "TestPictures.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/ZRLE2Encoder.h"

namespace {

constexpr uint8_t kPredictorBits = 0x03;

// Dark "glyphs" (a few shapes repeated along lines, with a grey edge
// pixel) on a light background, as a terminal or an editor shows text.
std::unique_ptr<rfb::ManagedPixelBuffer> textPicture(int w, int h) {
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                      rfb::Rect(0, 0, w, h));
  int stride = 0;
  uint8_t* px = pb->getPixelsRW(pb->getRect(), &stride);
  auto put = [&](int x, int y, uint32_t rgb) {
    const rfb::PixelFormat& pf = pb->getPF();
    const uint32_t v = ((rgb >> 16) & 0xFF) << pf.redShift | ((rgb >> 8) & 0xFF) << pf.greenShift |
                       (rgb & 0xFF) << pf.blueShift;
    std::memcpy(px + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      put(x, y, 0xFDF6E3);
  constexpr int kCellW = 8, kCellH = 16;
  for (int line = 0; (line + 1) * kCellH <= h; line++)
    for (int col = 0; (col + 1) * kCellW <= w; col++) {
      const int glyph = (line * 7 + col * 3) % 5;
      if (glyph == 4) continue;  // a space
      for (int y = 3; y < 13; y++)
        for (int x = 1; x < 6; x++) {
          const bool ink = glyph == 0   ? (x == 1 || x == 5)
                           : glyph == 1 ? (y == 3 || y == 12 || x == 3)
                           : glyph == 2 ? (x + y) % 4 == 0
                                        : (y == 7 || x == 1);
          if (ink) put(col * kCellW + x, line * kCellH + y, 0x202020);
          if (ink && x < 5) put(col * kCellW + x + 1, line * kCellH + y, 0x909090);
        }
    }
  return pb;
}

struct Sent {
  std::vector<uint8_t> decoded;
  std::vector<uint8_t> flags;  // per tile
};

// Sends the whole of pb (as a viewer in pf sees it) count times on one
// connection of generation major and decodes each.
std::vector<Sent> sendWhole(rfb::ManagedPixelBuffer& source, const rfb::PixelFormat& pf, int major,
                            int count) {
  rfb::TransPixelBuffer pb;
  pb.setUnderlying(&source);
  pb.setPF(pf);
  enctest::RecordingWriter writer(major);
  std::unique_ptr<rfb::Encoder> enc(rfb::ZRLE2Encoder::create(&writer, 24));
  enctest::Zrle2Peer peer;
  std::vector<Sent> sent;
  for (int i = 0; i < count; i++) {
    EXPECT_TRUE(enc->writeRect(pb.getRect(), pb, pb));
    Sent s;
    s.decoded = peer.decode(writer.body(size_t(i)), pb.width(), pb.height(), pf, major, major == 3,
                            &s.flags);
    EXPECT_TRUE(s.decoded == enctest::pixelsOf(pb, pb.getRect())) << "update " << i;
    sent.push_back(std::move(s));
  }
  return sent;
}

int predictedTiles(const std::vector<uint8_t>& flags) {
  int n = 0;
  for (uint8_t f : flags)
    n += (f & kPredictorBits) != 0;
  return n;
}

// Text goes unpredicted, smooth pictures mostly predicted, in every 4-byte
// viewer format (3- and 4-byte CPIXELs, both byte orders) and generation.
TEST(Zrle2FilterChoice, TextUnpredictedSmoothPicturesPredicted) {
  struct Case {
    const char* name;
    std::unique_ptr<rfb::ManagedPixelBuffer> picture;
    bool predicted;  // most tiles
  };
  std::vector<Case> cases;
  // Lines of text down to the bottom: no tile is one colour (which the
  // gradient predictor takes).
  cases.push_back({"text", textPicture(331, 192), false});
  cases.push_back({"gradient", rfbtest::gradientPicture(331, 197), true});
  cases.push_back({"photoLike", rfbtest::photoLikePicture(331, 197), true});
  for (const auto& format : enctest::trueColourFormats()) {
    if (format.pf.bpp != 32) continue;
    for (const Case& c : cases)
      for (int major : {3, 4}) {
        SCOPED_TRACE(std::string(c.name) + " " + format.name + " gen " + std::to_string(major));
        const std::vector<Sent> sent = sendWhole(*c.picture, format.pf, major, 1);
        const std::vector<uint8_t>& flags = sent[0].flags;
        ASSERT_EQ(flags.size(), size_t(6 * ((c.picture->height() + 63) / 64)));
        const int predicted = predictedTiles(flags);
        if (c.predicted)
          EXPECT_GT(predicted * 2, int(flags.size()));
        else
          EXPECT_EQ(predicted, 0);
      }
  }
}

// Tiles of one colour (black among them, and the narrower and lower ones
// at the right and bottom edges) between predicted tiles: each comes back
// in its own colour, whatever the tile before it left in the coder.
TEST(Zrle2FilterChoice, TilesOfOneColourAmongPredictedOnesComeBack) {
  constexpr int kW = 64 * 4 + 8, kH = 64 * 3 + 22;
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                      rfb::Rect(0, 0, kW, kH));
  int stride = 0;
  uint8_t* px = pb->getPixelsRW(pb->getRect(), &stride);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const int tile = x / 64 + 5 * (y / 64);
      uint32_t v = 0;
      switch (tile % 4) {
        case 0:  // its own colour
          v = 0x00102030u + uint32_t(tile) * 0x00050709u;
          break;
        case 1:  // smooth: predicted
          v = uint32_t((x * 2 + y * 3) & 0xFF) * 0x00010101u;
          break;
        case 2:  // black
          break;
        default:  // the colour of the tile before
          v = 0x00102030u + uint32_t(tile - 3) * 0x00050709u;
      }
      std::memcpy(px + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
    }
  for (const auto& format : enctest::trueColourFormats()) {
    if (format.pf.bpp != 32) continue;
    for (int major : {3, 4}) {
      SCOPED_TRACE(std::string(format.name) + " gen " + std::to_string(major));
      const std::vector<Sent> sent = sendWhole(*pb, format.pf, major, 2);
      EXPECT_GT(predictedTiles(sent[0].flags), 0);
    }
  }
}

// Whole desktop-sized pictures, sent twice on one connection (the second
// update matching the first through zstd's history), come back as they
// were: the shared screen frames when present, and the made ones.
TEST(Zrle2FilterChoice, WholePicturesComeBackOnOneConnection) {
  std::vector<std::pair<std::string, std::unique_ptr<rfb::ManagedPixelBuffer>>> pictures;
  for (const std::string& name : enctest::frameNames())
    if (auto frame = enctest::loadFrame(name)) pictures.emplace_back(name, std::move(frame));
  if (pictures.empty()) std::printf("no shared screen frames: the made pictures only\n");
  pictures.emplace_back("text", textPicture(rfbtest::kPictureWidth, rfbtest::kPictureHeight));
  pictures.emplace_back("gradient", rfbtest::gradientPicture());
  pictures.emplace_back("photoLike", rfbtest::photoLikePicture());
  const rfb::PixelFormat rgb888 = rfb::PixelFormat::native24();
  for (auto& [name, picture] : pictures)
    for (int major : {3, 4}) {
      SCOPED_TRACE(name + " gen " + std::to_string(major));
      sendWhole(*picture, rgb888, major, 2);
    }
}

}  // namespace
