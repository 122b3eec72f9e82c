// The RTP video sender on a fake clock: a test track that files its
// datagrams, the test video source, and an encoder that writes one payload
// per strip of rows so that each packet's area is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "RtpTestTrack.h"
#include "RtpTestVideoSource.h"
#include "ScopedParam.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "rfb/ColourMap.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rtp/RtcpReader.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoSender.h"

namespace {

using zeltest::kMs;

// What the encoders of a factory were asked to do.
struct EncoderLog {
  std::vector<rfb::Region> changed;  // of each frame
  std::vector<rfb::Region> copied;
  std::vector<std::pair<int, int>> maps;  // colour-map range of each frame
  std::vector<int> maxPayloadLens;
};

// One payload of payloadLen bytes per strip of `rows` rows of each
// rectangle of the frame, one payload per encode call. The first byte is
// the frame's number (from 1), the second the strip's.
class StripEncoder : public rtp::VideoEncoder {
 public:
  struct Options {
    int rows = 4;
    int payloadLen = 1000;
    int failAt = -1;        // throws at this strip
    bool oversize = false;  // ignores the payload limit
    std::optional<rfb::PixelFormat> pf;
    bool lossy = false;
  };
  StripEncoder(rtp::VideoEncoderCallback* cb, EncoderLog* log, const Options& o)
      : cb(cb), log(log), o(o) {}
  void startFrame(const rtp::VideoFrame& f) override {
    log->changed.push_back(f.changed);
    log->copied.push_back(f.copied);
    log->maps.push_back({f.mapFirst, f.mapEnd});
    log->maxPayloadLens.push_back(f.maxPayloadLen);
    maxLen = f.maxPayloadLen;
    context = f.context;
    copied = f.copied;
    strips.clear();
    for (const rfb::RgnRect& box : f.changed.unite(f.copied)) {
      const rfb::Rect r(box);
      for (int y = r.tl.y; y < r.br.y; y += o.rows)
        strips.push_back(rfb::Rect(r.tl.x, y, r.br.x, std::min(y + o.rows, r.br.y)));
    }
    if (strips.empty()) strips.push_back(rfb::Rect());
    next = 0;
    frame++;
  }
  bool encode(int* pixelsOut) override {
    const size_t i = next++;
    if (int(i) == o.failAt) throw plat::Exception("strip failed");
    const rfb::Rect r = strips[i];
    *pixelsOut = int(r.area());
    std::vector<uint8_t> bytes(o.oversize ? 1600 : std::min(o.payloadLen, maxLen), 0);
    bytes[0] = uint8_t(frame);
    bytes[1] = uint8_t(i);
    const bool last = next == strips.size();
    const rfb::Region covered(r);
    cb->payloadReady(last, context, int(bytes.size()), bytes.data(), covered,
                     !covered.intersect(copied).isEmpty());
    return last;
  }
  void alignRegion(rfb::Region&, const plat::Point&) override {}
  std::optional<rfb::PixelFormat> viewerPixelFormat() const override { return o.pf; }
  bool isLossy() const override { return o.lossy; }

 private:
  rtp::VideoEncoderCallback* cb;
  EncoderLog* log;
  Options o;
  std::vector<rfb::Rect> strips;
  rfb::Region copied;
  size_t next = 0;
  int maxLen = 0;
  int frame = 0;
  void* context = nullptr;
};

class StripFactory : public rtp::VideoEncoderFactory, public rtp::VideoCodecInfo {
 public:
  rtp::VideoCodecInfo& codecInfo() override { return *this; }
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                   const rtp::MediaFormat& mf) override {
    formats.push_back(mf);
    return std::make_unique<StripEncoder>(cb, &log, options);
  }
  std::string localFmtp() override { return "x=1"; }
  const char* name() const override { return "T"; }
  void addLocalFormats(std::vector<rtp::MediaFormat>&, int) override {}
  bool matches(const rtp::MediaFormat&, rtp::MediaFormat*) override { return true; }

  StripEncoder::Options options;
  std::vector<rtp::MediaFormat> formats;  // one per encoder made
  EncoderLog log;
};

StripEncoder::Options stripOptions(int rows, int payloadLen) {
  StripEncoder::Options o;
  o.rows = rows;
  o.payloadLen = payloadLen;
  return o;
}

// A sender on a 64 x 60 desktop with the timer packetiser, debug lines on,
// the clocks stopped. The parameters go in before the sender is made.
struct Fx {
  explicit Fx(std::vector<std::pair<const char*, const char*>> params = {},
              StripEncoder::Options options = {}, int width = 64, int height = 60)
      : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, width, height)), source(&pb) {
    for (auto& p : params) this->params.push_back(std::make_unique<zeltest::ScopedParam>(p.first, p.second));
    factory.options = options;
    track = std::make_unique<rtp::RtpTestTrack>(
        rtp::Track::kindVideo, rtp::MediaFormat{97, 100000, "RFB", {}, "enc=0"}, 1200);
    sender = new rtp::VideoSender(track.get(), &source, &factory);
    track->setSender(std::unique_ptr<rtp::Sender>(sender));
  }
  // The track negotiated: the sender starts.
  void start() { sender->descriptionChanged(); }
  // Passes of the loop at the current time.
  void passes() {
    for (int i = 0; i < 50; i++) loop.processEvents(0);
  }
  void advance(int ms) {
    clock.advanceMs(ms);
    passes();
  }
  // 20 ms in steps of 1 ms: the packetiser's steps and the pacer's bursts.
  void run() {
    passes();
    for (int i = 0; i < 20; i++) advance(1);
  }
  // Acknowledges every datagram the track filed so far.
  void ackAll(int32_t lost = 0) {
    if (track->payloads.empty()) return;
    highest += uint16_t(track->payloads.back().seq - uint16_t(highest));
    sender->ack(plat::TimerClock::mono(), 10 * kMs, highest, lost);
  }
  // Steps of ms with everything acknowledged, until done or n steps.
  template <typename F>
  bool stepUntil(F done, int ms = 1, int n = 5000) {
    for (int i = 0; i < n; i++) {
      if (done()) return true;
      advance(ms);
      ackAll();
    }
    return done();
  }
  // Frame numbers (from 1, per encoder) of the filed payloads.
  int packetsOfFrame(int frame) const {
    int n = 0;
    for (const auto& p : track->payloads) n += p.bytes.size() > 1 && p.bytes[0] == frame;
    return n;
  }

  zeltest::ScopedFakeClock clock;
  std::vector<std::unique_ptr<zeltest::ScopedParam>> params;
  zeltest::ScopedParam timerKind{"_VideoPacketiserType", "Timer"};
  zeltest::ScopedParam logging{"_RtpLogging", "2"};
  io::FdSelectManager loop{true};
  plattest::LogCapture log{{"RtpDebug", "RtpVideoSender"}};
  rfb::ManagedPixelBuffer pb;
  rtp::RtpTestVideoSource source;
  StripFactory factory;
  std::unique_ptr<rtp::RtpTestTrack> track;
  rtp::VideoSender* sender;  // owned by track
  uint32_t highest = 0xFFFFFFFF;
};

int count(const plattest::LogCapture& log, const std::string& part) {
  int n = 0;
  for (const std::string& l : log.lines) n += l.find(part) != std::string::npos;
  return n;
}

rfb::Region rows(int y1, int y2, int width = 64) {
  return rfb::Region(rfb::Rect(0, y1, width, y2));
}

// The first frame goes at once; the encoder is made once, for the track's
// format; payloads reach the endpoint in order with the marker on the
// frame's last one, and the sequence numbers count from 0.
TEST(VideoSender, SendsAFrameAsNumberedPackets) {
  Fx f;
  f.source.changedAll();
  f.start();
  // 15 packets are more than the initial window: they need acknowledgements.
  ASSERT_TRUE(f.stepUntil([&] {
    return f.track->payloads.size() >= 15 && f.sender->state() == rtp::VideoSender::ST_GRABBING;
  }));
  ASSERT_EQ(f.factory.formats.size(), 1u);
  EXPECT_EQ(f.factory.formats[0].payloadType, 97);
  ASSERT_EQ(f.track->payloads.size(), 15u) << f.log.all();  // 60 rows in strips of 4
  for (size_t i = 0; i < f.track->payloads.size(); i++) {
    EXPECT_EQ(f.track->payloads[i].seq, i);
    EXPECT_EQ(f.track->payloads[i].endOfFrame, i == 14);
    EXPECT_EQ(f.track->payloads[i].bytes[1], i);
  }
  EXPECT_EQ(f.sender->lastSentSeq(), 14u);
  // Nothing else changed: the sender waits for the source.
  EXPECT_EQ(f.sender->state(), rtp::VideoSender::ST_GRABBING);
  EXPECT_EQ(f.factory.formats.size(), 1u);
}

// Colour-map changes go with the next frame only; a frame with nothing in
// it (a new size alone) is sent whole; the payload limit is the track's.
TEST(VideoSender, FrameJobCarriesMapRangeAndWholeEmptyFrames) {
  Fx f;
  f.start();
  f.sender->colourMapChanged(3, 2);
  f.sender->colourMapChanged(10, 1);
  rfb::UpdateInfo empty;
  ASSERT_EQ(f.sender->state(), rtp::VideoSender::ST_GRABBING);
  f.sender->frameGrabbed(f.pb, f.pb, empty);
  f.run();
  ASSERT_EQ(f.factory.log.changed.size(), 1u);
  EXPECT_TRUE(f.factory.log.changed[0].equals(rfb::Region(f.pb.getRect())));
  // A true-colour desktop has no map: the range is cut to nothing.
  EXPECT_EQ(f.factory.log.maps[0], std::make_pair(0, 0));
  EXPECT_EQ(f.factory.log.maxPayloadLens[0], 1200);
}

// A colour map of 256 entries, all black.
class TestMap : public rfb::ColourMap {
 public:
  void lookup(int, rfb::Rgb*) const override {}
  int size() const override { return 256; }
};

// Colour-map changes gather into the next frame's range and are then gone.
TEST(VideoSender, ColourMapChangesGoWithTheNextFrame) {
  struct Change {
    int first, count;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    int mapFirst, mapEnd;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one", {{3, 5}}, 3, 8},
      {"single entry", {{0, 1}}, 0, 1},
      {"two merge", {{10, 11}, {2, 3}}, 2, 21},
      {"empty ignored", {{5, 0}}, 0, 0},
  };
  TestMap map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fx f;
    rfb::ManagedPixelBuffer mapped(f.pb.getPF(), f.pb.getRect(), &map);
    f.start();
    for (const Change& ch : c.changes) f.sender->colourMapChanged(ch.first, ch.count);
    ASSERT_EQ(f.sender->state(), rtp::VideoSender::ST_GRABBING);
    rfb::UpdateInfo info;
    info.changed = rows(0, 4);
    f.sender->frameGrabbed(mapped, mapped, info);
    f.run();
    f.source.addChanged(rows(4, 8));
    f.run();
    ASSERT_EQ(f.factory.log.maps.size(), 2u);
    EXPECT_EQ(f.factory.log.maps[0], std::make_pair(c.mapFirst, c.mapEnd));
    EXPECT_EQ(f.factory.log.maps[1], std::make_pair(0, 0));
  }
}

// The sender keeps one request outstanding once a frame has gone, which
// the source serves when something changes; the sender withdraws it when
// it goes.
TEST(VideoSender, AsksForTheNextFrameAfterEachOne) {
  Fx f;
  f.start();
  EXPECT_EQ(f.source.waiting(), f.sender);
  f.source.addChanged(rows(0, 4));
  f.run();
  EXPECT_EQ(f.track->payloads.size(), 1u);
  EXPECT_EQ(f.source.waiting(), f.sender);
  f.source.addChanged(rows(4, 8));
  f.run();
  EXPECT_EQ(f.track->payloads.size(), 2u);
  const int stops = f.source.stops;
  f.track->setSender(nullptr);
  EXPECT_EQ(f.source.stops, stops + 1);
  EXPECT_EQ(f.source.waiting(), nullptr);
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
// copies with a new delta turn the older copy into changed pixels; a
// waiting request is served from the loop once something changes.
TEST(RtpTestVideoSource, ServesChangesOnce) {
  zeltest::ScopedFakeClock clock;
  io::FdSelectManager loop(true);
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
  loop.processEvents(0);
  EXPECT_TRUE(log.infos.empty());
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
  // Lost areas come back, clipped to the buffer, to the waiting request.
  src.regionLost(rfb::Region(rfb::Rect(60, 60, 80, 80)), true, false);
  EXPECT_EQ(log.infos.size(), 1u);
  loop.processEvents(0);
  ASSERT_EQ(log.infos.size(), 2u);
  EXPECT_TRUE(log.infos[1].changed.equals(rfb::Region(rfb::Rect(60, 60, 64, 64))));
  ASSERT_EQ(src.lost.size(), 1u);
  EXPECT_TRUE(src.lost[0].tellServer);
}

// The encoder's pixel format reaches the source once, with a request for
// the whole screen; a lossy encoder turning lossless asks for the screen
// again.
TEST(VideoSender, EncoderPixelFormatGoesToTheSource) {
  StripEncoder::Options o;
  o.pf = rfb::PixelFormat::native24();
  o.pf->bpp = 16;
  o.pf->depth = 16;
  Fx f({}, o);
  f.start();
  ASSERT_EQ(f.source.formats.size(), 1u);
  EXPECT_TRUE(f.source.formats[0] == *o.pf);
  ASSERT_FALSE(f.source.lost.empty());
  EXPECT_TRUE(f.source.lost[0].region.equals(rfb::Region(f.pb.getRect())));
  // The frame with the whole screen; later set-ups leave the format alone
  // (the test source keeps its own, so it is given once per set-up that
  // sees a difference).
  ASSERT_TRUE(f.stepUntil([&] { return f.track->payloads.size() >= 15; }));
  EXPECT_EQ(f.factory.log.changed.size(), 1u);
}

// Just in time: with a slow path the sender asks for the next frame only
// when what is queued would drain within the expected capture delay, so a
// second frame is grabbed shortly before the first one has left.
TEST(VideoSender, GrabsTheNextFrameJustInTime) {
  Fx f({{"_RtpVideoMaxSendRate", "120000"},
        {"_RtpCaptureDelay", "50"},
        {"_RtpMaxPacketizeDelay", "0"}},
       stripOptions(2, 1000));
  f.source.changedAll();
  f.start();
  f.run();
  // 30 packets of 1012 bytes: 250 ms at 120 kB/s.
  ASSERT_EQ(f.factory.log.changed.size(), 1u);
  f.source.addChanged(rows(0, 2));
  f.run();
  EXPECT_EQ(f.source.starts, 1);
  EXPECT_EQ(f.sender->state(), rtp::VideoSender::ST_WAITING);
  EXPECT_GT(f.sender->queuedPackets(), 10u);
  ASSERT_TRUE(f.stepUntil([&] { return f.source.starts == 2; }));
  // 50 ms hold about 6 packets at this rate.
  const int sentOfFirst = f.packetsOfFrame(1);
  EXPECT_LT(sentOfFirst, 30);
  EXPECT_GE(sentOfFirst, 30 - 8);
  EXPECT_TRUE(f.log.contains("Grabbing frame"));
}

// A key frame refreshes the screen over RtpKeyRefreshPeriod frames, one
// slice of rows each, top to bottom; with a period of 1 in one frame.
TEST(VideoSender, KeyFrameComesInSlices) {
  struct Case {
    const char* period;
    std::vector<std::pair<int, int>> slices;  // rows of each key-frame frame
  } cases[] = {
      {"1", {{0, 60}}},
      // 3840 pixels / 15 = 256 = 4 rows of 64.
      {"15", {{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}, {20, 24}, {24, 28}, {28, 32},
              {32, 36}, {36, 40}, {40, 44}, {44, 48}, {48, 52}, {52, 56}, {56, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    Fx f({{"RtpKeyRefreshPeriod", c.period},
          {"RtpKeyIntervalMs", "100"},
          {"RtpKeyIntervalFrames", "10000"}});
    f.source.addChanged(rows(0, 8));
    f.start();
    f.run();
    ASSERT_EQ(f.factory.log.changed.size(), 1u);
    EXPECT_TRUE(f.sender->keyTimerRunning());
    // The backstop key frame comes 2 x RtpKeyIntervalMs after that frame.
    f.advance(150);
    EXPECT_EQ(f.factory.log.changed.size(), 1u);
    ASSERT_TRUE(f.stepUntil([&] {
      return f.factory.log.changed.size() == 1 + c.slices.size() && f.sender->keyRegion().isEmpty();
    }));
    for (size_t i = 0; i < c.slices.size(); i++)
      EXPECT_TRUE(f.factory.log.changed[1 + i].equals(rows(c.slices[i].first, c.slices[i].second)))
          << i << ": " << f.factory.log.changed[1 + i].print();
    EXPECT_TRUE(f.log.contains("Key frame timeout"));
    EXPECT_EQ(f.log.contains("Requesting frame (key frame slice)"), c.slices.size() > 1);
    // Done: no further frames without changes.
    f.advance(10);
    EXPECT_EQ(f.factory.log.changed.size(), 1 + c.slices.size());
  }
}

// A copy whose source lies in the part still to be refreshed by the key
// frame goes as changed pixels; a copy from refreshed rows stays a copy.
TEST(VideoSender, CopyFromStaleKeyAreaBecomesChange) {
  struct Case {
    const char* what;
    int y1, y2, dy;  // destination rows and the offset to them
    bool staysCopy;
  } cases[] = {
      {"from rows still to be refreshed", 50, 54, -6, false},
      {"from refreshed rows", 0, 2, -2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f({{"RtpKeyRefreshPeriod", "15"}, {"RtpKeyIntervalMs", "100"},
          {"RtpKeyIntervalFrames", "10000"}});
    f.source.addChanged(rows(0, 4));
    f.start();
    f.run();
    // The key frame starts with rows 0-4 (the last slice is rows 56-60).
    ASSERT_TRUE(f.stepUntil([&] { return f.factory.log.changed.size() >= 2; }));
    ASSERT_TRUE(f.factory.log.changed[1].equals(rows(0, 4)));
    const size_t n = f.factory.log.changed.size();
    f.source.addCopied(rows(c.y1, c.y2), plat::Point(0, c.dy));
    ASSERT_TRUE(f.stepUntil([&] { return f.factory.log.changed.size() > n; }));
    EXPECT_EQ(f.factory.log.copied[n].equals(rows(c.y1, c.y2)), c.staysCopy)
        << n << " " << f.factory.log.changed[n].print();
    EXPECT_EQ(f.factory.log.changed[n].intersect(rows(c.y1, c.y2)).isEmpty(), c.staysCopy);
  }
}

// NACKed numbers are looked up among the possibly lost, the timed-out and
// the in-flight packets; their areas are asked for again; an entry taken
// from the possibly lost cannot be found twice; unknown numbers change
// nothing.
TEST(VideoSender, NacksFindPacketsInEveryList) {
  Fx f;
  f.source.addChanged(rows(0, 20));  // frame 1: seqs 0-4, rows 4 each
  f.start();
  f.run();
  ASSERT_EQ(f.track->payloads.size(), 5u);
  f.advance(20);
  f.source.addChanged(rows(20, 40));  // frame 2: seqs 5-9, sent 40 ms later
  f.run();
  ASSERT_EQ(f.track->payloads.size(), 10u);
  f.advance(40);
  // Seqs 0-1 reported with one loss: possibly lost.
  f.sender->ack(plat::TimerClock::mono(), 10 * kMs, 1, 1);
  EXPECT_EQ(f.sender->possLostPackets(), 2u);
  // The RTO takes the older frame's in-flight packets first.
  for (int i = 0; i < 1000 && f.sender->rtodPackets() == 0; i++) f.advance(1);
  EXPECT_EQ(f.sender->rtodPackets(), 3u);
  EXPECT_EQ(f.sender->inFlightPackets(), 5u);
  f.source.lost.clear();
  f.log.clear();

  const uint16_t first[] = {1, 3, 7, 42};
  f.sender->nack(4, first);
  EXPECT_TRUE(f.log.contains("Received NACK: 1 found in possLostPkts"));
  EXPECT_TRUE(f.log.contains("Received NACK: 3 found in rtodPkts"));
  EXPECT_TRUE(f.log.contains("Received NACK: 7 found in inFlightPkts"));
  EXPECT_TRUE(f.log.contains("Received NACK: 42 not found"));
  ASSERT_EQ(f.source.lost.size(), 1u);
  EXPECT_TRUE(f.source.lost[0].region.equals(rows(4, 8).unite(rows(12, 16)).unite(rows(28, 32))))
      << f.source.lost[0].region.print();
  EXPECT_FALSE(f.source.lost[0].tellServer);
  EXPECT_TRUE(f.source.lost[0].invalidate);
  EXPECT_EQ(f.sender->possLostPackets(), 1u);

  f.log.clear();
  f.source.lost.clear();
  const uint16_t again[] = {1};
  f.sender->nack(1, again);
  EXPECT_TRUE(f.log.contains("Received NACK: 1 not found"));
  EXPECT_TRUE(f.source.lost.empty());
  const uint16_t older[] = {0, 2, 9};
  f.sender->nack(3, older);
  EXPECT_TRUE(f.log.contains("Received NACK: 0 found in possLostPkts"));
  EXPECT_TRUE(f.log.contains("Received NACK: 2 found in rtodPkts"));
  EXPECT_TRUE(f.log.contains("Received NACK: 9 found in inFlightPkts"));
  ASSERT_EQ(f.source.lost.size(), 1u);
  EXPECT_TRUE(f.source.lost[0].region.equals(rows(0, 4).unite(rows(8, 12)).unite(rows(36, 40))));
}

// Receiver reports in turn: new losses park the acknowledged packets as
// possibly lost until their frame is acknowledged, which asks for their
// area; a falling loss count moves nothing; a report with nothing new is
// ignored.
TEST(VideoSender, ReceiverReportsTrackLosses) {
  Fx f;
  f.source.addChanged(rows(0, 20));
  f.start();
  f.run();
  ASSERT_EQ(f.track->payloads.size(), 5u);
  struct Step {
    uint32_t highest;
    int32_t lost;
    size_t possLost, inFlight;
    bool repair;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* line;  // logged when the frame is acknowledged
  } cases[] = {
      {"the loss stands",
       {{2, 1, 3, 2, false}, {2, 1, 3, 2, false}, {4, 1, 0, 0, true}},
       "Detected missing NACKs: 1 lost, 0 NACKed"},
      {"late arrivals take the loss back",
       {{2, 1, 3, 2, false}, {2, 0, 3, 2, false}, {2, 0, 3, 2, false}, {4, 0, 0, 0, false}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f;
    f.source.addChanged(rows(0, 20));
    f.start();
    f.run();
    ASSERT_EQ(f.track->payloads.size(), 5u);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      f.source.lost.clear();
      f.advance(1);
      f.sender->ack(plat::TimerClock::mono(), 10 * kMs, s.highest, s.lost);
      EXPECT_EQ(f.sender->possLostPackets(), s.possLost);
      EXPECT_EQ(f.sender->inFlightPackets(), s.inFlight);
      EXPECT_EQ(!f.source.lost.empty(), s.repair);
      if (s.repair) {
        EXPECT_TRUE(f.source.lost[0].region.equals(rows(0, 12)));
      }
    }
    if (c.line) {
      EXPECT_TRUE(f.log.contains(c.line)) << f.log.all();
    }
  }
}

// Unacknowledged packets time out: they leave the in-flight bytes, the
// model hears of it and a key frame is brought forward.
TEST(VideoSender, RtoMovesPacketsAside) {
  Fx f;
  f.source.addChanged(rows(0, 20));
  f.start();
  f.run();
  ASSERT_EQ(f.sender->inFlightPackets(), 5u);
  EXPECT_TRUE(f.sender->rtoTimerRunning());
  f.advance(900);
  EXPECT_EQ(f.sender->rtodPackets(), 0u);
  f.advance(150);
  EXPECT_TRUE(f.log.contains("RTO hit"));
  EXPECT_EQ(f.sender->rtodPackets(), 5u);
  EXPECT_EQ(f.sender->inFlightBytes(), 0);
  EXPECT_EQ(f.sender->model().recovery(), io::BbrModel::RECOVERY_RTO);
  EXPECT_TRUE(f.sender->keyTimerRunning());
  // A late report of them all ends it.
  f.sender->ack(plat::TimerClock::mono(), 10 * kMs, 4, 0);
  EXPECT_EQ(f.sender->rtodPackets(), 0u);
}

// A PAUSE that comes while a frame is being encoded completes once its
// last packet has left, and PAUSED carries that packet's number; no frame
// is asked for while paused; RESUME starts again.
TEST(VideoSender, PauseDuringEncodingCompletesAfterTheFrame) {
  Fx f;
  f.source.addChanged(rows(0, 40));  // 10 packets, one per timer pass
  f.start();
  ASSERT_EQ(f.sender->state(), rtp::VideoSender::ST_ENCODING);
  rtp::RtcpReader::Packet pause;
  pause.pauseResume = rtp::RtcpReader::PAUSE;
  pause.pauseId = f.track->pauseId();
  pause.senderSsrc = 77;
  f.track->handlePauseResume(pause);
  EXPECT_EQ(f.track->pauseState(), rtp::Track::pausing);
  f.source.addChanged(rows(40, 44));
  f.run();
  f.ackAll();
  f.advance(5);
  EXPECT_EQ(f.track->pauseState(), rtp::Track::paused);
  ASSERT_EQ(f.track->payloads.size(), 10u);
  EXPECT_EQ(f.track->pausedSeq(), 9u);
  EXPECT_EQ(f.sender->lastSentSeq(), 9u);
  const int starts = f.source.starts;
  f.advance(100);
  EXPECT_EQ(f.source.starts, starts);
  EXPECT_FALSE(f.sender->active());

  rtp::RtcpReader::Packet resume = pause;
  resume.pauseResume = rtp::RtcpReader::RESUME;
  resume.pauseId = f.track->pauseId();
  f.track->handlePauseResume(resume);
  f.run();
  EXPECT_TRUE(f.sender->active());
  EXPECT_EQ(f.track->payloads.size(), 11u);
}

// A send failure that repeats is logged once; the packets count as sent.
TEST(VideoSender, RepeatedSendFailureIsLoggedOnce) {
  Fx f;
  f.track->sendError = "no route to host";
  f.source.addChanged(rows(0, 8));
  f.start();
  f.run();
  f.advance(10);
  f.source.addChanged(rows(8, 16));
  f.run();
  f.advance(10);
  EXPECT_EQ(count(f.log, "Error sending RTP packet: no route to host"), 1);
  EXPECT_GE(f.sender->packetsSent(), 2u);
  EXPECT_TRUE(f.track->payloads.empty());
}

// A packet that cannot be queued (too long for its record, or numbered out
// of turn) ends this connection's video; the process goes on.
TEST(VideoSender, PacketThatCannotBeQueuedEndsTheMedia) {
  struct Case {
    const char* what;
    int length;
    uint32_t seqStep;
  } cases[] = {
      {"too long", 1600, 1},
      {"too short", 4, 1},
      {"a gap in the numbers", 100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fx f;
    f.source.addChanged(rows(0, 8));
    f.start();
    f.run();
    ASSERT_EQ(f.track->payloads.size(), 2u);
    std::vector<rtp::VideoPacket> batch(2);
    for (size_t i = 0; i < batch.size(); i++) {
      batch[i].len = i == 1 ? c.length : 100;
      batch[i].extSeq = 2 + uint32_t(i) * c.seqStep;
      batch[i].frame = 1;
    }
    f.sender->packetsReady(batch, f.track->ssrc(), false);
    EXPECT_TRUE(f.sender->mediaEnded());
    EXPECT_TRUE(f.log.contains("Error queueing RTP packet"));
    EXPECT_EQ(f.sender->queuedPackets(), 0u);
    f.advance(50);
    const int frames = int(f.factory.log.changed.size());
    f.source.addChanged(rows(20, 30));
    f.advance(50);
    EXPECT_EQ(int(f.factory.log.changed.size()), frames);
  }
}

// An encoder that writes a payload no packet can hold ends the media too.
TEST(VideoSender, OverlongPayloadEndsTheMedia) {
  StripEncoder::Options o;
  o.oversize = true;
  Fx f({}, o);
  f.source.addChanged(rows(0, 8));
  f.start();
  f.run();
  EXPECT_TRUE(f.sender->mediaEnded());
  EXPECT_TRUE(f.log.contains("Error packetising RTP frame: Error queueing packet"));
}

// An encoder failure ends the frame; the next frame goes as usual.
TEST(VideoSender, EncoderFailureEndsOnlyTheFrame) {
  StripEncoder::Options o;
  o.failAt = 1;
  Fx f({}, o);
  f.source.addChanged(rows(0, 8));
  f.start();
  f.run();
  EXPECT_TRUE(f.log.contains("Error packetising RTP frame: strip failed"));
  EXPECT_FALSE(f.sender->mediaEnded());
  EXPECT_EQ(f.sender->state(), rtp::VideoSender::ST_GRABBING);
}

// A viewer that never acknowledges nor reads: over twenty simulated minutes
// of a changing screen the queue stays within one frame and a window, and
// the lists of packets of unknown fate stay bounded.
TEST(VideoSender, SilentViewerDoesNotGrowTheQueues) {
  Fx f;
  f.start();
  size_t maxQueued = 0, maxRtod = 0;
  for (int i = 0; i < 20 * 60 * 10; i++) {
    f.source.addChanged(rows(0, 40));  // 10 packets a frame
    f.advance(100);
    maxQueued = std::max(maxQueued, f.sender->queuedPackets());
    maxRtod = std::max(maxRtod, f.sender->rtodPackets() + f.sender->possLostPackets());
  }
  const size_t window = size_t(f.sender->model().cwnd() / 1000 + 1);
  EXPECT_LE(maxQueued, 10 + window + 10);
  EXPECT_LE(maxRtod, 1024u);
  EXPECT_GT(f.factory.log.changed.size(), 1u);
}

// A full intra request for this stream asks the source for the whole
// screen, read again.
TEST(VideoSender, FullIntraRequestRefreshesTheScreen) {
  Fx f;
  f.start();
  f.source.lost.clear();
  const uint32_t other = f.track->ssrc() + 1;
  f.sender->fullIntraRequest(1, &other);
  EXPECT_TRUE(f.source.lost.empty());
  const uint32_t mine[] = {other, f.track->ssrc()};
  f.sender->fullIntraRequest(2, mine);
  ASSERT_EQ(f.source.lost.size(), 1u);
  EXPECT_TRUE(f.source.lost[0].region.equals(rfb::Region(f.pb.getRect())));
  EXPECT_TRUE(f.source.lost[0].tellServer);
}

}  // namespace
