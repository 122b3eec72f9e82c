#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rtp/ThreadedVideoPacketiser.h"
#include "rtp/TimerVideoPacketiser.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoPacketiserBase.h"

namespace {

// What the test encoder does with the next frame.
struct Script {
  int steps = 1;
  int payloadsPerStep = 1;
  int payloadLen = 8;
  int failAtStep = -1;    // throws plat::Exception at that step
  int payloadsBeforeFailure = 0;  // sent in that step before it throws
  int crashAtStep = -1;   // throws an exception that is no plat::Exception
  bool refuseStart = false;
  int pixelsPerStep = 10;
};

// Sends payloadsPerStep payloads per step, the last one of the frame marked.
// A payload holds its frame's number in the encoder, its step and its index.
class TestEncoder : public rtp::VideoEncoder {
 public:
  TestEncoder(rtp::VideoEncoderCallback* cb, const Script* script) : cb(cb), script(script) {}

  void startFrame(const rtp::VideoFrame& f) override {
    // Copied here, on the thread that starts frames, for the steps to come.
    now = *script;
    context = f.context;
    step = 0;
    frames++;
    if (now.refuseStart) throw plat::Exception("frame refused");
  }
  bool encode(int* pixelsOut) override {
    if (step == now.crashAtStep) throw std::runtime_error("out of something");
    bool done = step + 1 >= now.steps;
    bool fail = step == now.failAtStep;
    int payloads = fail ? now.payloadsBeforeFailure : now.payloadsPerStep;
    for (int i = 0; i < payloads; i++) {
      std::vector<uint8_t> bytes(size_t(now.payloadLen), 0xAB);
      if (now.payloadLen >= 3) {
        bytes[0] = uint8_t(frames);
        bytes[1] = uint8_t(step);
        bytes[2] = uint8_t(i);
      }
      bool marker = done && i + 1 == now.payloadsPerStep;
      cb->payloadReady(marker, context, now.payloadLen, bytes.data(),
                       rfb::Region(rfb::Rect(0, 0, 16, 16)), i == 0);
    }
    if (fail) throw plat::Exception("encoder broke");
    step++;
    *pixelsOut = now.pixelsPerStep;
    return done;
  }
  void alignRegion(rfb::Region& r, const plat::Point& origin) override {
    r = r.alignedTo(plat::Point(16, 16), origin);
  }
  std::optional<rfb::PixelFormat> viewerPixelFormat() const override { return std::nullopt; }
  bool isLossy() const override { return false; }

 private:
  rtp::VideoEncoderCallback* cb;  // not owned
  const Script* script;           // not owned
  Script now;
  void* context = nullptr;
  int step = 0;
  int frames = 0;
};

class TestFactory : public rtp::VideoEncoderFactory, public rtp::VideoCodecInfo {
 public:
  rtp::VideoCodecInfo& codecInfo() override { return *this; }
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                   const rtp::MediaFormat&) override {
    made++;
    return std::make_unique<TestEncoder>(cb, &script);
  }
  std::string localFmtp() override { return ""; }
  const char* name() const override { return "T"; }
  void addLocalFormats(std::vector<rtp::MediaFormat>&, int) override {}
  bool matches(const rtp::MediaFormat&, rtp::MediaFormat*) override { return true; }

  Script script;
  int made = 0;
};

// One RTP packet as the sender receives it.
struct Got {
  uint32_t extSeq;
  uint16_t seq;  // from the header
  uint32_t timestamp, headerTimestamp;
  uint32_t ssrc;  // from the header
  uint16_t frame;
  bool marker, headerMarker;
  int payloadType;
  int len;
  std::vector<uint8_t> payload;
};

struct Batch {
  std::vector<Got> packets;
  uint32_t ssrc;
  bool last;
};

class Recorder : public rtp::VideoPacketiser::Callback {
 public:
  void packetsReady(std::vector<rtp::VideoPacket>& packets, uint32_t ssrc, bool last) override {
    Batch b{{}, ssrc, last};
    for (const rtp::VideoPacket& p : packets) {
      const uint8_t* d = p.data();
      Got g;
      g.extSeq = p.extSeq;
      g.seq = uint16_t(d[2] << 8 | d[3]);
      g.timestamp = p.timestamp;
      g.headerTimestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
      g.ssrc = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
      g.frame = p.frame;
      g.marker = p.marker;
      g.headerMarker = (d[1] & 0x80) != 0;
      g.payloadType = d[1] & 0x7F;
      g.len = p.length();
      g.payload.assign(d + 12, d + p.length());
      EXPECT_EQ(d[0], 0x80);
      b.packets.push_back(std::move(g));
    }
    batches.push_back(std::move(b));
    if (last) ends++;
    if (onBatch) onBatch();
  }
  void packetiseError(const std::string& text) override {
    errors.push_back(text);
    ends++;
    if (onError) onError();
  }

  std::vector<Got> all() const {
    std::vector<Got> out;
    for (const Batch& b : batches)
      out.insert(out.end(), b.packets.begin(), b.packets.end());
    return out;
  }

  std::vector<Batch> batches;
  std::vector<std::string> errors;
  int ends = 0;  // frames finished or failed
  std::function<void()> onBatch, onError;
};

enum class Kind { kThreaded, kTimer };

const rtp::MediaFormat kFormat{97, 90000, "T", std::nullopt, std::nullopt};

class VideoPacketiserTest : public testing::TestWithParam<Kind> {
 protected:
  VideoPacketiserTest() : desktop(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 32)) {
    memset(desktop.getData(), 0x11, size_t(desktop.sizeBytes()));
    packetiser = make(GetParam());
    packetiser->setupEncoder(kFormat, factory);
  }

  std::unique_ptr<rtp::VideoPacketiser> make(Kind kind) {
    if (kind == Kind::kThreaded) return std::make_unique<rtp::ThreadedVideoPacketiser>(&rec);
    return std::make_unique<rtp::TimerVideoPacketiser>(&rec);
  }

  rtp::VideoFrameJob job(int64_t captureTime = 0) {
    rtp::VideoFrameJob j;
    j.frame.pb = j.frame.nativePb = &desktop;
    j.frame.changed = rfb::Region(desktop.getRect());
    j.captureTime = captureTime;
    return j;
  }

  // Runs the loop until `frames` more frames have ended; false when that
  // takes more than a generous bound.
  bool waitFrames(int frames) {
    int target = rec.ends + frames;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rec.ends < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      mgr.processEvents(50);
    }
    return true;
  }

  // One frame of the script, run to its end.
  void runFrame(const Script& s, int64_t captureTime = 0, uint32_t ssrc = 0x1234) {
    factory.script = s;
    packetiser->packetise(job(captureTime), ssrc);
    ASSERT_TRUE(waitFrames(1)) << "the frame never ended";
  }

  io::FdSelectManager mgr{true};
  rfb::ManagedPixelBuffer desktop;
  TestFactory factory;
  Recorder rec;
  std::unique_ptr<rtp::VideoPacketiser> packetiser;
};

std::string kindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kThreaded ? "Threaded" : "Timer";
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoPacketiserTest,
                         testing::Values(Kind::kThreaded, Kind::kTimer), kindName);

// Numbers count from 0 across frames without gaps; a frame's packets share
// its timestamp and number; the header agrees with the record.
TEST_P(VideoPacketiserTest, PacketsAreNumberedFromZeroAndShareTheirFrame) {
  Script s;
  s.steps = 3;
  s.payloadsPerStep = 4;
  s.payloadLen = 100;
  for (int f = 0; f < 3; f++)
    runFrame(s, 10000000 * int64_t(f), 0xCAFE0000u + unsigned(f));
  ASSERT_TRUE(rec.errors.empty());
  std::vector<Got> all = rec.all();
  ASSERT_EQ(all.size(), 36u);
  for (size_t i = 0; i < all.size(); i++) {
    SCOPED_TRACE(i);
    const Got& g = all[i];
    EXPECT_EQ(g.extSeq, i);
    EXPECT_EQ(g.seq, uint16_t(i));
    EXPECT_EQ(g.frame, i / 12);
    EXPECT_EQ(g.ssrc, 0xCAFE0000u + unsigned(i / 12));
    EXPECT_EQ(g.timestamp, g.headerTimestamp);
    EXPECT_EQ(g.timestamp, all[i / 12 * 12].timestamp);
    EXPECT_EQ(g.marker, i % 12 == 11);
    EXPECT_EQ(g.headerMarker, g.marker);
    EXPECT_EQ(g.payloadType, 97);
    EXPECT_EQ(g.len, 112);
    EXPECT_EQ(g.payload[1], uint8_t(i % 12 / 4));
  }
  for (const Batch& b : rec.batches)
    if (!b.packets.empty()) {
      EXPECT_EQ(b.ssrc, b.packets[0].ssrc);
    }
  uint64_t pixels = 0, raw = 0, encoded = 0;
  packetiser->getStats(pixels, raw, encoded);
  EXPECT_EQ(pixels, 30u);  // the last frame's
  EXPECT_EQ(raw, 120u);
  EXPECT_EQ(encoded, 1200u);
}

// The timestamp is the capture time at the clock rate over any span; the
// naive captureTime / (10^7 / rate) is 3.6 s off after an hour at 90 kHz,
// and capture time * rate overflows 64 bits after months of uptime.
TEST_P(VideoPacketiserTest, TimestampFollowsTheCaptureTimeExactly) {
  struct Case {
    int64_t seconds;
    int64_t rest;  // 100 ns units
    uint64_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 90000},
      {3600, 0, 3600ull * 90000},                    // an hour
      {0, 111, 0},                                   // below one tick
      {0, 112, 1},                                   // 11.2 us at 90 kHz
      {200 * 86400, 5000000, 200ull * 86400 * 90000 + 45000},  // 200 days and a half second
  };
  runFrame(Script{});
  const uint32_t base = rec.all().at(0).timestamp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    rec.batches.clear();
    runFrame(Script{}, c.seconds * 10000000 + c.rest);
    ASSERT_EQ(rec.all().size(), 1u);
    EXPECT_EQ(rec.all()[0].timestamp, uint32_t(base + c.ticks));
    EXPECT_EQ(rec.all()[0].headerTimestamp, uint32_t(base + c.ticks));
  }
}

TEST(VideoPacketiserTimestamp, ExactAtEveryClockRate) {
  struct Case {
    int64_t captureTime;
    int clockRate;
    uint32_t expected;
  };
  const Case cases[] = {
      {36000000000, 90000, 324000000u},    // an hour: not 324324324
      {36000000000, 100000, 360000000u},   // the "RFB" codec's rate
      {36000000000, 48000, 172800000u},
      {-10000000, 90000, uint32_t(-90000)},  // before the clock's origin
      {123, 0, 0u},                          // no clock rate: the base alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clockRate);
    EXPECT_EQ(rtp::VideoPacketiserBase::rtpTimestamp(7, c.captureTime, c.clockRate),
              uint32_t(7 + c.expected));
  }
}

// Sequence numbers wrap at 65536 while the extended number counts on.
TEST_P(VideoPacketiserTest, SequenceWrapsWhileExtendedNumberCountsOn) {
  Script s;
  s.steps = 10;
  s.payloadsPerStep = 200;
  s.payloadLen = 4;
  uint32_t expect = 0;
  for (int f = 0; f < 33; f++) {
    rec.batches.clear();
    runFrame(s);
    std::vector<Got> all = rec.all();
    ASSERT_EQ(all.size(), 2000u);
    for (const Got& g : all) {
      ASSERT_EQ(g.extSeq, expect);
      ASSERT_EQ(g.seq, uint16_t(expect));
      expect++;
    }
  }
  EXPECT_GT(expect, 65536u);
}

// An encoder failure ends the frame with its text; what it built before
// arrives first, so numbering goes on without a gap, and the frame number
// moves on.
TEST_P(VideoPacketiserTest, EncoderFailureEndsTheFrameAndNumberingStaysConsecutive) {
  struct Case {
    const char* name;
    Script script;
    size_t built;
    const char* error;
  };
  Script midFrame;
  midFrame.steps = 4;
  midFrame.payloadsPerStep = 9;
  midFrame.failAtStep = 3;
  midFrame.payloadsBeforeFailure = 4;
  Script refused;
  refused.refuseStart = true;
  Script firstStep;
  firstStep.failAtStep = 0;
  Script tooLong;
  tooLong.steps = 2;
  tooLong.payloadsPerStep = 3;
  tooLong.payloadLen = 1489;  // one byte over what a 1500-byte packet holds
  const Case cases[] = {
      {"mid frame", midFrame, 31, "encoder broke"},
      {"refused start", refused, 0, "frame refused"},
      {"first step", firstStep, 0, "encoder broke"},
      {"payload too long",
       tooLong, 0, "Error queueing packet: payload of 1489 bytes exceeds 1488"},
  };
  Script good;
  good.payloadsPerStep = 2;
  uint32_t next = 0;
  uint16_t frame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.batches.clear();
    rec.errors.clear();
    runFrame(c.script);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], c.error);
    std::vector<Got> all = rec.all();
    EXPECT_EQ(all.size(), c.built);
    for (const Batch& b : rec.batches)
      EXPECT_FALSE(b.last);
    for (const Got& g : all) {
      EXPECT_EQ(g.extSeq, next++);
      EXPECT_EQ(g.frame, frame);
    }
    frame++;
    // The next frame carries on.
    rec.batches.clear();
    runFrame(good);
    all = rec.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].extSeq, next++);
    EXPECT_EQ(all[1].extSeq, next++);
    EXPECT_EQ(all[0].frame, frame++);
    EXPECT_TRUE(rec.batches.back().last);
  }
}

// Frames that keep failing leave nothing behind: every packet built has
// been handed out by the time its frame's error arrives, so the packets
// between the threads never outgrow one frame.
TEST_P(VideoPacketiserTest, FailingFramesLeaveNoPacketsBehind) {
  Script s;
  s.steps = 3;
  s.payloadsPerStep = 25;
  s.failAtStep = 2;
  s.payloadsBeforeFailure = 7;
  for (int f = 0; f < 5; f++) {
    SCOPED_TRACE(f);
    runFrame(s);
    EXPECT_EQ(rec.errors.size(), size_t(f + 1));
    EXPECT_EQ(rec.all().size(), size_t(57 * (f + 1)));
  }
}

// An encoder that finishes without any payload (nothing to send) still
// ends the frame: a final, empty batch.
TEST_P(VideoPacketiserTest, FrameWithoutPayloadsEnds) {
  Script s;
  s.steps = 2;
  s.payloadsPerStep = 0;
  runFrame(s);
  ASSERT_TRUE(rec.errors.empty());
  ASSERT_FALSE(rec.batches.empty());
  EXPECT_TRUE(rec.batches.back().last);
  EXPECT_TRUE(rec.all().empty());
  // And the next frame starts numbering at 0 with the next frame number.
  s.payloadsPerStep = 1;
  rec.batches.clear();
  runFrame(s);
  ASSERT_EQ(rec.all().size(), 2u);
  EXPECT_EQ(rec.all()[0].extSeq, 0u);
  EXPECT_EQ(rec.all()[0].frame, 1u);
}

// The sender may delete the packetiser from either callback.
TEST_P(VideoPacketiserTest, CallbackMayDeleteThePacketiser) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    packetiser = make(GetParam());
    packetiser->setupEncoder(kFormat, factory);
    Script s;
    s.steps = 3;
    s.payloadsPerStep = 30;
    if (fail) {
      // The only batch is what the failing step built.
      s.failAtStep = 0;
      s.payloadsBeforeFailure = 5;
    }
    rec.onBatch = [&] { packetiser.reset(); };
    rec.onError = [&] { packetiser.reset(); };
    factory.script = s;
    packetiser->packetise(job(), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (packetiser && std::chrono::steady_clock::now() < deadline)
      mgr.processEvents(50);
    EXPECT_FALSE(packetiser);
    EXPECT_TRUE(rec.errors.empty());
    // Nothing more arrives.
    int ends = rec.ends;
    size_t batches = rec.batches.size();
    for (int i = 0; i < 5; i++)
      mgr.processEvents(10);
    EXPECT_EQ(rec.ends, ends);
    EXPECT_EQ(rec.batches.size(), batches);
    rec.onBatch = nullptr;
    rec.onError = nullptr;
  }
}

// The encoder is kept for an equal format and replaced for another.
TEST_P(VideoPacketiserTest, EncoderIsKeptForAnEqualFormat) {
  rtp::VideoEncoder* first = packetiser->setupEncoder(kFormat, factory);
  EXPECT_EQ(packetiser->setupEncoder(kFormat, factory), first);
  EXPECT_EQ(factory.made, 1);
  rtp::MediaFormat other = kFormat;
  other.fmtp = "x=1";
  EXPECT_NE(packetiser->setupEncoder(other, factory), nullptr);
  EXPECT_EQ(factory.made, 2);
  rtp::MediaFormat otherType = other;
  otherType.payloadType = 98;
  packetiser->setupEncoder(otherType, factory);
  EXPECT_EQ(factory.made, 3);
  runFrame(Script{});
  EXPECT_EQ(rec.all().at(0).payloadType, 98);

  rfb::Region r(rfb::Rect(3, 3, 5, 5));
  packetiser->alignRegion(r, rfb::Rect(0, 0, 40, 8));
  EXPECT_TRUE(r.equals(rfb::Region(rfb::Rect(0, 0, 16, 8))));
}

using ThreadedVideoPacketiserTest = VideoPacketiserTest;
INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedVideoPacketiserTest, testing::Values(Kind::kThreaded),
                         kindName);

// At most 20 packets arrive as one batch that ends the frame; from 21 on an
// early batch of at least 20 goes ahead while the frame is still encoded.
TEST_P(ThreadedVideoPacketiserTest, PacketsArriveInBatchesOfTwenty) {
  struct Case {
    int steps, perStep;
  };
  const Case cases[] = {{1, 1}, {1, 19}, {1, 20}, {20, 1}, {1, 21}, {21, 1}, {7, 30}};
  uint32_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << "x" << c.perStep);
    rec.batches.clear();
    Script s;
    s.steps = c.steps;
    s.payloadsPerStep = c.perStep;
    runFrame(s);
    const int total = c.steps * c.perStep;
    std::vector<Got> all = rec.all();
    ASSERT_EQ(int(all.size()), total);
    for (const Got& g : all)
      EXPECT_EQ(g.extSeq, next++);
    ASSERT_FALSE(rec.batches.empty());
    for (size_t i = 0; i < rec.batches.size(); i++) {
      EXPECT_EQ(rec.batches[i].last, i + 1 == rec.batches.size());
      if (i + 1 < rec.batches.size()) {
        EXPECT_GE(rec.batches[i].packets.size(), 20u);
      }
    }
    if (total <= 20) {
      EXPECT_EQ(rec.batches.size(), 1u);
    } else {
      EXPECT_GE(rec.batches.size(), 2u);
      EXPECT_LE(rec.batches.size(), size_t(total / 20 + 1));
    }
  }
}

// A thread that dies is reported once, during its frame; later frames
// report that nothing is connected, and the encoder may still be set up.
TEST_P(ThreadedVideoPacketiserTest, DeadThreadIsReportedThenNotConnected) {
  runFrame(Script{});
  Script crash;
  crash.steps = 3;
  crash.crashAtStep = 1;
  runFrame(crash);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0], "Packetiser thread died");
  packetiser->setupEncoder(kFormat, factory);
  for (int i = 0; i < 2; i++) {
    packetiser->packetise(job(), 1);
    ASSERT_EQ(rec.errors.size(), size_t(2 + i));
    EXPECT_EQ(rec.errors.back(), "Not connected to packetiser thread");
  }
}

// The frame is the packetiser's copy: the desktop may change at once.
TEST_P(VideoPacketiserTest, DesktopMayChangeWhileTheFrameIsEncoded) {
  // The copy is checked through what the encoder reads: native pixels.
  class PixelEncoder : public TestEncoder {
   public:
    using TestEncoder::TestEncoder;
    void startFrame(const rtp::VideoFrame& f) override {
      TestEncoder::startFrame(f);
      native = f.nativePb;
      pb = f.pb;
    }
    bool encode(int* pixelsOut) override {
      int stride;
      firstPixel = *reinterpret_cast<const uint32_t*>(native->getPixelsR(native->getRect(),
                                                                          &stride));
      translated = *reinterpret_cast<const uint32_t*>(pb->getPixelsR(pb->getRect(), &stride));
      return TestEncoder::encode(pixelsOut);
    }
    rfb::PixelBuffer* native = nullptr;
    rfb::PixelBuffer* pb = nullptr;
    uint32_t firstPixel = 0, translated = 0;
  };
  class PixelFactory : public TestFactory {
   public:
    std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                     const rtp::MediaFormat&) override {
      auto e = std::make_unique<PixelEncoder>(cb, &script);
      last = e.get();
      return e;
    }
    PixelEncoder* last = nullptr;
  } pixels;
  packetiser->setupEncoder(rtp::MediaFormat{96, 90000, "P", {}, {}}, pixels);
  int stride;
  *reinterpret_cast<uint32_t*>(desktop.getPixelsRW(desktop.getRect(), &stride)) = 0x00123456;
  pixels.script.steps = 50;
  packetiser->packetise(job(), 1);
  memset(desktop.getData(), 0xEE, size_t(desktop.sizeBytes()));
  ASSERT_TRUE(waitFrames(1));
  ASSERT_NE(pixels.last, nullptr);
  EXPECT_EQ(pixels.last->firstPixel, 0x00123456u);
  EXPECT_EQ(pixels.last->translated, 0x00123456u);
}

using TimerVideoPacketiserTest = VideoPacketiserTest;
INSTANTIATE_TEST_SUITE_P(Timer, TimerVideoPacketiserTest, testing::Values(Kind::kTimer),
                         kindName);

// One encoder step per loop pass, its packets handed out after it; nothing
// from inside packetise.
TEST_P(TimerVideoPacketiserTest, EachStepRunsFromTheLoop) {
  Script s;
  s.steps = 4;
  s.payloadsPerStep = 3;
  factory.script = s;
  packetiser->packetise(job(), 9);
  EXPECT_TRUE(rec.batches.empty());
  ASSERT_TRUE(waitFrames(1));
  ASSERT_EQ(rec.batches.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(rec.batches[i].packets.size(), 3u);
    EXPECT_EQ(rec.batches[i].last, i == 3);
    EXPECT_EQ(rec.batches[i].ssrc, 9u);
  }
}

// A packet longer than its 1500-byte record is our own fault: fatal.
TEST(VideoPacketiserDeathTest, PacketLongerThanItsRecordIsFatal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  Recorder rec;
  rtp::TimerVideoPacketiser p(&rec);
  std::vector<uint8_t> bytes(1489);
  EXPECT_DEATH(p.addPacket(rfb::Region(), 0, 0, 0, false, true, 1489, bytes.data(), 1),
               "len_ <= bufMax");
  // The largest that fits is fine.
  p.addPacket(rfb::Region(), 0, 0, 0, false, true, 1488, bytes.data(), 1);
}

}  // namespace
