/*
 * Checks the encoder registry, the table of encoding names, the callback's image buffer and the
 * default rectangle loop of Encoder. MarkerEncoder supplies a factory to register, and
 * RecordingCallback stands in for the connection, so one test can follow a region from writeRects
 * through startRect to the bytes written. The registry outlives a single test, so the fixture
 * clears it afterwards; the other tests leave it alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Region.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace {

// Writes one marker byte per rectangle body.
class MarkerEncoder : public rfb::Encoder {
 public:
  using Encoder::Encoder;
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* writer, int encoding) {
    return std::unique_ptr<rfb::Encoder>(new MarkerEncoder(writer, encoding));
  }
  void writeRectData(const rfb::Rect&, rdr::OutStream& os, rfb::PixelBuffer&,
                     rfb::PixelBuffer&) override {
    os.writeU8(0xAB);
  }
};

// Records the rectangles an encoder announces.
class RecordingCallback : public rfb::EncoderCallback {
 public:
  // The 16384 is the ideal image buffer size, which the getImageBuf test below counts on.
  RecordingCallback() : EncoderCallback(16384) {}
  rdr::OutStream* startRect(const rfb::Rect& r, int encoding, bool relative) override {
    starts.push_back({r, encoding, relative});
    // All rectangles share this one stream, so its length is the sum of their bodies.
    return &out;
  }
  void endRect(bool) override { ends++; }
  struct Start {
    rfb::Rect rect;
    int encoding;
    bool relative;
  };
  std::vector<Start> starts;
  int ends = 0;
  rdr::MemOutStream out;
};

// Restores the registry around each test.
class EncoderRegistry : public ::testing::Test {
 protected:
  void TearDown() override {
    // A null factory removes the entry, and numbers a test did not register do no harm here.
    for (int n : kTestNumbers)
      rfb::registerEncoder(n, nullptr, false);
  }
  // A number that a test registers has to be listed here, or it would still be present when the
  // next test compares the whole list.
  static constexpr int kTestNumbers[] = {0, 5, 15, 16, 21, 22, 24, 1000};
};

TEST_F(EncoderRegistry, CreatesRegisteredAndNothingElse) {
  rfb::registerEncoder(1000, &MarkerEncoder::create, true);
  RecordingCallback cb;
  struct Case {
    int number;
    bool made;
  };
  // CopyRect (1), RRE (2) and Zlib (6) have names in the table but no factory here: a known name
  // does not mean that an encoder can be made.
  const Case cases[] = {{1000, true}, {1, false}, {6, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(rfb::isEncodingRegistered(c.number), c.made);
    std::unique_ptr<rfb::Encoder> e = rfb::createEncoder(c.number, &cb);
    EXPECT_EQ(e != nullptr, c.made);
    if (e) {
      EXPECT_EQ(e->getEncoding(), c.number);
    }
  }
}

TEST_F(EncoderRegistry, RemovingWorksAndIsHarmlessWhenAbsent) {
  // With false as the last argument the number stays unregistered even though the factory is
  // valid.
  rfb::registerEncoder(1000, &MarkerEncoder::create, false);
  EXPECT_FALSE(rfb::isEncodingRegistered(1000));
  rfb::registerEncoder(1000, &MarkerEncoder::create, true);
  rfb::registerEncoder(1000, nullptr, false);
  EXPECT_FALSE(rfb::isEncodingRegistered(1000));
}

TEST_F(EncoderRegistry, ListsNumbersAscendingWhateverTheOrder) {
  for (int n : {22, 0, 24, 5, 16, 21, 15})
    rfb::registerEncoder(n, &MarkerEncoder::create, true);
  std::span<const int> list = rfb::registeredEncodings();
  EXPECT_EQ(std::vector<int>(list.begin(), list.end()),
            (std::vector<int>{0, 5, 15, 16, 21, 22, 24}));
}

TEST(EncodingNames, NumbersByNameIgnoringCase) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {{"zrle2", 24},    {"ZRLE", 16},          {"raw", 0},   {"copyrect", 1},
                        {"Cursor", -239}, {"desktopsize", -223}, {"Nope", -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(rfb::encodingNum(c.name), c.number);
  }
}

TEST(EncodingNames, NamesByNumber) {
  struct Case {
    int number;
    const char* name;
  };
  const Case cases[] = {{7, "[unknown encoding 7]"},
                        {-314, "CursorWithAlpha"},
                        {-311, "CursorWithAlphaOld"},
                        {22, "JRLE"},
                        {2, "RRE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(rfb::encodingName(c.number).get(), c.name);
  }
}

TEST(EncodingNames, ListText) {
  const int list[] = {16, 5, -239};
  EXPECT_STREQ(rfb::encodingListText(3, list).get(), "ZRLE(16) Hextile(5) Cursor(-239)");
  EXPECT_TRUE(rfb::encodingListText(0, list).isNull());
}

TEST(EncodingNames, LosslessAndJpeg) {
  // The range takes in the pseudo-encodings down to -314 and the gaps between the real numbers, so
  // an unlisted number counted as lossless or JPEG shows up. CopyRect (1) is neither.
  for (int n = -400; n < 40; n++) {
    SCOPED_TRACE(n);
    bool lossless = n == 0 || n == 2 || n == 5 || n == 6 || n == 15 || n == 16 || n == 24;
    EXPECT_EQ(rfb::isLosslessEncoding(n), lossless);
    EXPECT_EQ(rfb::isJpegEncoding(n), n == 21 || n == 22);
  }
}

TEST(EncoderCallbackImageBuf, GrowsToNeedAndNeverShrinks) {
  RecordingCallback cb;
  int count = 0;
  // 4097 items of 4 bytes need 16388 bytes, just over the ideal 16384, so the need decides the
  // size.
  uint8_t* first = cb.getImageBuf(4, 4097, 0, &count);
  EXPECT_EQ(cb.imageBufSize(), 16388);
  EXPECT_EQ(count, 4097);
  uint8_t* second = cb.getImageBuf(4, 16, 16, &count);
  EXPECT_EQ(second, first);
  // The count tells what the kept block holds, 16388 / 4 = 4097, not the 16 items asked for.
  EXPECT_EQ(count, 4097);
  // Up to the ideal size when more is requested than required.
  RecordingCallback fresh;
  fresh.getImageBuf(1, 10, 100000, &count);
  EXPECT_EQ(count, 16384);
  // An item size of zero still yields a buffer, with a count of 0 in place of a division by zero.
  EXPECT_EQ(fresh.getImageBuf(0, 10, 10, &count) != nullptr, true);
  EXPECT_EQ(count, 0);
}

TEST(EncoderDefaults, OneRectanglePerBoxRelativeToTheView) {
  RecordingCallback cb;
  MarkerEncoder enc(&cb, 1000);
  rfb::Region region(rfb::Rect(0, 0, 10, 10));
  region.assignUnion(rfb::Region(rfb::Rect(20, 20, 30, 25)));
  EXPECT_EQ(enc.countRects(region), 2);
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 40, 40));
  EXPECT_TRUE(enc.writeRects(region, pb, pb, nullptr));
  ASSERT_EQ(cb.starts.size(), 2u);
  EXPECT_EQ(cb.starts[0].rect, rfb::Rect(0, 0, 10, 10));
  EXPECT_EQ(cb.starts[1].rect, rfb::Rect(20, 20, 30, 25));
  EXPECT_EQ(cb.starts[1].encoding, 1000);
  EXPECT_TRUE(cb.starts[1].relative);
  EXPECT_EQ(cb.ends, 2);
  // One marker byte for each of the two boxes.
  EXPECT_EQ(cb.out.length(), 2);
  // An empty region sends nothing.
  rfb::Region empty;
  EXPECT_EQ(enc.countRects(empty), 0);
}

}  // namespace
