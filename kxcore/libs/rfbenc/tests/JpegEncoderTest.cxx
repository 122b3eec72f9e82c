/*
 * Encodes painted or real pictures with JpegEncoder and judges the result by decoding it, by
 * scanning its markers or by comparing bytes with a reference encoder. The usual path is
 * fillSynthetic, encode, PeerDecoder and compare. An encoder remembers its quality and which
 * tables it has sent, and the decoder remembers the tables it has received. Byte comparisons
 * therefore need encoders with the same history, and images that lack tables need the decoder that
 * saw the earlier ones. The protocol generation given to TestWriter decides what surrounds the
 * image data.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "JpegTestSupport.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/JpegException.h"
#include "rfbenc/encoderParams.h"

namespace {

using jpegtest::Bytes;
using jpegtest::Markers;
using jpegtest::PeerDecoder;
using jpegtest::scanMarkers;

// A writer of the given protocol generation whose rectangles go to one
// memory stream.
class TestWriter : public rfb::EncoderCallback {
 public:
  // The generation selects the form of the body: JFIF header on 3, tables in the stream up to 5, a
  // leading quality byte on 6.
  explicit TestWriter(int major_) : EncoderCallback(16384), major(major_) {}
  int protocolMajor() override { return major; }
  rdr::OutStream* startRect(const rfb::Rect&, int encoding_, bool) override {
    // Reached through writeRect; encode() calls writeRectData directly, so there the number stays
    // -1.
    encoding = encoding_;
    return &out;
  }
  int major;
  int encoding = -1;
  rdr::MemOutStream out;
};

Bytes bytesOf(rdr::MemOutStream& os) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(os.data());
  return Bytes(p, p + os.length());
}

// Encodes one rectangle of fb into a fresh body.
Bytes encode(rfb::JpegEncoder& enc, const rfb::Rect& r, rfb::PixelBuffer& fb) {
  // The stream is new on each call but the encoder is not: a second image from the same encoder
  // may come without its tables.
  rdr::MemOutStream os;
  enc.writeRectData(r, os, fb, fb);
  return bytesOf(os);
}

uint32_t loadPixel(const rfb::PixelFormat& pf, const uint8_t* p) {
  switch (pf.bpp) {
    case 8:
      return p[0];
    case 16: {
      uint16_t v;
      // The copy avoids a misaligned read and keeps the host's byte order.
      memcpy(&v, p, 2);
      return v;
    }
    case 24:
      // The first byte is the lowest: 0x11, 0x22, 0x33 in memory gives 0x332211. storePixel writes
      // in the same order, so the two are inverses.
      return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    default: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

// Meant for 16, 24 and 32 bits per pixel; the default branch writes four bytes.
void storePixel(const rfb::PixelFormat& pf, uint8_t* p, uint32_t v) {
  switch (pf.bpp) {
    case 16: {
      uint16_t s = uint16_t(v);
      memcpy(p, &s, 2);
      break;
    }
    case 24:
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
      break;
    default:
      memcpy(p, &v, 4);
  }
}

// Mean absolute error of each channel between the decoded image and the
// rectangle of fb it came from.
struct ChannelErrors {
  double mean[3] = {0, 0, 0};
  // Takes the worst channel, not the average of the three, so that a shift in one colour is not
  // hidden by two good ones.
  double worst() const { return std::max(mean[0], std::max(mean[1], mean[2])); }
};

// Here rgb is packed, three bytes a pixel without row padding, and starts at the rectangle's
// corner, while fb is addressed from its own origin and by its stride in pixels. For the rectangle
// 5,11-70,44 in a buffer at 0,0 with a stride of 80, the first pixel is number 11 * 80 + 5 = 885
// in fb and 0 in rgb. The rectangle must not be empty, as the sums are divided by its area.
ChannelErrors compare(const Bytes& rgb, const rfb::Rect& r, rfb::ManagedPixelBuffer& fb) {
  const rfb::PixelFormat& pf = fb.getPF();
  const int bytes = pf.bpp / 8;
  double sums[3] = {0, 0, 0};
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      const uint8_t* p =
          fb.getData() +
          (size_t(y - fb.getRect().tl.y) * fb.getStride() + (x - fb.getRect().tl.x)) * bytes;
      rfb::Rgba c;
      // The reference is the stored pixel turned back into a colour, so what a 16-bit format lost
      // when the picture was painted does not count as an encoding error.
      pf.rgbaFromPixel(loadPixel(pf, p), c, nullptr);
      const uint8_t* d = &rgb[(size_t(y - r.tl.y) * r.width() + (x - r.tl.x)) * 3];
      sums[0] += std::abs(d[0] - c.red);
      sums[1] += std::abs(d[1] - c.green);
      sums[2] += std::abs(d[2] - c.blue);
    }
  }
  ChannelErrors e;
  for (int i = 0; i < 3; i++)
    e.mean[i] = sums[i] / double(r.area());
  return e;
}

// Smooth colours with a few edges, as a small desktop area might hold.
void fillSynthetic(rfb::ManagedPixelBuffer& fb) {
  const rfb::PixelFormat& pf = fb.getPF();
  const int w = fb.width();
  const int h = fb.height();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Adds 40 to alternate squares of 24 pixels: none at 0,0, 40 at 24,0 and none again at
      // 24,24. The gradients end at 200, so no channel exceeds 240.
      const int edge = ((x / 24 + y / 24) % 2) ? 40 : 0;
      // The max keeps a picture one pixel wide or high from dividing by zero. Colours depend on
      // position and size alone, so buffers of equal size get the same picture in each format with
      // 8 bits a channel.
      rfb::Rgb c(x * 200 / std::max(1, w - 1) + edge, y * 200 / std::max(1, h - 1) + edge,
                 (x + y) * 200 / std::max(1, w + h - 2) + edge);
      storePixel(pf, fb.getData() + (size_t(y) * fb.getStride() + x) * (pf.bpp / 8),
                 pf.pixelFromRgb(c, nullptr));
    }
  }
}

// Reads a frame of the shared set into a buffer of the X display's format;
// null when the file is absent.
std::unique_ptr<rfb::ManagedPixelBuffer> loadFrame(const char* name) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb =
      enctest::readPpm(std::string(ZEL_SHARED_DIR "/frames/") + name + ".ppm", &w, &h);
  // This also turns away a picture of another size, so the loop below can rely on 1920 x 1080
  // pixels of three bytes.
  if (w != 1920 || h != 1080) return nullptr;
  auto fb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::argb32(),
                                                      rfb::Rect(0, 0, 1920, 1080));
  uint8_t* out = fb->getData();
  for (size_t i = 0; i < size_t(1920) * 1080; i++) {
    // The source has red first, the buffer blue first, so the outer two channels change places;
    // the fourth byte is filler.
    out[4 * i] = uint8_t(rgb[3 * i + 2]);
    out[4 * i + 1] = uint8_t(rgb[3 * i + 1]);
    out[4 * i + 2] = uint8_t(rgb[3 * i]);
    out[4 * i + 3] = 0xFF;
  }
  return fb;
}

// An output stream whose window holds only `window` bytes, so the library
// fills it in the middle of its calls; at `limit` total bytes it fails.
class SmallWindowOutStream : public rdr::OutStream {
 public:
  // The inherited ptr and end point into buf, which must therefore keep its size for the life of
  // the stream.
  explicit SmallWindowOutStream(int window, int limit = INT_MAX) : buf(window), limit_(limit) {
    ptr = reinterpret_cast<char*>(buf.data());
    end = ptr + window;
  }
  // Counts the bytes already moved out plus those still in the window.
  uint64_t length() override { return int(passed.size()) + int(ptr - begin()); }
  int spaceAvailable() override { return int(end - ptr); }
  // Moves the filled part of the window to passed and starts again at its beginning. The limit is
  // looked at here alone, so a failure comes at the first full window that brings the total to the
  // limit: with a window of 512 and a limit of 1, after 512 bytes at most.
  int overrun(int itemSize, int) override {
    passed.insert(passed.end(), buf.begin(), buf.begin() + (ptr - begin()));
    if (int(passed.size()) >= limit_) throw plat::Exception("test stream full");
    // An item that exceeds the whole window would never fit, however often it is emptied.
    if (itemSize > int(buf.size())) throw plat::Exception("item larger than the window");
    ptr = begin();
    return 1;
  }
  Bytes all() {
    Bytes b = passed;
    b.insert(b.end(), buf.begin(), buf.begin() + (ptr - begin()));
    return b;
  }

 private:
  char* begin() { return reinterpret_cast<char*>(buf.data()); }
  Bytes buf;
  Bytes passed;
  int limit_;
};

// With red at shift 0, the bytes in memory run red, green, blue.
const rfb::PixelFormat kRgb24(24, 24, false, true, 255, 255, 255, 0, 8, 16);

// At the default quality 50 smooth synthetic content comes back within a
// mean of 5 per channel, whatever the native format (measured: 1 to 3.8).
TEST(JpegEncoder, SmallRectanglesDecodeCloseToTheSource) {
  struct Case {
    const char* name;
    rfb::PixelFormat pf;
    rfb::Rect rect;
  };
  // The sizes fall below, on and just past the 8 and 16 pixel blocks of JPEG: 65x33 leaves one
  // column and one row over. Odd corners make the encoder start in the middle of rows.
  const Case cases[] = {
      {"argb32 1x1", rfb::PixelFormat::argb32(), rfb::Rect(10, 7, 11, 8)},
      {"argb32 7x9", rfb::PixelFormat::argb32(), rfb::Rect(3, 4, 10, 13)},
      {"argb32 16x16", rfb::PixelFormat::argb32(), rfb::Rect(16, 32, 32, 48)},
      {"argb32 65x33", rfb::PixelFormat::argb32(), rfb::Rect(5, 11, 70, 44)},
      {"rgb565 65x33", rfb::PixelFormat::rgb565(), rfb::Rect(5, 11, 70, 44)},
      {"bgr888 7x9", rfb::PixelFormat::bgr888(), rfb::Rect(3, 4, 10, 13)},
      {"rgb 24 bpp 65x33", kRgb24, rfb::Rect(0, 0, 65, 33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer fb(c.pf, rfb::Rect(0, 0, 80, 60));
    fillSynthetic(fb);
    TestWriter writer(4);
    rfb::JpegEncoder enc(&writer, 21);
    Bytes body = encode(enc, c.rect, fb);
    PeerDecoder dec;
    Bytes rgb;
    int w = 0, h = 0;
    // The -1 says that no quality came beside the image, so the decoder has to use the tables in
    // the stream.
    ASSERT_TRUE(dec.decode(body.data(), body.size(), -1, rgb, w, h));
    EXPECT_EQ(w, c.rect.width());
    EXPECT_EQ(h, c.rect.height());
    ChannelErrors e = compare(rgb, c.rect, fb);
    EXPECT_LT(e.worst(), 5.0) << e.mean[0] << " " << e.mean[1] << " " << e.mean[2];
  }
}

// Layouts the library reads itself and those translated first give the same
// image for the same colours.
TEST(JpegEncoder, NativeLayoutDoesNotChangeTheImage) {
  // Shifts of 20, 12 and 4 put each channel across two bytes, so no order of whole bytes describes
  // this layout.
  const rfb::PixelFormat kShifted4(32, 24, false, true, 255, 255, 255, 20, 12, 4);
  const rfb::PixelFormat kBigEndianXrgb(32, 24, true, true, 255, 255, 255, 16, 8, 0);
  const rfb::PixelFormat kBgr24(24, 24, false, true, 255, 255, 255, 16, 8, 0);
  struct Case {
    const char* name;
    rfb::PixelFormat pf;
  };
  const Case cases[] = {
      {"bgr888 32 bpp", rfb::PixelFormat::bgr888()},
      {"rgb 24 bpp", kRgb24},
      {"bgr 24 bpp", kBgr24},
      {"big-endian xrgb", kBigEndianXrgb},
      {"shifts 20, 12, 4", kShifted4},
      {"rgba32", rfb::PixelFormat::rgba32()},
  };
  const rfb::Rect fbRect(0, 0, 70, 50);
  const rfb::Rect r(3, 2, 68, 47);
  rfb::ManagedPixelBuffer ref(rfb::PixelFormat::argb32(), fbRect);
  fillSynthetic(ref);
  TestWriter refWriter(4);
  rfb::JpegEncoder refEnc(&refWriter, 21);
  // Both sides use a fresh encoder, so each body carries its tables and the bytes can be compared
  // directly. The formats in the list keep 8 bits a channel; rgb565 is left out because rounded
  // colours would change the image.
  const Bytes expected = encode(refEnc, r, ref);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer fb(c.pf, fbRect);
    fillSynthetic(fb);
    TestWriter writer(4);
    rfb::JpegEncoder enc(&writer, 21);
    EXPECT_EQ(encode(enc, r, fb), expected);
  }
}

// Native rows reach the library a band of 16 at a time, translated ones one
// by one: the same image whatever the height and where it starts in a band.
TEST(JpegEncoder, BandsOfNativeRowsGiveTheImageOfSingleRows) {
  const rfb::PixelFormat kShifted4(32, 24, false, true, 255, 255, 255, 20, 12, 4);
  const rfb::Rect fbRect(0, 0, 40, 90);
  rfb::ManagedPixelBuffer native(rfb::PixelFormat::argb32(), fbRect);
  rfb::ManagedPixelBuffer translated(kShifted4, fbRect);
  fillSynthetic(native);
  fillSynthetic(translated);
  for (int top : {0, 5}) {
    // Heights on either side of 16 and 32 give full bands, a short last band and a band of a
    // single row. With top 5, height 85 ends at row 90, the last of the buffer.
    for (int height : {1, 15, 16, 17, 32, 33, 85}) {
      SCOPED_TRACE("top " + std::to_string(top) + " height " + std::to_string(height));
      // Starts one pixel in and ends one before the edge, so a row of the rectangle is never a
      // whole row of the buffer.
      const rfb::Rect r(1, top, 39, top + height);
      TestWriter refWriter(4);
      rfb::JpegEncoder refEnc(&refWriter, 21);
      TestWriter writer(4);
      rfb::JpegEncoder enc(&writer, 21);
      EXPECT_EQ(encode(enc, r, native), encode(refEnc, r, translated));
    }
  }
}

// Real screens at quality 50: photographic content within a mean of 6 per
// channel, text on flat backgrounds within 4 (measured: 4.0 and 2.4).
TEST(JpegEncoder, FramesDecodeCloseToTheSource) {
  struct Case {
    const char* frame;
    rfb::Rect rect;
    double bound;
  };
  const Case cases[] = {
      {"photo", rfb::Rect(333, 217, 973, 697), 6.0},
      {"desktop", rfb::Rect(0, 0, 1920, 1080), 6.0},
      {"term", rfb::Rect(101, 37, 901, 637), 4.0},
      {"web", rfb::Rect(700, 300, 1217, 777), 4.0},
  };
  // Counts the frames found, so that a partial set is still tested and the test is skipped only
  // when there is none.
  int tested = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    std::unique_ptr<rfb::ManagedPixelBuffer> fb = loadFrame(c.frame);
    if (!fb) continue;
    tested++;
    TestWriter writer(5);
    rfb::JpegEncoder enc(&writer, 21);
    Bytes body = encode(enc, c.rect, *fb);
    PeerDecoder dec;
    Bytes rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(dec.decode(body.data(), body.size(), -1, rgb, w, h));
    ASSERT_EQ(w, c.rect.width());
    ASSERT_EQ(h, c.rect.height());
    ChannelErrors e = compare(rgb, c.rect, *fb);
    EXPECT_LT(e.worst(), c.bound) << e.mean[0] << " " << e.mean[1] << " " << e.mean[2];
  }
  if (tested == 0) GTEST_SKIP() << "no frames in " ZEL_SHARED_DIR "/frames";
}

// The images of one connection: tables only when they change up to
// generation 5 (JFIF only on 3), none on 6, where a quality byte leads.
TEST(JpegEncoder, TablesTravelOnlyWhenTheyChange) {
  struct Image {
    int quality;  // set before the image
    bool dqt;
    bool dht;
  };
  // The first image brings both kinds of table and a repeat brings neither. Going from 50 to 80
  // changes the quantisation tables (DQT) but not the Huffman tables (DHT), so only the former are
  // sent again.
  const Image kStream[] = {
      {50, true, true}, {50, false, false}, {80, true, false}, {80, false, false}};
  struct Case {
    int major;
    bool jfif;
    bool tables;
  };
  const Case cases[] = {{3, true, true}, {4, false, true}, {5, false, true}, {6, false, false}};
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 48, 40));
  fillSynthetic(fb);
  const rfb::Rect r(0, 0, 40, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    TestWriter writer(c.major);
    rfb::JpegEncoder enc(&writer, 21);
    // One decoder serves the four images, since the second and fourth can be decoded only with
    // tables kept from before.
    PeerDecoder dec;
    for (const Image& img : kStream) {
      SCOPED_TRACE(img.quality);
      enc.setQuality(img.quality);
      Bytes body = encode(enc, r, fb);
      size_t start = 0;
      if (c.major > 5) {
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(body[0], img.quality);
        // The JPEG data begins after the quality byte.
        start = 1;
      }
      Markers m = scanMarkers(body, start);
      EXPECT_TRUE(m.soi);
      EXPECT_TRUE(m.eoi);
      EXPECT_TRUE(m.baseline);
      EXPECT_EQ(m.jfif, c.jfif);
      // On generation 6 tables is false, so no image may carry them, not even the first.
      EXPECT_EQ(m.dqt, c.tables && img.dqt);
      EXPECT_EQ(m.dht, c.tables && img.dht);
      Bytes rgb;
      int w = 0, h = 0;
      // Without tables in the stream the decoder builds them from the quality passed here.
      ASSERT_TRUE(dec.decode(body.data() + start, body.size() - start,
                             c.major > 5 ? img.quality : -1, rgb, w, h));
      EXPECT_LT(compare(rgb, r, fb).worst(), 5.0);
    }
  }
}

// EncoderConfig settings: u16 id, and for id 1 a u32 quality.
TEST(JpegEncoder, ConfigureReadsTheQuality) {
  struct Case {
    const char* name;
    Bytes msg;
    const char* error;  // null: accepted
    int quality;        // afterwards
    int consumed;
  };
  // Numbers are big-endian: 0, 1 is the id and 0, 0, 0, 100 the value, six bytes in all. The huge
  // value would be -1 if read as signed and could slip under an upper bound; its message shows it
  // is taken as unsigned. An unknown id is accepted, with nothing read beyond its two bytes.
  const Case cases[] = {
      {"100", {0, 1, 0, 0, 0, 100}, nullptr, 100, 6},
      {"0", {0, 1, 0, 0, 0, 0}, nullptr, 0, 6},
      {"101", {0, 1, 0, 0, 0, 101}, "Protocol error: jpeg quality 101 out of range", 50, 6},
      {"huge",
       {0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
       "Protocol error: jpeg quality 4294967295 out of range",
       50,
       6},
      {"unknown id", {0, 2, 0, 0, 0, 100}, nullptr, 50, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWriter writer(6);
    rfb::JpegEncoder enc(&writer, 21);
    ASSERT_EQ(enc.getQuality(), 50);
    rdr::MemInStream in(c.msg.data(), int(c.msg.size()));
    if (c.error) {
      try {
        enc.configure(in);
        ADD_FAILURE() << "accepted";
      } catch (const plat::ProtocolError& e) {
        EXPECT_STREQ(e.message(), c.error);
      }
    } else {
      EXPECT_TRUE(enc.configure(in));
    }
    // Holds after a refusal too: the value is consumed in full before it is judged, and the old
    // quality of 50 stays.
    EXPECT_EQ(in.pos(), c.consumed);
    EXPECT_EQ(enc.getQuality(), c.quality);
  }
}

// A new quality reaches the images: the quality byte, and the size.
TEST(JpegEncoder, ConfigureChangesTheImages) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 80, 60));
  fillSynthetic(fb);
  TestWriter writer(6);
  rfb::JpegEncoder enc(&writer, 21);
  // Both images cover the same rectangle, and generation 6 sends no tables, so the difference in
  // size comes from the image data.
  const rfb::Rect r(0, 0, 80, 60);
  const uint8_t low[] = {0, 1, 0, 0, 0, 10};
  const uint8_t high[] = {0, 1, 0, 0, 0, 95};
  rdr::MemInStream inLow(low, sizeof(low));
  ASSERT_TRUE(enc.configure(inLow));
  Bytes small = encode(enc, r, fb);
  rdr::MemInStream inHigh(high, sizeof(high));
  ASSERT_TRUE(enc.configure(inHigh));
  Bytes big = encode(enc, r, fb);
  EXPECT_EQ(small[0], 10);
  EXPECT_EQ(big[0], 95);
  EXPECT_LT(small.size() * 2, big.size());
}

// "JpegQuality" is the quality an encoder starts with.
TEST(JpegEncoder, StartsAtTheQualityParameter) {
  ASSERT_TRUE(rfb::jpegQualityParam().setValue(77, plat::kPriorityPreference));
  TestWriter writer(6);
  rfb::JpegEncoder enc(&writer, 21);
  // Unset before the first check, so that the parameter does not leak into later tests, which
  // expect 50. The 77 read afterwards also shows that the encoder took its value when it was
  // constructed.
  rfb::jpegQualityParam().unset(plat::kPriorityPreference, false);
  EXPECT_EQ(enc.getQuality(), 77);
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 16, 16));
  fillSynthetic(fb);
  Bytes body = encode(enc, rfb::Rect(0, 0, 16, 16), fb);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body[0], 77);
}

// The library writes straight into the connection's buffer; when that runs
// full inside a call the bytes go through the spill stream, and the result
// is the same byte for byte.
TEST(JpegEncoder, FullOutputBufferGivesTheSameBytes) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 200, 150));
  fillSynthetic(fb);
  // The first image carries the tables and the second does not, so each encoder has to send the
  // two in this order to match the reference.
  const rfb::Rect rects[] = {rfb::Rect(0, 0, 200, 150), rfb::Rect(13, 7, 190, 101)};
  TestWriter refWriter(3);
  rfb::JpegEncoder ref(&refWriter, 21);
  std::vector<Bytes> expected;
  for (const rfb::Rect& r : rects)
    expected.push_back(encode(ref, r, fb));
  // The small windows fill many times within an image; 100000 is more than the 90000 bytes the
  // larger rectangle takes as raw RGB.
  for (int window : {512, 600, 1000, 4096, 100000}) {
    SCOPED_TRACE(window);
    TestWriter writer(3);
    rfb::JpegEncoder enc(&writer, 21);
    for (size_t i = 0; i < std::size(rects); i++) {
      SmallWindowOutStream os(window);
      enc.writeRectData(rects[i], os, fb, fb);
      EXPECT_EQ(os.all(), expected[i]);
      EXPECT_EQ(os.length(), int(expected[i].size()));
    }
  }
}

// A stream failure inside a library call comes out as that exception, and
// the next image is whole again.
TEST(JpegEncoder, StreamFailureInsideTheLibraryPassesThrough) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 400, 300));
  fillSynthetic(fb);
  const rfb::Rect r(0, 0, 400, 300);
  TestWriter writer(6);
  rfb::JpegEncoder enc(&writer, 21);
  const int whole = int(encode(enc, r, fb).size());
  // Makes sure that even the largest limit is reached before the image ends. With 1600 bytes in
  // all, that limit is 1066, and the third full window brings the total to 1536 and fails.
  ASSERT_GT(whole, 3 * 512);
  for (int limit : {1, whole / 3, 2 * whole / 3}) {
    SCOPED_TRACE(limit);
    SmallWindowOutStream os(512, limit);
    try {
      enc.writeRectData(r, os, fb, fb);
      ADD_FAILURE() << "no failure";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "test stream full");
    }
    // The same encoder goes on after the failure, so anything left over from the broken image
    // would spoil this one. The decoder skips the quality byte and is given the default 50
    // instead.
    Bytes body = encode(enc, r, fb);
    PeerDecoder dec;
    Bytes rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(dec.decode(body.data() + 1, body.size() - 1, 50, rgb, w, h));
    EXPECT_LT(compare(rgb, r, fb).worst(), 5.0);
  }
}

// A library error becomes JpegException and leaves the encoder usable.
TEST(JpegEncoder, LibraryErrorRaisesJpegException) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 32, 32));
  fillSynthetic(fb);
  TestWriter writer(4);
  rfb::JpegEncoder enc(&writer, 21);
  // Zero width and zero height, both inside the buffer, so the bounds check lets them through and
  // the error comes from the library.
  const rfb::Rect empties[] = {rfb::Rect(5, 5, 5, 20), rfb::Rect(5, 5, 20, 5)};
  for (const rfb::Rect& r : empties) {
    rdr::MemOutStream os;
    try {
      enc.writeRectData(r, os, fb, fb);
      ADD_FAILURE() << "empty image accepted";
    } catch (const rfb::JpegException& e) {
      // A result of 0 from rfind with start 0 means that the message begins with the prefix.
      EXPECT_EQ(std::string(e.message()).rfind("JPEG error: ", 0), 0u) << e.message();
    }
  }
  Bytes body = encode(enc, rfb::Rect(0, 0, 32, 32), fb);
  Markers m = scanMarkers(body, 0);
  EXPECT_TRUE(m.soi && m.eoi && m.baseline);
}

// Rectangles reaching outside the framebuffer are refused before a byte
// (not even the quality byte) is written.
TEST(JpegEncoder, RectangleOutsideTheFramebufferIsRefused) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 64, 48));
  // The first three cross one edge each, the third by a single row. The fourth is only 5 pixels
  // wide and high, so its size alone would not give it away. In the last, width and height
  // overflow an int, so corners have to be compared before any size is computed.
  const rfb::Rect cases[] = {
      rfb::Rect(60, 0, 70, 10),
      rfb::Rect(-1, 0, 10, 10),
      rfb::Rect(0, 40, 10, 49),
      rfb::Rect(INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX),
      rfb::Rect(INT_MIN, INT_MIN, 10, 10),
  };
  // Generation 6, because there the quality byte precedes the image and would show as a length of
  // 1.
  TestWriter writer(6);
  rfb::JpegEncoder enc(&writer, 21);
  for (const rfb::Rect& r : cases) {
    SCOPED_TRACE(testing::Message() << r.tl.x << "," << r.tl.y << "-" << r.br.x << "," << r.br.y);
    rdr::MemOutStream os;
    EXPECT_THROW(enc.writeRectData(r, os, fb, fb), plat::Exception);
    EXPECT_EQ(os.length(), 0);
  }
}

TEST(JpegEncoder, AlignsToTheSixteenGridThroughTheOrigin) {
  struct Case {
    rfb::Rect in;
    plat::Point origin;
    rfb::Rect out;
  };
  // In the second case the rectangle lies at -2,0-15,4 relative to the origin 5,5. Rounding
  // outward to multiples of 16 gives -16,0-16,16, and adding the origin back gives -11,5-21,21.
  // The left edge has to round down below zero: rounding -2 towards zero would cut off two
  // columns.
  const Case cases[] = {
      {rfb::Rect(3, 5, 20, 9), plat::Point(0, 0), rfb::Rect(0, 0, 32, 16)},
      {rfb::Rect(3, 5, 20, 9), plat::Point(5, 5), rfb::Rect(-11, 5, 21, 21)},
      {rfb::Rect(16, 16, 32, 32), plat::Point(0, 0), rfb::Rect(16, 16, 32, 32)},
  };
  TestWriter writer(4);
  rfb::JpegEncoder enc(&writer, 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y);
    rfb::Region region(c.in);
    enc.alignRegion(region, c.origin);
    EXPECT_TRUE(region.equals(rfb::Region(c.out))) << region.print();
  }
}

// Through the default writeRect the header announces the encoder's number.
TEST(JpegEncoder, WriteRectAnnouncesEncoding21) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::argb32(), rfb::Rect(0, 0, 16, 16));
  fillSynthetic(fb);
  TestWriter writer(4);
  // Made by the factory and used through the base class, the way an encoder from the registry is.
  std::unique_ptr<rfb::Encoder> enc(rfb::JpegEncoder::create(&writer, 21));
  EXPECT_TRUE(enc->writeRect(rfb::Rect(0, 0, 16, 16), fb, fb));
  EXPECT_EQ(writer.encoding, 21);
  Markers m = scanMarkers(bytesOf(writer.out), 0);
  EXPECT_TRUE(m.soi && m.eoi);
}

}  // namespace
