// Generation-6 video end to end: viewers on TCP with their UDP media
// association on loopback, the real peer connection, video sender,
// packetisers and RFB encoder. The viewer reads the RTP datagrams,
// decodes their payloads, acknowledges with receiver reports and NACKs
// what it missed; what it paints must equal the desktop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "PacketBuilder.h"
#include "RfbTestUtil.h"
#include "RtpTestVideoSource.h"
#include "ScopedParam.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SProtoV6.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/Track.h"
#include "rtp/VideoSender.h"
#include "support/RfbTestClientV6.h"
#include "support/TestLoop.h"
#include "support/TestMediaTransport.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

const uint32_t kViewerSsrc = 1111;
const int kW = 96, kH = 64;

std::string offer(const std::string& fmtp) {
  return "v=0\r\no=- 4242 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0\r\n"
         "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
         "a=fmtp:96 " + fmtp + "\r\n"
         "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
         "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
}

using rtptest::Pkt;

// A receiver report about the server's stream; lsr: from its last sender
// report (the server takes blocks without one as a call for a report).
std::string rr(uint32_t about, uint32_t highest, uint32_t lost, uint32_t lsr) {
  return Pkt().u8(0x81).u8(201).u16(7).u32(kViewerSsrc)
      .u32(about).u32(lost & 0xffffff).u32(highest).u32(0).u32(lsr).u32(0).s;
}
// A generic NACK with one entry per number.
std::string nack(uint32_t about, const std::vector<uint16_t>& seqs) {
  Pkt p;
  p.u8(0x81).u8(205).u16(uint16_t(2 + seqs.size())).u32(kViewerSsrc).u32(about);
  for (uint16_t s : seqs) p.u16(s).u16(0);
  return p.s;
}
std::string pauseResume(uint32_t target, int type, uint16_t id) {
  return Pkt().u8(0x89).u8(205).u16(4).u32(kViewerSsrc).u32(0).u32(target).u8(type << 4).u8(0)
      .u16(id).s;
}

class VideoOwner : public TestServerConnV5 {
 public:
  using TestServerConnV5::TestServerConnV5;
  rtp::VideoSource* videoSource() override { return video; }
  rtp::VideoSource* video = nullptr;
};

// One viewer with its own connection, desktop and source, on a loop that
// all viewers of a test share.
struct Viewer {
  Viewer(TestLoop& loop, bool withSource = true)
      : loop(loop), desktop(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)), source(&desktop) {
    paint(1, desktop.getRect());
    int accepted = -1;
    clientFd = listener.connect(&accepted);
    conn = std::make_unique<VideoOwner>(&ciphers, &auth, &desktop);
    if (withSource) conn->video = &source;
    fdio = new MediaFdIo(accepted, &transport);
    client = std::make_unique<RfbTestClientV6>(clientFd, loop.wait());
    conn->attach(fdio);
  }
  ~Viewer() {
    conn->releaseIo();
    loop.settle();
    conn.reset();
    close(clientFd);
  }

  void connect(const std::string& fmtp) { client->connectV6(offer(fmtp)); }
  rfb::SProtoV6* proto() { return static_cast<rfb::SProtoV6*>(conn->proto()); }
  rtp::Track* track() { return proto()->video(); }
  rtp::VideoSender* sender() {
    return track() ? dynamic_cast<rtp::VideoSender*>(track()->sender()) : nullptr;
  }
  void sendRtcp(const std::string& bytes) {
    transport.sendFromViewer(Pkt().u16(5004).u16(5004).s + bytes);
  }

  // Paints r of the desktop with a pattern of seed and tells the source.
  void paint(int seed, const rfb::Rect& r) {
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++)
        desktop.fillRect(rfb::Rect(x, y, x + 1, y + 1),
                         desktop.getPF().pixelFromRgb(
                             {(x * 7 + seed * 40) & 255, (y * 5 + seed) & 255, (x * y) & 255},
                             nullptr));
    source.addChanged(rfb::Region(r));
  }

  // Takes what reached the viewer: RTP is decoded (every dropEvery-th
  // datagram thrown away first), gaps are NACKed, and a report says how
  // far the stream got.
  void receive() {
    std::vector<uint16_t> missing;
    for (std::string& d : transport.drainAtViewer()) {
      if (d.size() < 4 + 12) continue;
      const std::string pkt = d.substr(4);
      const uint8_t pt = uint8_t(pkt[1]);
      if (pt >= 194 && pt <= 223) {
        // The middle of the NTP time of a sender report, for the next RR.
        for (size_t at = 0; at + 16 <= pkt.size();) {
          const auto b = [&](size_t i) { return uint32_t(uint8_t(pkt[at + i])); };
          if (b(1) == 200) lsr = b(10) << 24 | b(11) << 16 | b(12) << 8 | b(13);
          at += ((b(2) << 8 | b(3)) + 1) * 4;
        }
        continue;
      }
      datagrams++;
      const uint16_t seq = uint16_t(uint8_t(pkt[2]) << 8 | uint8_t(pkt[3]));
      const uint32_t ext = extend(seq);
      if (dropEvery && datagrams % dropEvery == 0) {
        dropped++;
        continue;
      }
      if (started && ext > highest + 1)
        for (uint32_t s = highest + 1; s < ext; s++) {
          if (!got.count(s)) missing.push_back(uint16_t(s));
        }
      got.insert(ext);
      if (!started || ext > highest) highest = ext;
      started = true;
      rtpPackets++;
      const std::vector<uint8_t> payload(pkt.begin() + 12, pkt.end());
      try {
        client->video.payload(payload);
      } catch (std::exception& e) {
        decodeErrors++;
      }
    }
    if (!started || !acking) return;
    const uint32_t ssrc = track()->ssrc();
    if (!missing.empty()) {
      nacks += int(missing.size());
      sendRtcp(nack(ssrc, missing));
    }
    uint32_t lost = 0;
    for (uint32_t s = first; s <= highest; s++) lost += !got.count(s);
    sendRtcp(rr(ssrc, highest, lost, lsr));
  }
  uint32_t extend(uint16_t seq) {
    if (!started) {
      first = seq;
      return seq;
    }
    return highest + uint32_t(int16_t(uint16_t(seq - uint16_t(highest))));
  }
  bool showsDesktop() {
    if (client->video.width != kW || client->video.height != kH) return false;
    rfb::Region painted;
    std::vector<uint8_t> picture;
    try {
      picture = client->video.paint(&painted);
    } catch (std::exception&) {
      return false;
    }
    if (!painted.equals(rfb::Region(desktop.getRect()))) return false;
    int stride = 0;
    const uint8_t* src = desktop.getPixelsR(desktop.getRect(), &stride);
    for (int y = 0; y < kH; y++)
      if (memcmp(&picture[size_t(y) * kW * 4], src + size_t(y) * stride * 4, size_t(kW) * 4) != 0)
        return false;
    return true;
  }

  TestLoop& loop;
  rfb::ManagedPixelBuffer desktop;
  rtp::RtpTestVideoSource source;
  LoopbackListener listener;
  TestMediaTransport transport;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  int clientFd = -1;
  std::unique_ptr<VideoOwner> conn;
  MediaFdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<RfbTestClientV6> client;
  int dropEvery = 0;
  bool acking = true;
  int datagrams = 0, dropped = 0, rtpPackets = 0, nacks = 0, decodeErrors = 0;
  bool started = false;
  uint32_t first = 0, highest = 0;
  uint32_t lsr = 0;
  std::set<uint32_t> got;
};

struct MediaLoop : TestLoop {
  MediaLoop() : TestLoop(std::chrono::seconds(60)) {
    registerAll();
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(true);
  }
  ~MediaLoop() { rfb::SConnection::registerProtoFactories(false); }
  // Passes of the loop, each viewer taking its datagrams, until done.
  template <typename F>
  bool receiveUntil(std::vector<Viewer*> viewers, F done) {
    return runUntil([&] {
      for (Viewer* v : viewers) v->receive();
      return done();
    });
  }
};

// The viewer's picture equals the desktop, whole at first and after
// changes, in raw and in ZRLE, lossless both.
TEST(SProtoV6Video, FramesDecodeToTheDesktop) {
  for (const char* fmtp : {"enc=0", "enc=16"}) {
    SCOPED_TRACE(fmtp);
    MediaLoop s;
    Viewer v(s);
    v.connect(fmtp);
    ASSERT_NE(v.sender(), nullptr);
    ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
    v.paint(2, rfb::Rect(10, 5, 40, 30));
    v.paint(3, rfb::Rect(60, 40, 96, 64));
    ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
    EXPECT_EQ(v.decodeErrors, 0);
    EXPECT_EQ(v.nacks, 0);
  }
}

// With every fifth datagram lost the NACKs and reports make the sender
// encode the lost areas again until the picture is right.
TEST(SProtoV6Video, LostDatagramsAreRepairedByEncodingAgain) {
  MediaLoop s;
  Viewer v(s);
  v.dropEvery = 5;
  v.connect("enc=0");
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
  EXPECT_GT(v.dropped, 0);
  EXPECT_GT(v.nacks, 0);
  for (int seed = 4; seed < 8; seed++) v.paint(seed, rfb::Rect(0, seed * 4, kW, seed * 4 + 20));
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
  EXPECT_EQ(v.decodeErrors, 0);
}

// PAUSE: no video while paused even though the desktop changes; RESUME
// brings the picture up to date.
TEST(SProtoV6Video, PauseAndResume) {
  MediaLoop s;
  Viewer v(s);
  v.connect("enc=0");
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
  rtp::Track* t = v.track();
  v.sendRtcp(pauseResume(t->ssrc(), 0, t->pauseId()));
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return t->pauseState() == rtp::Track::paused; }));
  const int before = v.rtpPackets;
  v.paint(9, rfb::Rect(0, 0, 50, 50));
  s.runFor(300);
  v.receive();
  EXPECT_EQ(v.rtpPackets, before);
  EXPECT_FALSE(v.showsDesktop());
  v.sendRtcp(pauseResume(t->ssrc(), 1, t->pauseId()));
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
  EXPECT_GT(v.rtpPackets, before);
}

// The SSRC changes (a collision) while a frame is being encoded: that
// frame's packets are dropped, and the frames after it flow under the new
// SSRC.
TEST(SProtoV6Video, SsrcChangeDuringAFrameKeepsTheVideoGoing) {
  zeltest::ScopedParam timer("_VideoPacketiserType", "Timer");
  MediaLoop s;
  Viewer v(s);
  v.connect("enc=0");
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
  v.paint(11, rfb::Rect(0, 0, kW, kH));
  ASSERT_TRUE(s.runUntil([&] { return v.sender()->state() == rtp::VideoSender::ST_ENCODING; }));
  const uint32_t old = v.track()->ssrc();
  v.track()->ssrcCollision();
  ASSERT_NE(v.track()->ssrc(), old);
  ASSERT_TRUE(s.runUntil([&] { return v.sender()->state() != rtp::VideoSender::ST_ENCODING; }));
  v.paint(12, rfb::Rect(0, 0, kW, kH));
  ASSERT_TRUE(s.receiveUntil({&v}, [&] { return v.showsDesktop(); }));
}

// A connection whose owner hands out no video source (a viewer without
// the right to view) has a video track without a sender: nothing comes.
TEST(SProtoV6Video, NoSourceNoVideo) {
  MediaLoop s;
  Viewer v(s, false);
  v.connect("enc=0");
  ASSERT_NE(v.track(), nullptr);
  EXPECT_EQ(v.sender(), nullptr);
  v.paint(5, rfb::Rect(0, 0, kW, kH));
  s.runFor(300);
  v.receive();
  EXPECT_EQ(v.rtpPackets, 0);
}

// Five viewers at once, two with packetiser threads and three on timers:
// every one sees its own desktop.
TEST(SProtoV6Video, ThreadedAndTimerPacketisersSideBySide) {
  zeltest::ScopedParam threads("_VideoPacketizerThreadsMax", "2");
  MediaLoop s;
  std::vector<std::unique_ptr<Viewer>> viewers;
  std::vector<Viewer*> all;
  for (int i = 0; i < 5; i++) {
    viewers.push_back(std::make_unique<Viewer>(s));
    viewers.back()->paint(20 + i, rfb::Rect(0, 0, kW, kH));
    viewers.back()->connect(i % 2 ? "enc=16" : "enc=0");
    all.push_back(viewers.back().get());
  }
  int threaded = 0;
  for (Viewer* v : all) {
    ASSERT_NE(v->sender(), nullptr);
    threaded += v->sender()->threaded();
  }
  EXPECT_EQ(threaded, 2);
  EXPECT_EQ(rtp::VideoSender::threadedPacketisers(), 2);
  const auto allShow = [&] {
    for (Viewer* v : all)
      if (!v->showsDesktop()) return false;
    return true;
  };
  ASSERT_TRUE(s.receiveUntil(all, allShow));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < all.size(); i++)
      all[i]->paint(40 + round * 5 + int(i), rfb::Rect(int(i) * 10, round * 10, int(i) * 10 + 30,
                                                        round * 10 + 25));
    ASSERT_TRUE(s.receiveUntil(all, allShow));
  }
}

// A viewer that never reads nor acknowledges: the desktop keeps changing,
// yet the sender holds no more than a frame and a window of packets.
TEST(SProtoV6Video, SilentViewerKeepsTheQueueShort) {
  MediaLoop s;
  Viewer v(s);
  v.acking = false;
  v.connect("enc=0");
  ASSERT_NE(v.sender(), nullptr);
  size_t most = 0;
  for (int i = 0; i < 100; i++) {
    v.paint(i, rfb::Rect(0, 0, kW, kH));
    s.runFor(10);
    most = std::max(most, v.sender()->queuedPackets() + v.sender()->inFlightPackets());
  }
  // A whole raw frame is 24 kB: about 21 packets; the initial window 10.
  EXPECT_LE(most, 21u + 12u);
  EXPECT_GT(v.sender()->packetsSent(), 0u);
}

}  // namespace
}  // namespace rfbtest
