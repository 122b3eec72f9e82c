#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RtpTestTrack.h"
#include "RtpTestVideoSource.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoSender.h"

namespace {

// What the sender asked of the encoders a factory made.
struct EncoderLog {
  std::vector<rtp::VideoFrame> frames;
  int encodeCalls = 0;
};

// Sends one payload per encode call, `calls` calls per frame; each payload
// holds the frame number and the call number.
class ScriptedEncoder : public rtp::VideoEncoder {
 public:
  ScriptedEncoder(rtp::VideoEncoderCallback* cb, EncoderLog* log, int calls)
      : cb(cb), log(log), calls(calls) {}
  void startFrame(const rtp::VideoFrame& f) override {
    log->frames.push_back(f);
    context = f.context;
    call = 0;
  }
  bool encode(int* pixelsOut) override {
    log->encodeCalls++;
    *pixelsOut = 1;
    uint8_t bytes[2] = {uint8_t(log->frames.size()), uint8_t(call)};
    bool done = ++call == calls;
    cb->payloadReady(done, context, 2, bytes, rfb::Region(), false);
    return done;
  }
  void alignRegion(rfb::Region&, const plat::Point&) override {}
  std::optional<rfb::PixelFormat> viewerPixelFormat() const override { return std::nullopt; }
  bool isLossy() const override { return false; }

 private:
  rtp::VideoEncoderCallback* cb;
  EncoderLog* log;
  int calls;
  int call = 0;
  void* context = nullptr;
};

class ScriptedFactory : public rtp::VideoEncoderFactory, public rtp::VideoCodecInfo {
 public:
  explicit ScriptedFactory(int callsPerFrame) : callsPerFrame(callsPerFrame) {}
  rtp::VideoCodecInfo& codecInfo() override { return *this; }
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                   const rtp::MediaFormat& mf) override {
    formats.push_back(mf);
    return std::make_unique<ScriptedEncoder>(cb, &log, callsPerFrame);
  }
  std::string localFmtp() override { return "x=1"; }
  const char* name() const override { return "T"; }
  void addLocalFormats(std::vector<rtp::MediaFormat>&, int) override {}
  bool matches(const rtp::MediaFormat&, rtp::MediaFormat*) override { return true; }

  int callsPerFrame;
  std::vector<rtp::MediaFormat> formats;  // one per encoder made
  EncoderLog log;
};

struct SenderFixture {
  explicit SenderFixture(int callsPerFrame, int maxPayloadLen = 1200)
      : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 32, 32)),
        source(&pb),
        factory(callsPerFrame),
        track(rtp::Track::kindVideo, rtp::MediaFormat{97, 100000, "RFB", {}, "enc=0"},
              maxPayloadLen),
        sender(new rtp::VideoSender(&track, &source, &factory)) {
    track.setSender(std::unique_ptr<rtp::TrackSender>(sender));
  }
  rfb::ManagedPixelBuffer pb;
  rtp::RtpTestVideoSource source;
  ScriptedFactory factory;
  rtp::RtpTestTrack track;
  rtp::VideoSender* sender;  // owned by track
};

// A frame runs encode until it reports the end; every payload reaches the
// track in order, and the encoder is made once, for the track's format.
TEST(VideoSender, PumpsEachFrameToTheTrack) {
  struct Case {
    int callsPerFrame;
    int frames;
  } cases[] = {{1, 1}, {3, 1}, {4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.callsPerFrame << " calls, " << c.frames << " frames");
    SenderFixture fx(c.callsPerFrame, 900);
    EXPECT_FALSE(fx.sender->sendFrame());  // nothing changed yet
    EXPECT_EQ(fx.sender->encoder(), nullptr);
    for (int i = 0; i < c.frames; i++) {
      fx.source.addChanged(rfb::Region(rfb::Rect(0, 0, 8, 8)));
      EXPECT_TRUE(fx.sender->sendFrame());
    }
    EXPECT_FALSE(fx.sender->sendFrame());
    ASSERT_EQ(fx.factory.formats.size(), 1u);
    EXPECT_EQ(fx.factory.formats[0].payloadType, 97);
    EXPECT_EQ(fx.factory.formats[0].fmtp, "enc=0");
    EXPECT_EQ(fx.factory.log.encodeCalls, c.callsPerFrame * c.frames);
    ASSERT_EQ(int(fx.track.payloads.size()), c.callsPerFrame * c.frames);
    for (size_t i = 0; i < fx.track.payloads.size(); i++) {
      const auto& p = fx.track.payloads[i];
      int frame = int(i) / c.callsPerFrame, call = int(i) % c.callsPerFrame;
      EXPECT_EQ(p.bytes, (std::vector<uint8_t>{uint8_t(frame + 1), uint8_t(call)}));
      EXPECT_EQ(p.endOfFrame, call == c.callsPerFrame - 1);
    }
    for (const auto& f : fx.factory.log.frames) {
      EXPECT_EQ(f.maxPayloadLen, 900);
      EXPECT_EQ(f.pb, &fx.pb);
      EXPECT_EQ(f.nativePb, &fx.pb);
      EXPECT_EQ(f.context, fx.sender);
      EXPECT_TRUE(f.changed.equals(rfb::Region(rfb::Rect(0, 0, 8, 8))));
    }
  }
}

// Colour-map changes gather into the next frame's range and are then gone.
TEST(VideoSender, ColourMapChangesGoWithTheNextFrame) {
  struct Change {
    int first, last;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    int mapFirst, mapEnd;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one", {{3, 7}}, 3, 8},
      {"single entry", {{0, 0}}, 0, 1},
      {"two merge", {{10, 20}, {2, 4}}, 2, 21},
      {"empty ignored", {{5, 4}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderFixture fx(1);
    for (const Change& ch : c.changes)
      fx.sender->colourMapChanged(ch.first, ch.last);
    fx.source.changedAll();
    ASSERT_TRUE(fx.sender->sendFrame());
    fx.source.changedAll();
    ASSERT_TRUE(fx.sender->sendFrame());
    ASSERT_EQ(fx.factory.log.frames.size(), 2u);
    EXPECT_EQ(fx.factory.log.frames[0].mapFirst, c.mapFirst);
    EXPECT_EQ(fx.factory.log.frames[0].mapEnd, c.mapEnd);
    EXPECT_EQ(fx.factory.log.frames[1].mapFirst, fx.factory.log.frames[1].mapEnd);
  }
}

// Takes frames as a video sender does, asking again only when told.
struct FrameLog : rtp::VideoSourceCallback {
  void frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer&, const rfb::UpdateInfo& info) override {
    buffers.push_back(&pb);
    infos.push_back(info);
  }
  std::vector<rfb::PixelBuffer*> buffers;
  std::vector<rfb::UpdateInfo> infos;
};

// The source serves what changed since the last frame, once per request;
// copies with a new delta turn the older copy into changed pixels.
TEST(RtpTestVideoSource, ServesChangesOnce) {
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 64));
  rtp::RtpTestVideoSource src(&pb);
  FrameLog log;
  src.startVideo(&log);
  EXPECT_TRUE(log.infos.empty());
  EXPECT_EQ(src.waiting(), &log);
  src.stopVideo();
  EXPECT_EQ(src.waiting(), nullptr);
  src.addCopied(rfb::Region(rfb::Rect(0, 0, 8, 8)), plat::Point(1, 0));
  src.addCopied(rfb::Region(rfb::Rect(16, 0, 24, 8)), plat::Point(0, 2));
  src.addChanged(rfb::Region(rfb::Rect(40, 40, 48, 48)));
  src.startVideo(&log);
  ASSERT_EQ(log.infos.size(), 1u);
  EXPECT_EQ(log.buffers[0], &pb);
  EXPECT_TRUE(log.infos[0].copied.equals(rfb::Region(rfb::Rect(16, 0, 24, 8))));
  EXPECT_EQ(log.infos[0].copyDelta, plat::Point(0, 2));
  rfb::Region wantChanged(rfb::Rect(0, 0, 8, 8));
  wantChanged.assignUnion(rfb::Region(rfb::Rect(40, 40, 48, 48)));
  EXPECT_TRUE(log.infos[0].changed.equals(wantChanged));
  src.startVideo(&log);
  EXPECT_EQ(log.infos.size(), 1u);
  EXPECT_EQ(src.framesServed, 1);
  // Lost areas come back, clipped to the buffer.
  src.stopVideo();
  src.regionLost(rfb::Region(rfb::Rect(60, 60, 80, 80)), true, false);
  src.startVideo(&log);
  ASSERT_EQ(log.infos.size(), 2u);
  EXPECT_TRUE(log.infos[1].changed.equals(rfb::Region(rfb::Rect(60, 60, 64, 64))));
}

// The sender keeps one request outstanding after each frame it sent, so a
// source that hands out frames as they come keeps them flowing; a pump
// that finds nothing leaves no request behind, and the sender withdraws
// its request when it goes.
TEST(VideoSender, AsksForTheNextFrameAfterEachOne) {
  SenderFixture fx(1);
  EXPECT_FALSE(fx.sender->sendFrame());
  EXPECT_FALSE(fx.sender->waiting());
  EXPECT_EQ(fx.source.waiting(), nullptr);
  fx.source.changedAll();
  EXPECT_TRUE(fx.sender->sendFrame());
  EXPECT_TRUE(fx.sender->waiting());
  EXPECT_EQ(fx.source.waiting(), fx.sender);
  // A frame handed to the waiting request is sent without a pump.
  fx.source.addChanged(rfb::Region(rfb::Rect(0, 0, 2, 2)));
  fx.source.stopVideo();
  fx.source.startVideo(fx.sender);
  EXPECT_EQ(fx.sender->framesSent(), 2u);
  EXPECT_EQ(fx.track.payloads.size(), 2u);
  const int stops = fx.source.stops;
  fx.track.setSender(nullptr);
  EXPECT_EQ(fx.source.stops, stops + 1);
  EXPECT_EQ(fx.source.waiting(), nullptr);
}

// A frame with neither changes nor copies (a new size alone) goes whole.
TEST(VideoSender, EmptyFrameGoesWhole) {
  SenderFixture fx(1);
  rfb::UpdateInfo none;
  fx.sender->frameGrabbed(fx.pb, fx.pb, none);
  ASSERT_EQ(fx.factory.log.frames.size(), 1u);
  EXPECT_TRUE(fx.factory.log.frames[0].changed.equals(rfb::Region(fx.pb.getRect())));
}

}  // namespace
