#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfb/varint.h"
#include "rfbenc/ZRLE2Encoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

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

// One decoded rectangle record.
struct Rec {
  int encoding;
  rfb::Rect rect;  // frame-relative
  Bytes body;
  int fragments;
};

// Receiver side of the payload format: frame header, record headers,
// fragment reassembly and delta coding (reset at every payload; a split
// rectangle is decoded with the state of its first payload).
struct Decoder {
  int width = -1, height = -1;
  int formatId = -1;
  std::vector<Rec> recs;
  std::vector<int> firstIds;  // formatId of each frame-start payload
  int maxRecordLen = 0;

  struct Delta {
    int x = 0, y = 0, x2 = 0, y2 = 0, dx = 0, dy = 0;
  };
  Bytes pending;
  int pendingFragments = 0;
  Delta pendingState;

  void payload(const Bytes& p) {
    ASSERT_GE(p.size(), 2u);
    int hdr = (p[0] << 8) | p[1];
    size_t off = 2;
    if (hdr & 0x8000) {
      ASSERT_GE(p.size(), 26u);
      width = int((uint32_t(p[2]) << 24) | (p[3] << 16) | (p[4] << 8) | p[5]);
      height = int((uint32_t(p[6]) << 24) | (p[7] << 16) | (p[8] << 8) | p[9]);
      off = 26;
      firstIds.push_back(hdr & 0x7fff);
    } else {
      EXPECT_EQ(hdr, formatId);
    }
    formatId = hdr & 0x7fff;
    Delta state;
    bool firstRecord = true;
    while (off < p.size()) {
      ASSERT_LE(off + 2, p.size());
      // Exactly two varint bytes.
      ASSERT_TRUE(p[off] & 0x80);
      ASSERT_FALSE(p[off + 1] & 0x80);
      int v = (p[off] & 0x7f) | (p[off + 1] << 7);
      int len = v >> 2;
      bool first = v & 2, last = v & 1;
      off += 2;
      ASSERT_LE(off + len, p.size());
      ASSERT_GE(len, 1);
      maxRecordLen = std::max(maxRecordLen, len);
      if (!first) {
        ASSERT_TRUE(firstRecord) << "continuation not first in payload";
        ASSERT_GT(pendingFragments, 0);
      } else {
        ASSERT_EQ(pendingFragments, 0) << "unfinished rectangle";
        pendingState = state;
      }
      pending.insert(pending.end(), p.begin() + off, p.begin() + off + len);
      pendingFragments++;
      off += len;
      if (last) {
        Delta& s = pendingFragments == 1 ? state : pendingState;
        decodeRect(s);
        pending.clear();
        pendingFragments = 0;
      }
      firstRecord = false;
    }
  }

  void decodeRect(Delta& s) {
    rdr::MemInStream is(pending.data(), int(pending.size()));
    Rec r;
    r.encoding = rfb::readVarS16(is);
    int x = s.x + rfb::readVarS32(is);
    int y = s.y + rfb::readVarS32(is);
    int w = (s.x2 - s.x) + rfb::readVarS32(is);
    int h = (s.y2 - s.y) + rfb::readVarS32(is);
    r.rect = rfb::Rect(x, y, x + w, y + h);
    s.x = x, s.y = y, s.x2 = x + w, s.y2 = y + h;
    if (r.encoding == 1) {
      s.dx += rfb::readVarS32(is);
      s.dy += rfb::readVarS32(is);
      r.body = {uint8_t(s.dx), uint8_t(s.dy)};
    }
    int rest = is.nUnread();
    const uint8_t* p = pending.data() + pending.size() - rest;
    if (r.encoding != 1) r.body.assign(p, p + rest);
    r.fragments = pendingFragments;
    recs.push_back(std::move(r));
  }
};

class VideoEncoderRfbTest : public testing::Test {
 protected:
  void SetUp() override {
    rfb::registerEncoders();
    // Other tests swap entries of the process-wide registry.
    rfb::registerEncoder(rfb::kEncodingZRLE2, &rfb::ZRLE2Encoder::create, true);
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
    rfb::VideoEncoderRfb enc(&rec, 0, false);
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
      dec.payload(p.data);
      if (testing::Test::HasFatalFailure()) return;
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
      dec.payload(p.data);
      if (testing::Test::HasFatalFailure()) return;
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
  rfb::VideoEncoderRfb enc(&rec, 0, false);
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
    rfb::VideoEncoderRfb enc(&rec, 24, false);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.changed = rfb::Region(pb.getRect());
    f.maxPayloadLen = max;
    f.interval = 0.02;
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads) {
      EXPECT_LE(int(p.data.size()), max);
      dec.payload(p.data);
      if (testing::Test::HasFatalFailure()) return;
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
  rfb::VideoEncoderRfb enc(&rec, 0, false);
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
    dec.payload(p.data);
  ASSERT_EQ(dec.firstIds.size(), 4u);
  EXPECT_EQ(dec.firstIds[0], dec.firstIds[1]);
  EXPECT_EQ(dec.firstIds[2], (dec.firstIds[1] + 1) & 0x7fff);
  EXPECT_EQ(dec.firstIds[3], dec.firstIds[2]);
}

TEST_F(VideoEncoderRfbTest, EmptyFrameSendsNothing) {
  Recorder rec;
  rfb::VideoEncoderRfb enc(&rec, 0, true);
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
    rfb::VideoEncoderRfb enc(&rec, 0, copyOK);
    rtp::VideoFrame f;
    f.pb = f.nativePb = &pb;
    f.copied = copied;
    f.copyDelta = plat::Point(3, 5);
    f.changed = rfb::Region(rfb::Rect(32, 32, 48, 48));
    runFrame(enc, f);
    Decoder dec;
    for (const Payload& p : rec.payloads)
      dec.payload(p.data);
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

}  // namespace
