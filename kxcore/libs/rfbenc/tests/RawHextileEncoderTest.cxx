#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "EncoderTestSupport.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/RawEncoder.h"

namespace {

using enctest::RecordingWriter;
using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;

const PixelFormat kRgb32 = PixelFormat::native24();
const PixelFormat kBgr233;

// A w x h buffer painted by paint(x, y) -> colour number.
std::unique_ptr<ManagedPixelBuffer> painted(const PixelFormat& pf, int w, int h,
                                            const std::function<int(int, int)>& paint) {
  auto pb = std::make_unique<ManagedPixelBuffer>(pf, Rect(0, 0, w, h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      enctest::putPixel(*pb, x, y, enctest::distinctPixel(pf, paint(x, y)));
  return pb;
}

std::vector<uint8_t> bytesOf(const PixelFormat& pf, int colour) {
  uint32_t v = enctest::distinctPixel(pf, colour);
  std::vector<uint8_t> b(size_t(pf.bpp / 8));
  memcpy(b.data(), &v, b.size());
  return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Encodes all of pb as one Hextile rectangle; checks that it decodes and
// returns the body and each tile's subencoding.
std::vector<uint8_t> hextile(ManagedPixelBuffer& pb, std::vector<uint8_t>* subs = nullptr) {
  RecordingWriter writer;
  rfb::HextileEncoder enc(&writer, 5);
  enc.writeRect(pb.getRect(), pb, pb);
  std::vector<uint8_t> body = writer.body(0);
  std::vector<uint8_t> got =
      enctest::decodeHextile(body, pb.width(), pb.height(), pb.getPF().bpp / 8, subs);
  EXPECT_TRUE(got == enctest::pixelsOf(pb, pb.getRect()));
  return body;
}

TEST(RawEncoder, WritesTheRowsAndNothingElse) {
  auto pb = painted(kRgb32, 5, 4, [](int x, int y) { return x + 5 * y; });
  RecordingWriter writer;
  rfb::RawEncoder enc(&writer, 0);
  enc.writeRect(Rect(1, 1, 4, 3), *pb, *pb);
  EXPECT_EQ(writer.body(0).size(), 24u);
  EXPECT_EQ(writer.body(0), enctest::pixelsOf(*pb, Rect(1, 1, 4, 3)));
}

// Rows go in bands of about 256 KiB, written whole where they lie end to
// end: every byte still in order, across band ends too.
TEST(RawEncoder, RowsInBandsKeepTheirOrder) {
  struct Case {
    const char* name;
    PixelFormat pf;
    int w, h;
    Rect rect;
  };
  const Case cases[] = {
      {"the whole width, over several bands", kRgb32, 300, 700, Rect(0, 0, 300, 700)},
      {"part of the width", kRgb32, 300, 700, Rect(7, 3, 250, 699)},
      {"one row", kRgb32, 300, 700, Rect(0, 500, 300, 501)},
      {"one byte a pixel, the whole width", kBgr233, 300, 1900, Rect(0, 1, 300, 1900)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pb = painted(c.pf, c.w, c.h, [](int x, int y) { return (x * 7 + y * 13) % 251; });
    RecordingWriter writer;
    rfb::RawEncoder enc(&writer, 0);
    enc.writeRect(c.rect, *pb, *pb);
    EXPECT_TRUE(writer.body(0) == enctest::pixelsOf(*pb, c.rect));
  }
}

// The frame's own rows go to the stream by reference, kept by the frame:
// the whole rectangle as one piece, its rows end to end or stride apart;
// translated pixels, short rows and other buffers are copied. The bytes
// are the same either way.
TEST(RawEncoder, RowsOfASharedFrameGoByReference) {
  // Counts the pieces handed over, and by whom they are kept.
  class SharingStream : public rdr::MemOutStream {
   public:
    void writeShared(const std::shared_ptr<const void>& owner, const void* data,
                     int len) override {
      owners.push_back(owner.get());
      MemOutStream::writeBytes(data, len);
    }
    void writeSharedRows(const std::shared_ptr<const void>& owner, const void* first, int rowBytes,
                         std::ptrdiff_t stride, int rows) override {
      owners.push_back(owner.get());
      MemOutStream::writeRows(first, rowBytes, stride, rows);
    }
    std::vector<const void*> owners;
  };
  class Writer : public rfb::EncoderCallback {
   public:
    Writer() : EncoderCallback(16384) {}
    rdr::OutStream* startRect(const rfb::Rect&, int, bool) override { return &out; }
    void endRect(bool) override {}
    uint64_t bytesWritten() override { return out.length(); }
    int protocolMajor() override { return 3; }
    SharingStream out;
  };
  struct Case {
    const char* name;
    Rect rect;
    bool translated = false;
    bool otherBuffer = false;
    size_t pieces;
  };
  const Case cases[] = {
      {"the whole width", Rect(0, 10, 400, 300), false, false, 1},
      {"part of the width", Rect(20, 10, 320, 40), false, false, 1},
      {"short rows", Rect(20, 10, 60, 40), false, false, 0},
      {"translated", Rect(0, 10, 400, 300), true, false, 0},
      {"another buffer", Rect(0, 10, 400, 300), false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ManagedPixelBuffer> frame =
        painted(kRgb32, 400, 300, [](int x, int y) { return (x * 7 + y * 13) % 251; });
    std::unique_ptr<ManagedPixelBuffer> other =
        painted(kRgb32, 400, 300, [](int x, int y) { return (x * 7 + y * 13) % 251; });
    rfb::PixelBuffer* source = c.otherBuffer ? other.get() : frame.get();
    rfb::TransPixelBuffer trans;
    trans.setPF(c.translated ? PixelFormat::rgb565() : kRgb32);
    trans.setUnderlying(source);
    Writer writer;
    rfb::RawEncoder enc(&writer, 0);
    enc.shareFrom(frame);
    enc.writeRect(c.rect, trans, *source);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(writer.out.data());
    const std::vector<uint8_t> got(p, p + writer.out.length());
    EXPECT_TRUE(got == enctest::pixelsOf(trans, c.rect));
    EXPECT_EQ(writer.out.owners.size(), c.pieces);
    for (const void* o : writer.out.owners)
      EXPECT_EQ(o, frame.get());
    // Let go: nothing is handed over any more.
    enc.shareFrom(nullptr);
    writer.out.owners.clear();
    enc.writeRect(c.rect, trans, *source);
    EXPECT_TRUE(writer.out.owners.empty());
  }
}

struct HextileBytesCase {
  const char* name;
  PixelFormat pf;
  int w, h;
  std::function<int(int, int)> paint;
  // The body from the colours' pixel bytes.
  std::function<std::vector<uint8_t>(const PixelFormat&)> expected;
};

TEST(HextileEncoder, TileBytes) {
  auto px = [](const PixelFormat& pf, int c) { return bytesOf(pf, c); };
  const HextileBytesCase cases[] = {
      // 17 x 1 is two tiles; the second repeats the background.
      {"17x1 solid", kRgb32, 17, 1, [](int, int) { return 3; },
       [&](const PixelFormat& pf) {
         return cat({{2}, px(pf, 3), {0}});
       }},
      {"solid then another colour", kRgb32, 32, 16, [](int x, int) { return x < 16 ? 3 : 4; },
       [&](const PixelFormat& pf) {
         return cat({{2}, px(pf, 3), {2}, px(pf, 4)});
       }},
      // Equal counts: the first pixel's colour is the background. Columns
      // 8..15 of colour 4 are one subrectangle x 8, width 8, height 16.
      {"two colours in equal numbers", kRgb32, 16, 16, [](int x, int) { return x < 8 ? 5 : 4; },
       [&](const PixelFormat& pf) {
         return cat({{2 | 4 | 8}, px(pf, 5), px(pf, 4), {1, 0x80, 0x7F}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pb = painted(c.pf, c.w, c.h, c.paint);
    EXPECT_EQ(hextile(*pb), c.expected(c.pf));
  }
}

TEST(HextileEncoder, TileTypes) {
  struct Case {
    const char* name;
    PixelFormat pf;
    int w, h;
    std::function<int(int, int)> paint;
    std::vector<uint8_t> subencodings;
  };
  const Case cases[] = {
      // An 8-bit checkerboard needs 1 + 128 x 2 bytes of subrectangles, more
      // than the 256 of the raw tile; the tile after it names its
      // background again although it is the same.
      {"checkerboard goes raw",
       kBgr233,
       32,
       16,
       [](int x, int y) { return x < 16 ? (x + y) % 2 : 0; },
       {1, 2}},
      // Every 7th pixel shows three colours: coloured subrectangles at once,
      // and raw when they would be larger. Here the other pixels are all
      // different.
      {"sampled three colours, too many subrectangles",
       kRgb32,
       16,
       16,
       [](int x, int y) {
         int i = y * 16 + x;
         return i % 7 ? 100 + i : i % 21;
       },
       {1}},
      // Three sampled colours over a background, with ten more colours off
      // the sample points: coloured subrectangles although the tile holds 13.
      {"sampled three colours, nine more elsewhere",
       kRgb32,
       16,
       16,
       [](int x, int y) {
         int i = y * 16 + x;
         if (i == 7 || i == 14) return i;
         return i % 25 == 1 ? 50 + i : 0;
       },
       {2 | 8 | 16}},
      // Nine colours anywhere make a raw tile, even off the sample points.
      {"nine colours",
       kRgb32,
       16,
       16,
       [](int x, int y) {
         int i = y * 16 + x;
         return i % 7 == 0 ? 0 : i % 9;
       },
       {1}},
      // After a raw tile both colours are named again.
      {"raw in between",
       kRgb32,
       48,
       16,
       [](int x, int y) {
         if (x >= 16 && x < 32) return 10 + x + 16 * y;
         return (x % 16 == 3 && y == 3) ? 2 : 1;
       },
       {2 | 4 | 8, 1, 2 | 4 | 8}},
      // Many colours in few subrectangles: coloured subrectangles, not raw.
      {"a colour for each row", kRgb32, 16, 16, [](int, int y) { return 20 + y; }, {2 | 8 | 16}},
      {"a colour for each row, one byte a pixel",
       kBgr233,
       16,
       16,
       [](int, int y) { return 20 + y; },
       {2 | 8 | 16}},
      {"a colour for each column", kRgb32, 16, 16, [](int x, int) { return 20 + x; }, {2 | 8 | 16}},
      // Text: a background with a dozen shades scattered over it.
      {"twelve colours over a background",
       kRgb32,
       16,
       16,
       [](int x, int y) {
         int i = y * 16 + x;
         return i % 11 == 5 ? 1 + (i / 11) % 12 : 0;
       },
       {2 | 8 | 16}},
      // A part tile at the edge takes the same choices.
      {"a colour for each row, part tile",
       kRgb32,
       21,
       9,
       [](int, int y) { return 20 + y; },
       {2 | 8 | 16, 8 | 16}},
      // A photograph: every pixel differs from its neighbours.
      {"photograph",
       kRgb32,
       16,
       16,
       [](int x, int y) { return (x * 37 + y * 101 + x * y * 13) % 997; },
       {1}},
      // After coloured subrectangles the foreground is named again.
      {"coloured in between",
       kRgb32,
       48,
       16,
       [](int x, int y) {
         if (x >= 16 && x < 32) return y < 5 ? 3 + x % 3 : 1;
         return (x % 16 == 3 && y == 3) ? 2 : 1;
       },
       {2 | 4 | 8, 8 | 16, 4 | 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pb = painted(c.pf, c.w, c.h, c.paint);
    std::vector<uint8_t> subs;
    hextile(*pb, &subs);
    EXPECT_EQ(subs, c.subencodings);
  }
}

}  // namespace
