/*
 * Sends frames through the threaded and the timer packetiser and checks the packets byte by byte
 * and as a picture. Each test sets up an encoder through the factory, hands a job to packetise()
 * and runs the event loop in waitFrame() until Collector counts the end of the frame. Where
 * packets are expected, their payloads go in order to a decoder, and its picture is compared with
 * pixels saved before the desktop or its colour map was altered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "VideoPayloadDecoder.h"
#include "io/FdSelectManager.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"
#include "rtp/ThreadedVideoPacketiser.h"
#include "rtp/TimerVideoPacketiser.h"

// The packetisers around the real "RFB" video encoder: the payloads of the
// packets decode back to the desktop.
namespace {

using Bytes = std::vector<uint8_t>;

// Owns a copy of the bytes, so a packet can be examined after the callback has returned.
struct Packet {
  Bytes bytes;  // header and payload
  rfb::Region region;
  // The full 32-bit count; the packet header carries just its low 16 bits.
  uint32_t extSeq;
  bool marker;
};

// An error counts as an end too, so a failed frame stops waitFrame() at once and the test can then
// look at errors.
class Collector : public rtp::VideoPacketiser::Callback {
 public:
  // One frame may arrive in several calls, with last set on the final one. A frame without packets
  // ends with last set and an empty vector.
  void packetsReady(std::vector<rtp::VideoPacket>& packets, uint32_t, bool last) override {
    for (const rtp::VideoPacket& p : packets)
      got.push_back({Bytes(p.data(), p.data() + p.length()), p.region, p.extSeq, p.marker});
    if (last) ends++;
  }
  void packetiseError(const std::string& text) override {
    errors.push_back(text);
    ends++;
  }
  std::vector<Packet> got;
  std::vector<std::string> errors;
  int ends = 0;
};

// Fixed answers for the encoder factory. The rectangle is that of the 150 x 90 desktop in the
// first test; the others send 64 x 32 desktops with the same owner. The preferred encoding -1
// leaves the choice to the enc list of the format.
class Owner : public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  std::vector<int> supportedEncodings() override { return {0, 16, 24}; }
  rfb::PixelFormat videoPixelFormat() override { return rfb::PixelFormat::native24(); }
  rfb::Rect videoRect() override { return rfb::Rect(0, 0, 150, 90); }
  int videoPreferredEncoding() override { return -1; }
};

enum class Kind { kThreaded, kTimer };

class VideoPacketiserRfbTest : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    rfb::registerEncoders();
    // Other tests swap entries of the process-wide registry.
    rfb::registerEncoder(rfb::kEncodingRaw, &rfb::RawEncoder::create, true);
    rfb::registerEncoder(rfb::kEncodingZRLE, &rfb::ZRLEEncoder::create, true);
    rfb::registerEncoder(rfb::kEncodingZRLE2, &rfb::ZRLE2Encoder::create, true);
    // The tests use the common interface and do not ask which kind they run on, so both must meet
    // the same expectations.
    if (GetParam() == Kind::kThreaded)
      packetiser = std::make_unique<rtp::ThreadedVideoPacketiser>(&rec);
    else
      packetiser = std::make_unique<rtp::TimerVideoPacketiser>(&rec);
  }

  // Call this after packetise(), once per frame. The target is one more than the ends seen so far,
  // so an end reported inside packetise() itself would be missed and the wait would run its full
  // 60 seconds. The counter is a plain int: callbacks have to come on the thread that runs the
  // loop.
  void waitFrame() {
    int target = rec.ends + 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rec.ends < target && std::chrono::steady_clock::now() < deadline)
      mgr.processEvents(50);
    // Equality also catches a frame that ends twice in one pass of the loop. A failed ASSERT
    // leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(rec.ends, target) << "the frame never ended";
  }

  // The order counts: members are destroyed in reverse, so the packetiser goes first, while the
  // collector it reports to, the factory, the owner and the loop still exist.
  io::FdSelectManager mgr{true};
  Collector rec;
  Owner owner;
  rfb::VideoEncoderFactoryRfb factory{&owner};
  std::unique_ptr<rtp::VideoPacketiser> packetiser;
};

// Becomes the end of the test name, as in EmptyFrameEnds/Timer; gtest accepts only letters, digits
// and underscores here.
std::string kindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kThreaded ? "Threaded" : "Timer";
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoPacketiserRfbTest,
                         testing::Values(Kind::kThreaded, Kind::kTimer), kindName);

// For each encoding and payload size, in the desktop's format and in a
// viewer's 16-bit one: consecutive packets with the format's payload type,
// the marker on the last, and payloads that paint the desktop's pixels of
// the aligned changed region, whatever the desktop does meanwhile.
TEST_P(VideoPacketiserRfbTest, PacketsDecodeBackToTheDesktop) {
  struct Case {
    const char* enc;
    int maxPayload;
    bool viewer565;
  };
  const Case cases[] = {
      {"0", 1188, false}, {"16", 1188, false}, {"24", 300, false},
      {"16", 400, true},  {"0", 1488, true},
  };
  const int w = 150, h = 90;
  const rfb::PixelFormat& native = rfb::PixelFormat::native24();
  // Not reset between cases: the packetiser is reused, and setting up another encoder must not
  // restart its sequence numbers.
  uint32_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enc " << c.enc << ", payload " << c.maxPayload
                                    << (c.viewer565 ? ", rgb565" : ""));
    rec.got.clear();
    rtp::MediaFormat format{101, 100000, "RFB", std::nullopt, std::string("enc=") + c.enc};
    ASSERT_NE(packetiser->setupEncoder(format, factory), nullptr);

    auto desktop = enctest::syntheticBuffer(native, w, h, 23);
    // What the viewer should see, taken before the desktop changes.
    rfb::TransPixelBuffer view;
    view.setPF(c.viewer565 ? rfb::PixelFormat::rgb565() : native);
    view.setUnderlying(desktop.get());
    const rfb::PixelFormat& viewPF = view.getPF();
    std::vector<uint8_t> want = enctest::pixelsOf(view, desktop->getRect());

    rfb::Region changed(rfb::Rect(5, 3, 120, 30));
    changed.assignUnion(rfb::Region(rfb::Rect(40, 61, 150, 90)));
    // Changes the region in place, before it is copied into the job, so the coverage, picture and
    // statistics checks below all use the aligned region.
    packetiser->alignRegion(changed, desktop->getRect());
    rtp::VideoFrameJob job;
    job.frame.pb = &view;
    job.frame.nativePb = desktop.get();
    job.frame.changed = changed;
    job.frame.maxPayloadLen = c.maxPayload;
    job.captureTime = 12345678;
    packetiser->packetise(job, 0xABCD);
    // Overwritten before the frame has ended: packetise() must have taken what it needs by the
    // time it returns, or 0x5A bytes would show up in the row comparison.
    memset(desktop->getData(), 0x5A, size_t(desktop->sizeBytes()));
    ASSERT_NO_FATAL_FAILURE(waitFrame());
    ASSERT_TRUE(rec.errors.empty()) << rec.errors[0];
    ASSERT_FALSE(rec.got.empty());

    rfbtest::VideoPayloadDecoder dec;
    rfb::Region covered;
    for (size_t i = 0; i < rec.got.size(); i++) {
      const Packet& p = rec.got[i];
      // A 12-byte RTP header and at least one byte of payload; this also guards the fixed indexes
      // below.
      ASSERT_GE(p.bytes.size(), 13u);
      EXPECT_LE(int(p.bytes.size()), 12 + c.maxPayload);
      EXPECT_EQ(p.bytes[0], 0x80);
      // The marker is the top bit over the payload type: 101 is 0x65, and 0xE5 on the last packet.
      EXPECT_EQ(p.bytes[1], (p.marker ? 0x80 : 0) | 101);
      EXPECT_EQ(p.marker, i + 1 == rec.got.size());
      EXPECT_EQ(p.extSeq, next++);
      EXPECT_EQ(p.bytes[2] << 8 | p.bytes[3], int(p.extSeq & 0xFFFF));
      // Bytes 8 to 11 hold the SSRC, the second argument of packetise(), high byte first.
      EXPECT_EQ(memcmp(&p.bytes[8], "\x00\x00\xAB\xCD", 4), 0);
      covered.assignUnion(p.region);
      ASSERT_NO_THROW(dec.payload(Bytes(p.bytes.begin() + 12, p.bytes.end())));
    }
    // This is what the packets claim to cover; the painted region further down is what the decoder
    // really drew. Both must match.
    EXPECT_TRUE(covered.equals(changed));
    EXPECT_EQ(dec.width, w);
    EXPECT_EQ(dec.height, h);
    EXPECT_TRUE(dec.pf == viewPF);
    rfb::Region painted;
    std::vector<uint8_t> img = dec.paint(&painted);
    EXPECT_TRUE(painted.equals(changed));
    const int bpp = viewPF.bpp / 8;
    // Only the changed rectangles are compared. Both images are w pixels wide without padding:
    // with 2 bytes per pixel, x 40 in row 61 starts at (61 * 150 + 40) * 2 = 18380.
    for (const rfb::RgnRect& b : changed)
      for (int y = b.y1; y < b.y2; y++)
        ASSERT_EQ(memcmp(&img[(size_t(y) * w + b.x1) * bpp], &want[(size_t(y) * w + b.x1) * bpp],
                         size_t(b.x2 - b.x1) * bpp),
                  0)
            << "row " << y;

    uint64_t pixels = 0, raw = 0, encoded = 0;
    // The numbers must be those of this frame alone, although earlier cases ran on the same
    // packetiser.
    packetiser->getStats(pixels, raw, encoded);
    int64_t area = 0;
    for (const rfb::RgnRect& b : changed)
      area += int64_t(b.x2 - b.x1) * (b.y2 - b.y1);
    EXPECT_EQ(pixels, uint64_t(area));
    // Raw size counts in the viewer's pixel format, so the rgb565 cases have 2 bytes per pixel.
    EXPECT_EQ(raw, uint64_t(area * bpp));
    uint64_t payloadBytes = 0;
    for (const Packet& p : rec.got)
      payloadBytes += p.bytes.size() - 12;
    EXPECT_EQ(encoded, payloadBytes);
  }
}

// A colour-map desktop is sent with the colours its map had when the frame
// was taken, for each frame anew, whatever the map does meanwhile.
TEST_P(VideoPacketiserRfbTest, ColourMapDesktopKeepsTheColoursOfItsFrame) {
  rtp::MediaFormat format{101, 100000, "RFB", std::nullopt, std::string("enc=16")};
  packetiser->setupEncoder(format, factory);
  const int w = 64, h = 32;
  rfb::ManagedColourMap map(256);
  rfb::ManagedPixelBuffer desktop(rfb::PixelFormat::pal8(), rfb::Rect(0, 0, w, h), &map);
  // 7 is odd, so any 256 pixels in a row use all 256 map entries, and one wrong colour is bound to
  // show.
  for (int i = 0; i < w * h; i++)
    desktop.getData()[i] = uint8_t(i * 7);
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    rec.got.clear();
    // The pixel bytes stay the same and just the map differs: entry 0 is (0, 255, 0) in the first
    // frame and (255, 0, 0) in the second. Colours kept from the first frame would fail the
    // second.
    for (int i = 0; i < 256; i++)
      map.set(i, frame == 0 ? rfb::Rgb(i, 255 - i, i / 2) : rfb::Rgb(255 - i, i / 3, i));
    rfb::TransPixelBuffer view;
    view.setPF(rfb::PixelFormat::native24());
    view.setUnderlying(&desktop);
    std::vector<uint8_t> want = enctest::pixelsOf(view, desktop.getRect());
    rtp::VideoFrameJob job;
    job.frame.pb = &view;
    job.frame.nativePb = &desktop;
    job.frame.changed = rfb::Region(desktop.getRect());
    packetiser->packetise(job, 1);
    // Blackened while the frame may still be in progress, so the colours must be fixed when
    // packetise() returns.
    for (int i = 0; i < 256; i++)
      map.set(i, rfb::Rgb(0, 0, 0));
    ASSERT_NO_FATAL_FAILURE(waitFrame());
    ASSERT_TRUE(rec.errors.empty());
    // The encoder setup is kept but the decoder is new, so the second frame must decode without
    // anything from the first.
    rfbtest::VideoPayloadDecoder dec;
    for (const Packet& p : rec.got)
      ASSERT_NO_THROW(dec.payload(Bytes(p.bytes.begin() + 12, p.bytes.end())));
    rfb::Region painted;
    EXPECT_EQ(dec.paint(&painted), want);
    EXPECT_TRUE(painted.equals(rfb::Region(desktop.getRect())));
  }
}

// A frame with nothing in it sends nothing and still ends.
TEST_P(VideoPacketiserRfbTest, EmptyFrameEnds) {
  rtp::MediaFormat format{101, 100000, "RFB", std::nullopt, std::string("enc=16")};
  packetiser->setupEncoder(format, factory);
  auto desktop = enctest::syntheticBuffer(rfb::PixelFormat::native24(), 64, 32, 3);
  // The second round shows that an empty frame does not block the next one.
  for (int i = 0; i < 2; i++) {
    rtp::VideoFrameJob job;
    // The changed region is left as constructed, which makes the frame empty although it has a
    // buffer.
    job.frame.pb = job.frame.nativePb = desktop.get();
    packetiser->packetise(job, 1);
    ASSERT_NO_FATAL_FAILURE(waitFrame());
  }
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_TRUE(rec.got.empty());
}

}  // namespace
