#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "EncoderTestSupport.h"
#include "RtpTestPeerConnection.h"
#include "RtpTestVideoSource.h"
#include "VideoPayloadDecoder.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/JrleEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/VideoSender.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Payload {
  bool endOfFrame;
  Bytes data;
  rfb::Region covered;
  bool hasCopy;
};

class Recorder : public rtp::VideoEncoderCallback {
 public:
  void payloadReady(bool endOfFrame, void*, int length, const uint8_t* data,
                    const rfb::Region& covered, bool hasCopy) override {
    payloads.push_back({endOfFrame, Bytes(data, data + length), covered, hasCopy});
  }
  std::vector<Payload> payloads;
};

using Decoder = rfbtest::VideoPayloadDecoder;
using Rec = rfbtest::VideoPayloadDecoder::Record;

// The negotiated format of a viewer listing these encodings.
rtp::MediaFormat rfbFormat(const char* enc) {
  return {96, 100000, "RFB", std::nullopt, std::string("enc=") + enc};
}

class VideoEncoderRfbTest : public testing::Test {
 protected:
  void SetUp() override {
    rfb::registerEncoders();
    // Other tests swap entries of the process-wide registry: put the real
    // encoders back.
    const std::pair<int, rfb::EncoderFactory> real[] = {
        {rfb::kEncodingRaw, &rfb::RawEncoder::create},
        {rfb::kEncodingHextile, &rfb::HextileEncoder::create},
        {rfb::kEncodingZRLE, &rfb::ZRLEEncoder::create},
        {rfb::kEncodingZRLE2, &rfb::ZRLE2Encoder::create},
        {rfb::kEncodingTRLE, &rfb::TRLEEncoder::create},
        {rfb::kEncodingJPEG, &rfb::JpegEncoder::create},
        {rfb::kEncodingJRLE, &rfb::JrleEncoder::create}};
    for (const auto& [number, factory] : real)
      rfb::registerEncoder(number, factory, true);
  }

  static void fillRandom(rfb::ManagedPixelBuffer& pb, unsigned seed) {
    std::mt19937 rng(seed);
    int stride;
    uint8_t* p = pb.getPixelsRW(pb.getRect(), &stride);
    int bytes = int(pb.sizeBytes());
    for (int i = 0; i < bytes; i++)
      p[i] = uint8_t(rng());
  }

  static void runFrame(rfb::VideoEncoderRfb& enc, const rtp::VideoFrame& f) {
    enc.startFrame(f);
    int pixels = 0;
    for (int calls = 0; calls < 100000; calls++) {
      if (enc.encode(&pixels)) return;
    }
    FAIL() << "encode never finished";
  }
};

// Raw tiles decode back to the source pixels for every payload size the
// sender may use, and every payload keeps to its size and the format.
TEST_F(VideoEncoderRfbTest, RawFramesDecodeBackAtEveryPayloadSize) {
  const int sizes[] = {rfb::VideoEncoderRfb::minPayloadLen, 40, 300, 1200, 4095, 4096, 65535};
  const rfb::Rect frame(0, 0, 97, 61);
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), frame);
  fillRandom(pb, 7);
  rfb::Region changed(rfb::Rect(3, 2, 90, 40));
  changed.assignUnion(rfb::Region(rfb::Rect(50, 45, 97, 61)));
  for (int max : sizes) {
    SCOPED_TRACE(testing::Message() << "maxPayloadLen " << max);
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat("0"), -1);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = changed;
    f.maxPayloadLen = max;
    runFrame(enc, f);
    ASSERT_FALSE(rec.payloads.empty());

    Decoder dec;
    rfb::Region covered;
    for (size_t i = 0; i < rec.payloads.size(); i++) {
      const Payload& p = rec.payloads[i];
      EXPECT_LE(int(p.data.size()), max);
      EXPECT_EQ(p.endOfFrame, i + 1 == rec.payloads.size());
      EXPECT_EQ(bool(p.data[0] & 0x80), i == 0);
      covered.assignUnion(p.covered);
      ASSERT_NO_THROW(dec.payload(p.data));
    }
    EXPECT_EQ(dec.pendingFragments, 0);
    EXPECT_EQ(dec.width, 97);
    EXPECT_EQ(dec.height, 61);
    EXPECT_TRUE(covered.equals(changed));

    // Paint the decoded raw tiles and compare with the source.
    rfb::ManagedPixelBuffer out(rfb::PixelFormat::native24(), frame);
    int stride;
    uint8_t* o = out.getPixelsRW(frame, &stride);
    memset(o, 0, size_t(out.sizeBytes()));
    rfb::Region painted;
    for (const Rec& r : dec.recs) {
      ASSERT_EQ(r.encoding, 0);
      ASSERT_EQ(int(r.body.size()), r.rect.width() * r.rect.height() * 4);
      for (int y = 0; y < r.rect.height(); y++)
        memcpy(o + ((r.rect.tl.y + y) * stride + r.rect.tl.x) * 4,
               r.body.data() + y * r.rect.width() * 4, size_t(r.rect.width()) * 4);
      painted.assignUnion(rfb::Region(r.rect));
    }
    EXPECT_TRUE(painted.equals(changed));
    int srcStride;
    const uint8_t* s = pb.getPixelsR(frame, &srcStride);
    for (const rfb::RgnRect& b : changed)
      for (int y = b.y1; y < b.y2; y++)
        ASSERT_EQ(memcmp(o + (y * stride + b.x1) * 4, s + (y * srcStride + b.x1) * 4,
                         size_t(b.x2 - b.x1) * 4),
                  0)
            << "row " << y;
  }
}

// Records longer than the 12-bit length field are split even when the
// payload could hold them, so no length wraps into the flag bits.
TEST_F(VideoEncoderRfbTest, LongRecordsAreSplitToFitTheLengthField) {
  struct Case {
    int maxPayloadLen;
    int bodyLen;
  } cases[] = {{65535, 10000}, {4096, 4095}, {4096, 4096}, {1200, 2000}, {29, 100}};
  rfb::PixelFormat pf = rfb::PixelFormat::native24();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxPayloadLen << "/" << c.bodyLen);
    Recorder rec;
    std::array<uint8_t, 26> state{};
    rfb::Rect frame(0, 0, 64, 64);
    rfb::VideoEncoderRfb::PayloadWriter w(&rec, c.maxPayloadLen, frame, pf, rfb::Region(),
                                          rfb::Region(frame), state, nullptr, 0);
    rdr::OutStream* os = w.startRect(rfb::Rect(1, 2, 3, 4), 0, true);
    Bytes body(size_t(c.bodyLen));
    for (size_t i = 0; i < body.size(); i++)
      body[i] = uint8_t(i * 7);
    os->writeBytes(body.data(), int(body.size()));
    w.endRect(false);
    w.flush(true);

    Decoder dec;
    for (const Payload& p : rec.payloads) {
      EXPECT_LE(int(p.data.size()), c.maxPayloadLen);
      ASSERT_NO_THROW(dec.payload(p.data));
    }
    EXPECT_LE(dec.maxRecordLen, rfb::VideoEncoderRfb::maxRecordLen);
    ASSERT_EQ(dec.recs.size(), 1u);
    EXPECT_EQ(dec.recs[0].rect, rfb::Rect(1, 2, 3, 4));
    EXPECT_EQ(dec.recs[0].body, body);
    // The header and the body together need more than one record.
    bool mustSplit =
        c.bodyLen + 5 > rfb::VideoEncoderRfb::maxRecordLen || c.bodyLen + 5 + 28 > c.maxPayloadLen;
    EXPECT_EQ(dec.recs[0].fragments > 1, mustSplit);
  }
}

// A 2000-byte tile in 1200-byte payloads: first/last flags 1/0 then 0/1.
TEST_F(VideoEncoderRfbTest, FragmentFlagsFollowTheRecord) {
  Recorder rec;
  std::array<uint8_t, 26> state{};
  rfb::Rect frame(0, 0, 64, 64);
  rfb::VideoEncoderRfb::PayloadWriter w(&rec, 1200, frame, rfb::PixelFormat::native24(),
                                        rfb::Region(), rfb::Region(frame), state, nullptr, 0);
  rdr::OutStream* os = w.startRect(rfb::Rect(0, 0, 16, 16), 16, true);
  Bytes body(2000, 0x55);
  os->writeBytes(body.data(), 2000);
  w.endRect(false);
  w.flush(true);
  ASSERT_EQ(rec.payloads.size(), 2u);
  auto flags = [](const Bytes& p, size_t off) { return p[off] & 3; };
  EXPECT_EQ(flags(rec.payloads[0].data, 26), 2);
  EXPECT_EQ(flags(rec.payloads[1].data, 2), 1);
  EXPECT_FALSE(rec.payloads[0].endOfFrame);
  EXPECT_TRUE(rec.payloads[1].endOfFrame);
}

TEST_F(VideoEncoderRfbTest, RefusesPayloadTooSmallForHeaderAndOneByte) {
  Recorder rec;
  rfb::VideoEncoderRfb enc(&rec, rfbFormat("0"), -1);
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 16, 16));
  // A frame half sent before the refusal must not be continued.
  rtp::VideoFrame good;
  good.pb = good.nativePb = &pb;
  good.changed = rfb::Region(pb.getRect());
  enc.startFrame(good);
  const int sizes[] = {-1, 0, 4, 26, rfb::VideoEncoderRfb::minPayloadLen - 1};
  for (int max : sizes) {
    SCOPED_TRACE(max);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = rfb::Region(pb.getRect());
    f.maxPayloadLen = max;
    EXPECT_THROW(enc.startFrame(f), plat::Exception);
    int pixels = -1;
    EXPECT_TRUE(enc.encode(&pixels));
    EXPECT_EQ(pixels, 0);
  }
  EXPECT_TRUE(rec.payloads.empty());
}

// ZRLE2 tiles of noise at fast frame rates exceed 4095 bytes; they arrive
// as records that fit the length field and reassemble completely.
TEST_F(VideoEncoderRfbTest, LargeEncodedTilesKeepRecordLengthsInRange) {
  ASSERT_TRUE(rfb::isEncodingRegistered(24));
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 96, 96));
  fillRandom(pb, 3);
  for (int max : {1200, 4095, 4096, 65535}) {
    SCOPED_TRACE(max);
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat("24"), -1);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = rfb::Region(pb.getRect());
    f.maxPayloadLen = max;
    f.interval = 0.02;
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads) {
      EXPECT_LE(int(p.data.size()), max);
      ASSERT_NO_THROW(dec.payload(p.data));
    }
    EXPECT_LE(dec.maxRecordLen, rfb::VideoEncoderRfb::maxRecordLen);
    rfb::Region painted;
    size_t largest = 0;
    for (const Rec& r : dec.recs) {
      EXPECT_EQ(r.encoding, 24);
      painted.assignUnion(rfb::Region(r.rect));
      largest = std::max(largest, r.body.size());
    }
    EXPECT_TRUE(painted.equals(f.changed));
    EXPECT_GT(largest, 4095u);
  }
}

TEST_F(VideoEncoderRfbTest, FormatIdChangesOnlyWithFrameHeader) {
  Recorder rec;
  rfb::VideoEncoderRfb enc(&rec, rfbFormat("0"), -1);
  rfb::ManagedPixelBuffer a(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 32, 16));
  rfb::ManagedPixelBuffer b(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 48, 16));
  Decoder dec;
  for (rfb::ManagedPixelBuffer* pb : {&a, &a, &b, &b}) {
    rtp::VideoFrame f;
    f.pb = f.nativePb = pb;
    f.changed = rfb::Region(rfb::Rect(0, 0, 16, 16));
    runFrame(enc, f);
  }
  for (const Payload& p : rec.payloads)
    ASSERT_NO_THROW(dec.payload(p.data));
  ASSERT_EQ(dec.firstIds.size(), 4u);
  EXPECT_EQ(dec.firstIds[0], dec.firstIds[1]);
  EXPECT_EQ(dec.firstIds[2], (dec.firstIds[1] + 1) & 0x7fff);
  EXPECT_EQ(dec.firstIds[3], dec.firstIds[2]);
}

TEST_F(VideoEncoderRfbTest, EmptyFrameSendsNothing) {
  Recorder rec;
  rfb::VideoEncoderRfb enc(&rec, rfbFormat("0,1"), -1);
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 32, 16));
  rtp::VideoFrame f;
  f.pb = f.nativePb = &pb;
  runFrame(enc, f);
  EXPECT_TRUE(rec.payloads.empty());
}

// CopyRects come first, in an order that does not overwrite their sources,
// with delta-coded offsets; without CopyRect the area is sent as tiles.
TEST_F(VideoEncoderRfbTest, CopiedAreaTravelsAsCopyRectsOrTiles) {
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 64));
  rfb::Region copied(rfb::Rect(0, 0, 16, 8));
  copied.assignUnion(rfb::Region(rfb::Rect(0, 20, 16, 28)));
  for (bool copyOK : {true, false}) {
    SCOPED_TRACE(copyOK);
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat(copyOK ? "0,1" : "0"), -1);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.copied = copied;
    f.copyDelta = plat::Point(3, 5);
    f.changed = rfb::Region(rfb::Rect(32, 32, 48, 48));
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads)
      ASSERT_NO_THROW(dec.payload(p.data));
    ASSERT_FALSE(rec.payloads.empty());
    EXPECT_EQ(rec.payloads[0].hasCopy, copyOK);
    if (copyOK) {
      ASSERT_EQ(dec.recs.size(), 3u);
      // dy > 0: bottom band first.
      EXPECT_EQ(dec.recs[0].rect, rfb::Rect(0, 20, 16, 28));
      EXPECT_EQ(dec.recs[1].rect, rfb::Rect(0, 0, 16, 8));
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(dec.recs[i].encoding, 1);
        EXPECT_EQ(dec.recs[i].body, (Bytes{3, 5}));
      }
      EXPECT_EQ(dec.recs[2].encoding, 0);
    } else {
      for (const Rec& r : dec.recs)
        EXPECT_EQ(r.encoding, 0);
      rfb::Region painted;
      for (const Rec& r : dec.recs)
        painted.assignUnion(rfb::Region(r.rect));
      EXPECT_TRUE(painted.equals(copied.unite(f.changed)));
    }
  }
}

const rfb::PixelFormat kBgr233;  // 8 bpp true colour

// Frames decode back to the source pixels for each encoding and payload
// size: records reassemble, and each payload decodes with the decoder
// state restarted at its first tile.
TEST_F(VideoEncoderRfbTest, FramesDecodeBackToTheSourcePixels) {
  const int encodings[] = {0, 16, 24};
  const int sizes[] = {rfb::VideoEncoderRfb::minPayloadLen, 300, 1200, 4096};
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  const int w = 150, h = 90;
  auto pb = enctest::syntheticBuffer(pf, w, h, 11);
  rfb::Region changed(rfb::Rect(0, 0, 150, 40));
  changed.assignUnion(rfb::Region(rfb::Rect(17, 52, 141, 90)));
  for (int enc : encodings) {
    for (int max : sizes) {
      SCOPED_TRACE(testing::Message() << "encoding " << enc << ", maxPayloadLen " << max);
      Recorder rec;
      rfb::VideoEncoderRfb encoder(&rec, rfbFormat(std::to_string(enc).c_str()), -1);
      ASSERT_EQ(encoder.getEncoding(), enc);
      rtp::VideoFrame f;
      f.pb = f.nativePb = pb.get();
      f.changed = changed;
      f.maxPayloadLen = max;
      runFrame(encoder, f);
      Decoder dec;
      for (const Payload& p : rec.payloads) {
        EXPECT_LE(int(p.data.size()), max);
        ASSERT_NO_THROW(dec.payload(p.data));
      }
      rfb::Region painted;
      std::vector<uint8_t> img = Decoder::paint(dec.recs, pf, w, h, &painted);
      EXPECT_TRUE(painted.equals(changed));
      for (const rfb::RgnRect& b : changed) {
        rfb::Rect r(b);
        std::vector<uint8_t> want = enctest::pixelsOf(*pb, r);
        for (int y = 0; y < r.height(); y++)
          ASSERT_EQ(memcmp(&img[(size_t(r.tl.y + y) * w + r.tl.x) * 4],
                           &want[size_t(y) * r.width() * 4], size_t(r.width()) * 4),
                    0)
              << "row " << r.tl.y + y;
      }
    }
  }
}

// The tile side follows the encoding, the frame interval (fast at 40 ms or
// less) and 8-bit pixels; on a 256-pixel-wide box the walk's first tile
// shows it (widths in multiples of 16, at most side x side pixels).
TEST_F(VideoEncoderRfbTest, TileSideFollowsEncodingIntervalAndDepth) {
  struct Case {
    const char* name;
    int encoding;
    double interval;
    const rfb::PixelFormat* pf;
    int tileW, tileH;
  } cases[] = {
      {"Raw slow", 0, -1, &rfb::PixelFormat::native24(), 16, 16},    // side 16
      {"Raw fast", 0, 0.02, &rfb::PixelFormat::native24(), 16, 16},  // 16
      {"Raw 8 bpp", 0, -1, &kBgr233, 64, 16},                        // 32
      {"Hextile fast", 5, 0.01, &rfb::PixelFormat::native24(), 16, 16},
      {"ZRLE slow", 16, -1, &rfb::PixelFormat::native24(), 32, 16},  // 24
      {"ZRLE 41 ms", 16, 0.041, &rfb::PixelFormat::native24(), 32, 16},
      {"ZRLE 40 ms", 16, 0.04, &rfb::PixelFormat::native24(), 64, 16},   // 32
      {"ZRLE 8 bpp", 16, -1, &kBgr233, 96, 16},                          // 40
      {"ZRLE2 slow", 24, -1, &rfb::PixelFormat::native24(), 64, 16},     // 32
      {"ZRLE2 fast", 24, 0.02, &rfb::PixelFormat::native24(), 144, 16},  // 48
      {"JPEG slow", 21, -1, &rfb::PixelFormat::native24(), 256, 16},     // 64
      {"JRLE fast", 22, 0.02, &rfb::PixelFormat::native24(), 256, 64},   // 128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer pb(*c.pf, rfb::Rect(0, 0, 256, 256));
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat(std::to_string(c.encoding).c_str()), -1);
    ASSERT_EQ(enc.getEncoding(), c.encoding);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = rfb::Region(pb.getRect());
    f.interval = c.interval;
    f.maxPayloadLen = 65535;
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads)
      ASSERT_NO_THROW(dec.payload(p.data));
    ASSERT_FALSE(dec.recs.empty());
    EXPECT_EQ(dec.recs[0].rect, rfb::Rect(0, 0, c.tileW, c.tileH));
  }
}

// Each encode call writes at most _RtpRectsPerEncodeCall tiles and reports
// their pixels.
TEST_F(VideoEncoderRfbTest, TilesPerEncodeCallFollowTheParameter) {
  struct Case {
    const char* value;
    bool accepted;
    int calls;  // for 16 tiles of 16 x 16
  } cases[] = {{"1", true, 16},         {"7", true, 3},  {"16", true, 1},
               {"2147483647", true, 1}, {"0", false, 3}, {"-3", false, 3}};
  plat::Configuration* cfg = plat::Configuration::global();
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 64));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(cfg->setParam("_RtpRectsPerEncodeCall", "7", plat::kPriorityPolicy));
    EXPECT_EQ(cfg->setParam("_RtpRectsPerEncodeCall", c.value, plat::kPriorityPolicy), c.accepted);
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat("0"), -1);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = rfb::Region(pb.getRect());
    enc.startFrame(f);
    int calls = 0, total = 0;
    for (bool done = false; !done && calls < 100; calls++) {
      int pixels = -1;
      done = enc.encode(&pixels);
      EXPECT_EQ(pixels % 256, 0);
      total += pixels;
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(total, 64 * 64);
  }
  cfg->setParam("_RtpRectsPerEncodeCall", "7", plat::kPriorityPolicy);
}

// The format id moves on when the frame header changes, wrapping from
// 32767 to 0, and stays when it does not.
TEST_F(VideoEncoderRfbTest, FormatIdWrapsAfter32767) {
  const rfb::Rect frame(0, 0, 40, 30);
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  rdr::MemOutStream header;
  header.writeU32(40);
  header.writeU32(30);
  pf.write(header);
  struct Case {
    const char* name;
    uint16_t lastId;
    bool sameHeader;
    uint16_t firstBytes;
  } cases[] = {{"changed at 32767", 0x7fff, false, 0x8000},
               {"changed at 5", 5, false, 0x8006},
               {"same at 32767", 0x7fff, true, 0xffff},
               {"same at 0", 0, true, 0x8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 26> state{};
    state[0] = uint8_t(c.lastId >> 8);
    state[1] = uint8_t(c.lastId);
    if (c.sameHeader) memcpy(state.data() + 2, header.data(), 24);
    Recorder rec;
    rfb::VideoEncoderRfb::PayloadWriter w(&rec, 1200, frame, pf, rfb::Region(), rfb::Region(frame),
                                          state, nullptr, 0);
    w.startRect(rfb::Rect(0, 0, 1, 1), 0, true)->writeU32(0);
    w.endRect(false);
    w.flush(true);
    ASSERT_EQ(rec.payloads.size(), 1u);
    const Bytes& p = rec.payloads[0].data;
    EXPECT_EQ((p[0] << 8) | p[1], c.firstBytes);
    EXPECT_EQ(memcmp(p.data() + 2, header.data(), 24), 0);
    EXPECT_EQ(memcmp(state.data(), p.data(), 26), 0);  // kept for the next frame
  }
}

// A record over several payloads: first/last flags 1/0, 0/0 ..., 0/1.
TEST_F(VideoEncoderRfbTest, FragmentsBetweenFirstAndLastCarryNoFlags) {
  struct Case {
    int bodyLen;
    std::vector<int> flags;
  } cases[] = {{2000, {2, 1}}, {3000, {2, 0, 1}}, {4500, {2, 0, 0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bodyLen);
    Recorder rec;
    std::array<uint8_t, 26> state{};
    rfb::Rect frame(0, 0, 64, 64);
    rfb::VideoEncoderRfb::PayloadWriter w(&rec, 1200, frame, rfb::PixelFormat::native24(),
                                          rfb::Region(), rfb::Region(frame), state, nullptr, 0);
    Bytes body(size_t(c.bodyLen), 0x55);
    w.startRect(rfb::Rect(0, 0, 16, 16), 16, true)->writeBytes(body.data(), c.bodyLen);
    w.endRect(false);
    w.flush(true);
    std::vector<int> flags;
    for (size_t i = 0; i < rec.payloads.size(); i++)
      flags.push_back(rec.payloads[i].data[i == 0 ? 26 : 2] & 3);
    EXPECT_EQ(flags, c.flags);
  }
}

// Colour-map entries go first, in a record over the frame's rectangle, only
// for colour-mapped frames with a non-empty range; a frame of nothing but a
// map change still ends.
TEST_F(VideoEncoderRfbTest, ColourMapRecordForMappedFrames) {
  rfb::ManagedColourMap map(256);
  for (int i = 0; i < 256; i++)
    map.set(i, rfb::Rgb(i, 255 - i, (i * 3) & 255));
  struct Case {
    const char* name;
    const rfb::PixelFormat* pf;
    int mapFirst, mapEnd;
    bool withTiles;
    Bytes mapBody;  // empty: no map record
  } cases[] = {
      {"three entries",
       &rfb::PixelFormat::pal8(),
       2,
       5,
       true,
       {0, 2, 2, 253, 6, 3, 252, 9, 4, 251, 12}},
      {"only the map", &rfb::PixelFormat::pal8(), 255, 256, false, {0, 255, 255, 0, 253}},
      {"beyond the map",
       &rfb::PixelFormat::pal8(),
       255,
       257,
       false,
       {0, 255, 255, 0, 253, 0, 0, 0}},
      {"empty range", &rfb::PixelFormat::pal8(), 4, 4, true, {}},
      {"true colour", &kBgr233, 2, 5, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer pb(*c.pf, rfb::Rect(8, 4, 40, 20), c.pf->trueColour ? nullptr : &map);
    Recorder rec;
    rfb::VideoEncoderRfb enc(&rec, rfbFormat("0"), -1);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.mapFirst = c.mapFirst;
    f.mapEnd = c.mapEnd;
    if (c.withTiles) f.changed = rfb::Region(pb.getRect());
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads)
      ASSERT_NO_THROW(dec.payload(p.data));
    if (c.mapBody.empty()) {
      for (const Rec& r : dec.recs)
        EXPECT_NE(r.encoding, -315);
      continue;
    }
    ASSERT_FALSE(dec.recs.empty());
    EXPECT_EQ(dec.recs[0].encoding, -315);
    EXPECT_EQ(dec.recs[0].rect, rfb::Rect(0, 0, 32, 16));
    EXPECT_EQ(dec.recs[0].body, c.mapBody);
    EXPECT_EQ(dec.recs.size(), c.withTiles ? 2u : 1u);  // one 32 x 16 tile at 8 bpp
    ASSERT_FALSE(rec.payloads.empty());
    EXPECT_TRUE(rec.payloads.back().endOfFrame);
  }
}

const rfb::PixelFormat kSwapped32(32, 24, true, true, 255, 255, 255, 16, 8, 0);

// The Raw encoder writing its tiles itself, row by row: a registry entry
// that is not the plain Raw encoder keeps the encoder's own writing.
class RowByRowRaw : public rfb::RawEncoder {
 public:
  using RawEncoder::RawEncoder;
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* writer, int encoding) {
    return std::make_unique<RowByRowRaw>(writer, encoding);
  }
};

// Raw tiles copied straight into the payload give the same payloads, byte
// for byte, as the Raw encoder writing them row by row: at odd widths and
// offsets, rows split across payloads, tiles behind a colour map or
// CopyRects, through a translating buffer, and up to the frame's last
// payload.
TEST_F(VideoEncoderRfbTest, RawTilesMatchTheRawEncoderRowByRow) {
  rfb::ManagedColourMap map(256);
  for (int i = 0; i < 256; i++)
    map.set(i, rfb::Rgb(i, 255 - i, (i * 5) & 255));
  using R = rfb::Rect;
  const rfb::PixelFormat* const n24 = &rfb::PixelFormat::native24();
  const rfb::PixelFormat* const r565 = &rfb::PixelFormat::rgb565();
  const rfb::PixelFormat* const no = nullptr;
  struct Case {
    const char* name;
    const rfb::PixelFormat* pf;
    rfb::Rect frame;
    std::vector<rfb::Rect> changed;        // empty: the whole frame
    const rfb::PixelFormat* translatedTo;  // null: sent as it is
    bool copy;
  } cases[] = {
      {"32 bpp odd areas", n24, R(0, 0, 97, 61), {R(3, 2, 90, 40), R(50, 45, 97, 61)}, no, false},
      {"32 bpp one pixel", n24, R(0, 0, 1, 1), {}, no, false},
      {"32 bpp one column", n24, R(0, 0, 1, 300), {}, no, false},
      {"32 bpp one row", n24, R(0, 0, 300, 1), {}, no, false},
      {"32 bpp 16 wide", n24, R(0, 0, 16, 50), {}, no, false},
      {"32 bpp 17 wide, offset", n24, R(8, 4, 25, 40), {}, no, false},
      {"32 bpp behind CopyRects", n24, R(0, 0, 70, 50), {R(20, 30, 70, 50)}, no, true},
      {"16 bpp", r565, R(0, 0, 65, 33), {}, no, false},
      {"8 bpp", &kBgr233, R(0, 0, 71, 35), {}, no, false},
      {"8 bpp behind a colour map", &rfb::PixelFormat::pal8(), R(0, 0, 70, 40), {}, no, false},
      {"translated to 16 bpp", n24, R(0, 0, 83, 37), {}, r565, false},
      {"translated to 32 bpp swapped", n24, R(0, 0, 45, 29), {R(1, 1, 44, 28)}, &kSwapped32, false},
  };
  const int sizes[] = {rfb::VideoEncoderRfb::minPayloadLen, 40, 100, 300, 1200, 65535};
  for (const auto& c : cases) {
    auto native = enctest::syntheticBuffer(*c.pf, c.frame.width(), c.frame.height(), 5);
    rfb::ManagedPixelBuffer source(*c.pf, c.frame, c.pf->trueColour ? nullptr : &map);
    source.imageRect(c.frame, native->getData());
    rfb::TransPixelBuffer translated;
    rfb::PixelBuffer* pb = &source;
    if (c.translatedTo) {
      translated.setPF(*c.translatedTo);
      translated.setUnderlying(&source);
      pb = &translated;
    }
    rtp::VideoFrame f;
    f.pb = pb;
    f.nativePb = &source;
    if (c.changed.empty()) f.changed = rfb::Region(c.frame);
    for (const rfb::Rect& r : c.changed)
      f.changed.assignUnion(rfb::Region(r));
    if (c.copy) {
      f.copied = rfb::Region(rfb::Rect(0, 0, 30, 20));
      f.copyDelta = plat::Point(4, 2);
    }
    if (!c.pf->trueColour) {
      f.mapFirst = 0;
      f.mapEnd = 256;
    }
    for (int max : sizes) {
      SCOPED_TRACE(testing::Message() << c.name << ", maxPayloadLen " << max);
      f.maxPayloadLen = max;
      Recorder direct, rowByRow;
      {
        rfb::VideoEncoderRfb enc(&direct, rfbFormat("0,1"), -1);
        runFrame(enc, f);
      }
      rfb::registerEncoder(rfb::kEncodingRaw, &RowByRowRaw::create, true);
      {
        rfb::VideoEncoderRfb enc(&rowByRow, rfbFormat("0,1"), -1);
        runFrame(enc, f);
      }
      rfb::registerEncoder(rfb::kEncodingRaw, &rfb::RawEncoder::create, true);
      ASSERT_FALSE(direct.payloads.empty());
      ASSERT_EQ(direct.payloads.size(), rowByRow.payloads.size());
      for (size_t i = 0; i < direct.payloads.size(); i++) {
        SCOPED_TRACE(testing::Message() << "payload " << i);
        const Payload& a = direct.payloads[i];
        const Payload& b = rowByRow.payloads[i];
        // The format id is random per encoder; the rest must agree.
        ASSERT_EQ(a.data.size(), b.data.size());
        EXPECT_EQ(a.data[0] & 0x80, b.data[0] & 0x80);
        EXPECT_TRUE(std::equal(a.data.begin() + 2, a.data.end(), b.data.begin() + 2));
        EXPECT_EQ(a.endOfFrame, b.endOfFrame);
        EXPECT_EQ(a.endOfFrame, i + 1 == direct.payloads.size());
        EXPECT_TRUE(a.covered.equals(b.covered));
        EXPECT_EQ(a.hasCopy, b.hasCopy);
      }
      // And they decode: every fragment joined, nothing past the frame.
      Decoder dec;
      for (const Payload& p : direct.payloads) {
        EXPECT_LE(int(p.data.size()), max);
        ASSERT_NO_THROW(dec.payload(p.data));
      }
      EXPECT_EQ(dec.pendingFragments, 0);
    }
  }
}

// The generation-6 side of the factory for the sender tests.
class FactoryOwner : public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  std::vector<int> supportedEncodings() override { return {0, 16}; }
  rfb::PixelFormat videoPixelFormat() override { return rfb::PixelFormat::native24(); }
  rfb::Rect videoRect() override { return rfb::Rect(0, 0, 120, 70); }
  int videoPreferredEncoding() override { return -1; }
};

// Gives accepted video tracks a sender, as the generation-6 protocol does.
class PeerOwner : public rtp::RtpPeerConnectionCallback {
 public:
  void remoteOfferReceived(rtp::Track* t) override {
    if (t->kind() == rtp::Track::kindVideo && !t->sender())
      t->setSender(std::make_unique<rtp::VideoSender>(t, source, factory));
  }
  void trackRemoved(rtp::Track*) override {}
  void sendOffer(const char*) override {}
  rtp::VideoSource* source = nullptr;
  rtp::VideoEncoderFactory* factory = nullptr;
};

// A viewer's offer through the test peer connection: the answer carries the
// factory's fmtp, and the video sender's payloads decode to the desktop.
TEST_F(VideoEncoderRfbTest, SenderCarriesFramesThroughThePeerConnection) {
  const rfb::PixelFormat& pf = rfb::PixelFormat::native24();
  auto pb = enctest::syntheticBuffer(pf, 120, 70, 5);
  rtp::RtpTestVideoSource source(pb.get());
  FactoryOwner factoryOwner;
  rfb::VideoEncoderFactoryRfb factory(&factoryOwner);
  PeerOwner owner;
  owner.source = &source;
  owner.factory = &factory;
  rtp::RtpTestPeerConnectionFactory pcFactory;
  auto pc = rtp::RtpPeerConnection::create(&owner, nullptr, "127.0.0.1");
  pc->handleRemoteOffer(
      "v=0\r\nm=video 9 RTP/AVP 98\r\na=rtpmap:98 RFB/100000\r\na=fmtp:98 enc=16,1\r\n", true);
  std::string answer = pc->takeLocalAnswer(false);
  EXPECT_NE(answer.find("a=fmtp:98 sprop-enc=0,16;sprop-pf=24/32,le,255,16,255,8,255,0;"
                        "sprop-init-size=120,70\r\n"),
            std::string::npos)
      << answer;

  rtp::RtpTestPeerConnection* tpc = pcFactory.last();
  ASSERT_EQ(tpc, pc.get());
  source.changedAll();
  source.addChanged(rfb::Region(rfb::Rect(0, 0, 1, 1)));
  EXPECT_EQ(tpc->sendFrames(), 1);
  rtp::RtpTestTrack* track = tpc->track(rtp::Track::kindVideo);
  ASSERT_NE(track, nullptr);
  auto* sender = dynamic_cast<rtp::VideoSender*>(track->sender());
  ASSERT_NE(sender, nullptr);
  auto* enc = dynamic_cast<rfb::VideoEncoderRfb*>(sender->encoder());
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->getEncoding(), 16);
  EXPECT_TRUE(enc->getCopyRectOK());
  EXPECT_EQ(enc->mediaFormat().payloadType, 98);

  Decoder dec;
  for (size_t i = 0; i < track->payloads.size(); i++) {
    EXPECT_LE(track->payloads[i].bytes.size(), 1200u);
    EXPECT_EQ(track->payloads[i].endOfFrame, i + 1 == track->payloads.size());
    ASSERT_NO_THROW(dec.payload(track->payloads[i].bytes));
  }
  rfb::Region painted;
  std::vector<uint8_t> img = Decoder::paint(dec.recs, pf, 120, 70, &painted);
  EXPECT_TRUE(painted.equals(rfb::Region(pb->getRect())));
  EXPECT_EQ(img, enctest::pixelsOf(*pb, pb->getRect()));
}

}  // namespace
