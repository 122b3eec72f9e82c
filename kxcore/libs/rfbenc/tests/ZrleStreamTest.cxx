// The compression streams of ZRLE and ZRLE2 across rectangles and updates,
// and ZRLE's size-limited updates.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "EncoderTestSupport.h"
#include "plat/ConfigParameter.h"
#include "rfb/Region.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderParams.h"

namespace {

using enctest::RecordingWriter;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;
using rfb::Region;

const PixelFormat kRgb32 = PixelFormat::native24();

// Sets a parameter at preference priority for one test.
class ParamOverride {
 public:
  ParamOverride(plat::ConfigParameter& p, int value) : param(p) { param.setValue(value, 10); }
  ~ParamOverride() { param.unset(10, false); }

 private:
  plat::ConfigParameter& param;
};

// A buffer of noise: about three compressed bytes a pixel.
std::unique_ptr<ManagedPixelBuffer> noise(int w, int h, uint32_t seed) {
  auto pb = std::make_unique<ManagedPixelBuffer>(kRgb32, Rect(0, 0, w, h));
  uint32_t s = seed;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      s = s * 1103515245u + 12345u;
      enctest::putPixel(*pb, x, y, (s >> 4) & 0xFFFFFF);
    }
  return pb;
}

// Decodes every rectangle the writer holds from `from` on, on peer.
void expectDecodes(RecordingWriter& writer, size_t from, enctest::ZrlePeer& peer,
                   rfb::PixelBuffer& pb, int major) {
  for (size_t i = from; i < writer.rects.size(); i++) {
    const Rect& r = writer.rects[i].rect;
    SCOPED_TRACE(i);
    try {
      EXPECT_TRUE(peer.decode(writer.body(i), r.width(), r.height(), pb.getPF(), major,
                              major == 3) == enctest::pixelsOf(pb, r));
    } catch (const enctest::DecodeError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(ZrleStream, Generation3PrefixesLengthAndOpensTheStreamOnce) {
  auto pb = enctest::syntheticBuffer(kRgb32, 120, 90, 5);
  RecordingWriter writer(3);
  rfb::ZRLEEncoder enc(&writer, 16);
  for (const Rect& r : {Rect(0, 0, 70, 40), Rect(3, 41, 120, 90), Rect(9, 9, 10, 10)})
    enc.writeRect(r, *pb, *pb);
  enctest::ZrlePeer peer;
  expectDecodes(writer, 0, peer, *pb, 3);
  for (size_t i = 0; i < 3; i++) {
    std::vector<uint8_t> body = writer.body(i);
    uint32_t len = uint32_t(body[0]) << 24 | uint32_t(body[1]) << 16 | body[2] << 8 | body[3];
    EXPECT_EQ(len, body.size() - 4);
  }
  EXPECT_EQ(writer.body(0)[4], 0x78);  // the zlib header: deflate, 32K window
  // Later rectangles continue the stream: alone they do not inflate.
  enctest::ZrlePeer fresh;
  EXPECT_THROW(fresh.inflateBody(writer.body(1), true), enctest::DecodeError);
}

// A tile of single pixels in 100 colours between runs of a background: its
// palette RLE (303 bytes of palette, 300 of indexes) is smaller than plain
// RLE (800), but under zlib the palette's colours are new bytes where plain
// RLE's repeat, so ZRLE sends plain RLE (128); with fewer colours, or more
// runs than single pixels, it keeps palette RLE (128 + colours).
// Without a size budget nothing is cut, so a rectangle of several tile
// rows ends its compressor block once, with the sync flush the peer needs
// (00 00 FF FF), on both generations; with a budget every row ends one, as
// a cut rolls back to them.
TEST(ZrleStream, OneFlushARectangleWithoutABudget) {
  auto pb = enctest::syntheticBuffer(kRgb32, 150, 200, 7);
  auto flushes = [](const std::vector<uint8_t>& body) {
    const uint8_t mark[4] = {0, 0, 0xFF, 0xFF};
    int count = 0;
    for (size_t i = 0; i + 4 <= body.size(); i++)
      count += memcmp(body.data() + i, mark, 4) == 0;
    return count;
  };
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    RecordingWriter writer(major);
    rfb::ZRLEEncoder enc(&writer, 16);
    enc.writeRect(pb->getRect(), *pb, *pb);
    enc.writeRect(Rect(5, 5, 150, 190), *pb, *pb);
    enctest::ZrlePeer peer;
    expectDecodes(writer, 0, peer, *pb, major);
    for (size_t i = 0; i < writer.rects.size(); i++) {
      const std::vector<uint8_t> body = writer.body(i);
      EXPECT_EQ(flushes(body), 1);
      ASSERT_GE(body.size(), 4u);
      EXPECT_EQ(flushes(std::vector<uint8_t>(body.end() - 4, body.end())), 1);
    }
  }
  ParamOverride on(rfb::miniUpdatesParam(), 1);
  ParamOverride size(rfb::miniUpdateSizeParam(), 1 << 22);
  RecordingWriter writer(3);
  rfb::ZRLEEncoder enc(&writer, 16);
  Region sent(pb->getRect());
  enc.writeRects(Region(pb->getRect()), *pb, *pb, &sent);
  enctest::ZrlePeer peer;
  expectDecodes(writer, 0, peer, *pb, 3);
  ASSERT_EQ(writer.rects.size(), 1u);
  EXPECT_EQ(flushes(writer.body(0)), 4);  // 200 rows: four rows of tiles
}

TEST(ZrleStream, ManyColouredSinglePixelsGoAsPlainRle) {
  struct Case {
    const char* name;
    int spacing;  // a single pixel every spacing pixels
    int colours;  // of the single pixels, in turn
    bool pairs;   // the single pixels doubled into runs
    uint8_t subencoding;
  };
  const Case cases[] = {
      {"100 colours", 41, 100, false, 128},
      {"10 colours", 41, 10, false, 128 | 11},
      {"100 colours in runs of two", 41, 100, true, 128 | 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagedPixelBuffer pb(kRgb32, Rect(0, 0, 64, 64));
    for (int i = 0; i < 64 * 64; i++) {
      const int k = i / c.spacing;
      const bool marked = i % c.spacing == 0 || (c.pairs && i % c.spacing == 1);
      enctest::putPixel(pb, i % 64, i / 64,
                        marked ? enctest::distinctPixel(kRgb32, k % c.colours)
                               : enctest::distinctPixel(kRgb32, 200));
    }
    for (int major : {3, 4}) {
      SCOPED_TRACE(major);
      RecordingWriter writer(major);
      rfb::ZRLEEncoder enc(&writer, 16);
      enc.writeRect(pb.getRect(), pb, pb);
      enctest::ZrlePeer peer;
      std::vector<uint8_t> subs;
      EXPECT_TRUE(peer.decode(writer.body(0), 64, 64, kRgb32, major, major == 3, &subs) ==
                  enctest::pixelsOf(pb, pb.getRect()));
      EXPECT_EQ(subs, std::vector<uint8_t>{c.subencoding});
    }
  }
}

TEST(ZrleStream, TenUpdatesThroughOneInflateStream) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    auto pb = enctest::syntheticBuffer(kRgb32, 300, 200, 11);
    RecordingWriter writer(major);
    rfb::ZRLEEncoder enc(&writer, 16);
    enctest::ZrlePeer peer;
    for (int update = 0; update < 10; update++) {
      // New content in part of the screen, then the update of two boxes.
      auto next = enctest::syntheticBuffer(kRgb32, 300, 200, 100 + update);
      const Rect changed = Rect(update * 17, update * 9, update * 17 + 150, update * 9 + 100)
                               .intersect(pb->getRect());
      pb->imageRect(changed, enctest::pixelsOf(*next, changed).data());
      Region region(changed);
      region.assignUnion(Region(Rect(250, 150, 300, 200)));
      const size_t before = writer.rects.size();
      Region sent(region);
      EXPECT_TRUE(enc.writeRects(region, *pb, *pb, &sent));
      EXPECT_TRUE(sent.equals(region));
      expectDecodes(writer, before, peer, *pb, major);
    }
    EXPECT_GE(writer.rects.size(), 20u);
  }
}

TEST(ZrleStream, ResetStartsAStreamAFreshPeerCanRead) {
  auto pb = enctest::syntheticBuffer(kRgb32, 100, 100, 2);
  RecordingWriter writer;
  rfb::ZRLEEncoder zrle(&writer, 16);
  rfb::ZRLE2Encoder zrle2(&writer, 24);
  zrle.writeRect(Rect(0, 0, 50, 50), *pb, *pb);
  zrle2.writeRect(Rect(0, 0, 50, 50), *pb, *pb);
  zrle.reset();
  zrle2.reset();
  zrle.writeRect(Rect(50, 50, 100, 100), *pb, *pb);
  zrle2.writeRect(Rect(50, 50, 100, 100), *pb, *pb);
  const Rect r(50, 50, 100, 100);
  enctest::ZrlePeer freshZrle;
  EXPECT_TRUE(freshZrle.decode(writer.body(2), 50, 50, kRgb32, 4, false) ==
              enctest::pixelsOf(*pb, r));
  enctest::Zrle2Peer freshZrle2;
  EXPECT_TRUE(freshZrle2.decode(writer.body(3), 50, 50, kRgb32, 4, false) ==
              enctest::pixelsOf(*pb, r));
}

// With ZstdLevel 0 the level follows the pixel size, and a change ends the
// zstd frame inside the next rectangle; a fixed level never ends it.
TEST(ZrleStream, Zrle2LevelChangeEndsTheFrame) {
  struct Case {
    int level;
    std::vector<int> framesEndedAfterEach;
  };
  const Case cases[] = {{0, {0, 1, 1, 2}}, {5, {0, 0, 0, 0}}};
  auto pb32 = enctest::syntheticBuffer(kRgb32, 80, 80, 4);
  auto pb16 = enctest::syntheticBuffer(PixelFormat::rgb565(), 80, 80, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    ParamOverride level(rfb::zstdLevelParam(), c.level);
    RecordingWriter writer;
    rfb::ZRLE2Encoder enc(&writer, 24);
    enctest::Zrle2Peer peer;
    ManagedPixelBuffer* order[] = {pb32.get(), pb16.get(), pb16.get(), pb32.get()};
    for (size_t i = 0; i < 4; i++) {
      const Rect r(int(i) * 5, 3, int(i) * 5 + 60, 70);
      enc.writeRect(r, *order[i], *order[i]);
      EXPECT_TRUE(peer.decode(writer.body(i), r.width(), r.height(), order[i]->getPF(), 4, false) ==
                  enctest::pixelsOf(*order[i], r));
      EXPECT_EQ(peer.framesEnded, c.framesEndedAfterEach[i]) << "after rectangle " << i;
    }
  }
}

// Size-limited updates, from one writeRects call each.
class ZrleMiniUpdates : public ::testing::Test {
 protected:
  ZrleMiniUpdates() : on(rfb::miniUpdatesParam(), 1) {}

  // Sends region under the budget; returns writeRects' result.
  bool send(rfb::ZRLEEncoder& enc, const Region& region, Region* sent) {
    *sent = region;
    return enc.writeRects(region, *pb, *pb, sent);
  }

  ParamOverride on;
  std::unique_ptr<ManagedPixelBuffer> pb = noise(512, 256, 9);
};

TEST_F(ZrleMiniUpdates, RectangleCutAtATileRow) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    ParamOverride size(rfb::miniUpdateSizeParam(), 16384 * 4);
    RecordingWriter writer(major);
    rfb::ZRLEEncoder enc(&writer, 16);
    enctest::ZrlePeer peer;
    // 256 x 256 of noise is about 196 KB: several updates, each cut at a
    // row of 64-pixel tiles, until all is sent.
    Region left(Rect(0, 0, 256, 256));
    int updates = 0;
    while (!left.isEmpty() && updates < 10) {
      const size_t before = writer.rects.size();
      Region sent;
      bool complete = send(enc, left, &sent);
      ASSERT_EQ(writer.rects.size(), before + 1);
      const Rect done = writer.rects.back().rect;
      EXPECT_TRUE(sent.equals(Region(done)));
      EXPECT_EQ(done.tl, left.extents().tl);
      EXPECT_EQ(done.height() % 64, 0);
      EXPECT_EQ(complete, done == left.extents());
      EXPECT_LE(writer.rects.back().end - writer.rects.back().begin, 16384 * 4 + 4);
      expectDecodes(writer, before, peer, *pb, major);
      left.assignSubtract(sent);
      updates++;
    }
    EXPECT_TRUE(left.isEmpty());
    EXPECT_GE(updates, 3);
  }
}

TEST_F(ZrleMiniUpdates, FirstTileRowCutAtATile) {
  ParamOverride size(rfb::miniUpdateSizeParam(), 16384);
  RecordingWriter writer;
  rfb::ZRLEEncoder enc(&writer, 16);
  enctest::ZrlePeer peer;
  Region sent;
  EXPECT_FALSE(send(enc, Region(Rect(0, 0, 512, 64)), &sent));
  ASSERT_EQ(writer.rects.size(), 1u);
  const Rect done = writer.rects[0].rect;
  EXPECT_EQ(done.tl, plat::Point(0, 0));
  EXPECT_EQ(done.height(), 64);
  EXPECT_EQ(done.width() % 64, 0);
  EXPECT_LT(done.width(), 512);
  EXPECT_TRUE(sent.equals(Region(done)));
  expectDecodes(writer, 0, peer, *pb, 4);
  // The stream goes on from the cut.
  send(enc, Region(Rect(done.br.x, 0, 512, 64)), &sent);
  expectDecodes(writer, 1, peer, *pb, 4);
}

TEST_F(ZrleMiniUpdates, BudgetBelowOneTileIsRefused) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    RecordingWriter writer(major);
    rfb::ZRLEEncoder enc(&writer, 16);
    enctest::ZrlePeer peer;
    Region sent;
    // The stream is under way when the refusal comes.
    send(enc, Region(Rect(0, 0, 64, 64)), &sent);
    {
      ParamOverride size(rfb::miniUpdateSizeParam(), 100);
      try {
        send(enc, Region(Rect(64, 0, 256, 128)), &sent);
        ADD_FAILURE() << "no exception";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.message(), "MiniUpdateSize is too small");
      }
      EXPECT_EQ(writer.rects.size(), 1u);
      EXPECT_EQ(writer.emptyRects, 1);
    }
    // Nothing of the refused rectangle reached the stream.
    send(enc, Region(Rect(64, 0, 128, 64)), &sent);
    ASSERT_EQ(writer.rects.size(), 2u);
    expectDecodes(writer, 0, peer, *pb, major);
  }
}

TEST_F(ZrleMiniUpdates, BoxesAfterTheCutAreAnnouncedEmpty) {
  ParamOverride size(rfb::miniUpdateSizeParam(), 16384);
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    size_t written;  // rectangles with data
  };
  const Case cases[] = {
      // The first box is cut; the other two are skipped.
      {"first cut", {Rect(0, 0, 256, 128), Rect(300, 140, 310, 150), Rect(400, 200, 410, 210)}, 1},
      // A small first box, then the cut one; the third is skipped.
      {"second cut", {Rect(0, 0, 8, 8), Rect(0, 20, 256, 148), Rect(400, 200, 410, 210)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter writer;
    rfb::ZRLEEncoder enc(&writer, 16);
    enctest::ZrlePeer peer;
    Region region;
    for (const Rect& b : c.boxes)
      region.assignUnion(Region(b));
    Region sent;
    EXPECT_FALSE(send(enc, region, &sent));
    ASSERT_EQ(writer.rects.size(), c.written);
    EXPECT_EQ(writer.rects.size() + size_t(writer.emptyRects), c.boxes.size());
    Region expected;
    for (const auto& rec : writer.rects)
      expected.assignUnion(Region(rec.rect));
    EXPECT_TRUE(sent.equals(expected));
    EXPECT_FALSE(writer.rects.back().rect == c.boxes[c.written - 1]);
    expectDecodes(writer, 0, peer, *pb, 4);
  }
}

}  // namespace
