// A viewer of generation 6 against a server connection over a socket pair:
// the test cipher suite and method, then the media negotiation through the
// RTP test peer connection, whose media channel runs on a real UDP
// association on loopback.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RfbTestUtil.h"
#include "RtpTestPeerConnection.h"
#include "RtpTestVideoSource.h"
#include "TestMediaTransport.h"
#include "io/FdIo.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SProtoV6.h"
#include "rfb/VideoEncoderRfb.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/ZRLEEncoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"
#include "rtp/VideoSender.h"
#include "support/RfbTestClientV6.h"
#include "support/TestMediaTransport.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

const char kOffer[] =
    "v=0\r\n"
    "m=video 9 RTP/AVP 96\r\n"
    "a=rtpmap:96 RFB/100000\r\n";

class V6SocketOwner : public TestServerConnV5 {
 public:
  using TestServerConnV5::TestServerConnV5;
  rtp::VideoSource* videoSource() override { return video; }
  void pointerEvent(rfb::SConnection&, const plat::Point& p, int mask, bool flag) override {
    events.push_back({p, mask, flag});
  }
  struct Event {
    plat::Point p;
    int mask;
    bool flag;
  };
  std::vector<Event> events;
  rtp::VideoSource* video = nullptr;
};

struct V6Socket : TestLoop {
  // desktop: not owned; outlives this; null for the 64 x 48 test pattern.
  explicit V6Socket(rfb::PixelBuffer* desktop = nullptr) : TestLoop(std::chrono::seconds(20)) {
    registerAll();
    rfb::SConnection::registerProtoFactories(true);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<V6SocketOwner>(&ciphers, &auth, desktop);
    fdio = new MediaFdIo(fds[0], &transport);
    client = std::make_unique<RfbTestClientV6>(clientFd, [this] {
      loop.processEvents(5);
      return std::chrono::steady_clock::now() < deadline;
    });
    conn->attach(fdio);
  }
  ~V6Socket() {
    conn->releaseIo();
    settle();
    conn.reset();
    close(clientFd);
    rfb::SConnection::registerProtoFactories(false);
  }
  rtp::RtpTestPeerConnection* peer() { return peers.last(); }

  TestMediaTransport transport;
  rtp::RtpTestPeerConnectionFactory peers;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  int clientFd = -1;
  std::unique_ptr<V6SocketOwner> conn;
  MediaFdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<RfbTestClientV6> client;
};

TEST(SProtoV6Client, ConnectsAndGetsTheAnswer) {
  V6Socket s;
  RfbTestClientV6::ServerInitV6 si = s.client->connectV6(kOffer);
  EXPECT_EQ(si.name, "test desktop");
  EXPECT_EQ(si.flag, 0);
  ASSERT_NE(s.peer(), nullptr);
  ASSERT_EQ(s.peer()->answers.size(), 1u);
  EXPECT_EQ(si.sdp, s.peer()->answers[0]);
  EXPECT_EQ(s.peer()->offers, std::vector<std::string>{kOffer});
  EXPECT_EQ(s.conn->clientInits, 1);
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  // The media session runs on the connection's own channel.
  ASSERT_TRUE(s.conn->mediaDgram);
  EXPECT_EQ(s.peer()->media(), s.conn->mediaDgram.get());
}

TEST(SProtoV6Client, PointerEventsThroughTheCipher) {
  V6Socket s;
  s.client->connectV6(kOffer);
  s.conn->viewRect = rfb::Rect(1920, 0, 1984, 48);
  s.client->sendPointer(10, 20, 1, false);
  s.client->sendPointer(10, 20, 2, true);
  ASSERT_TRUE(s.runUntil([&] { return s.conn->events.size() == 2; }));
  EXPECT_EQ(s.conn->events[0].p, plat::Point(1930, 20));
  EXPECT_FALSE(s.conn->events[0].flag);
  EXPECT_EQ(s.conn->events[1].p, plat::Point(10, 20));
  EXPECT_TRUE(s.conn->events[1].flag);
}

TEST(SProtoV6Client, RenegotiatesInBothDirections) {
  V6Socket s;
  s.client->connectV6(kOffer);

  // The viewer offers again: the server answers at once, finally.
  const std::string again = std::string(kOffer) + "a=again\r\n";
  s.client->sendMediaDescription(true, false, again);
  RfbTestClientV6::MediaDescription answer = s.client->readMediaDescription();
  EXPECT_FALSE(answer.isOffer);
  EXPECT_FALSE(answer.provisional);
  ASSERT_EQ(s.peer()->answers.size(), 2u);
  EXPECT_EQ(answer.sdp, s.peer()->answers[1]);

  // The server side offers; the viewer's provisional answer comes back.
  s.peer()->offer("v=0\r\ns=from server\r\n");
  RfbTestClientV6::MediaDescription offer = s.client->readMediaDescription();
  EXPECT_TRUE(offer.isOffer);
  EXPECT_EQ(offer.sdp, "v=0\r\ns=from server\r\n");
  s.client->sendMediaDescription(false, true, "v=0\r\ns=viewer answer\r\n");
  ASSERT_TRUE(s.runUntil([&] { return !s.peer()->remoteAnswers.empty(); }));
  EXPECT_EQ(s.peer()->remoteAnswers[0], "v=0\r\ns=viewer answer\r\n");
  EXPECT_EQ(s.peer()->provisionalRemoteAnswers, 1);
}

TEST(SProtoV6Client, CursorShapeArrivesAtOnce) {
  V6Socket s;
  s.client->connectV6(kOffer);
  rfb::CursorWithAlpha cursor(rfb::PixelFormat::rgba32(), rfb::Rect(-2, -3, 5, 4));
  cursor.image().fillRect(cursor.getRect(), 0x80402010u);
  s.conn->setCursor(cursor.clone());
  RfbTestClientV6::CursorShape shape =
      RfbTestClientV6::parseCursor(s.client->readMsgAnsweringKeys());
  EXPECT_EQ(shape.left, -2);
  EXPECT_EQ(shape.top, -3);
  EXPECT_EQ(shape.right, 5);
  EXPECT_EQ(shape.bottom, 4);
  EXPECT_EQ(shape.encoding, 0u);
  EXPECT_EQ(shape.image.size(), size_t(7 * 7 * 4));
}

// Other tests swap or drop entries of the process-wide encoder registry:
// the video tests need the real Raw and ZRLE encoders.
void registerVideoEncoders() {
  rfb::registerEncoder(rfb::kEncodingRaw, &rfb::RawEncoder::create, true);
  rfb::registerEncoder(rfb::kEncodingZRLE, &rfb::ZRLEEncoder::create, true);
}

// The video track of a payload size: the negotiated track, or, for another
// size, a track of that size fed by a sender of the negotiated format and
// the connection's encoder factory (the test peer connection's tracks all
// carry 1200 bytes).
class VideoCarrier {
 public:
  // Throws ClientError when the connection has no video sender.
  VideoCarrier(V6Socket& s, rtp::VideoSource& source, int maxPayloadLen) {
    track_ = s.peer()->track(rtp::Track::kindVideo);
    if (!track_) throw ClientError("no video track");
    sender_ = dynamic_cast<rtp::VideoSender*>(track_->sender());
    if (!sender_) throw ClientError("the video track has no sender");
    if (maxPayloadLen == track_->maxPayloadLen()) return;
    own_ =
        std::make_unique<rtp::RtpTestTrack>(rtp::Track::kindVideo, track_->format(), maxPayloadLen);
    auto sender = std::make_unique<rtp::VideoSender>(own_.get(), &source, sender_->factory());
    sender_ = sender.get();
    own_->setSender(std::move(sender));
    track_ = own_.get();
  }
  // Sends the source's frames; returns their payloads.
  std::vector<rtp::RtpTestTrack::Payload> send() {
    track_->payloads.clear();
    track_->sendFrames();
    return track_->payloads;
  }
  int encoding() const {
    auto* encoder = dynamic_cast<rfb::VideoEncoderRfb*>(sender_->encoder());
    return encoder ? encoder->getEncoding() : -1;
  }

 private:
  std::unique_ptr<rtp::RtpTestTrack> own_;
  rtp::RtpTestTrack* track_;  // not owned: the peer connection's, or own_
  rtp::VideoSender* sender_;  // not owned: the track's
};

// The viewer decodes the payloads; each one fits the track and the last ends
// the frame. Returns whether a rectangle was split over payloads.
bool receiveVideo(RfbTestClientV6& client, const std::vector<rtp::RtpTestTrack::Payload>& payloads,
                  int maxPayloadLen) {
  bool split = false;
  for (size_t i = 0; i < payloads.size(); i++) {
    EXPECT_LE(int(payloads[i].bytes.size()), maxPayloadLen);
    EXPECT_EQ(payloads[i].endOfFrame, i + 1 == payloads.size());
    size_t before = client.video.recs.size();
    client.video.payload(payloads[i].bytes);
    for (size_t r = before; r < client.video.recs.size(); r++)
      split = split || client.video.recs[r].fragments > 1;
  }
  return split;
}

// Whether the viewer's picture (frame-sized, as decoded) holds desktop's
// pixels in r.
bool samePixels(const std::vector<uint8_t>& picture, rfb::PixelBuffer& desktop,
                const rfb::Rect& r) {
  int bytesPP = desktop.getPF().bpp / 8;
  int stride = 0;
  const uint8_t* src = desktop.getPixelsR(r, &stride);
  const int w = desktop.width();
  for (int y = 0; y < r.height(); y++)
    if (memcmp(&picture[(size_t(r.tl.y + y) * w + r.tl.x) * bytesPP],
               src + size_t(y) * stride * bytesPP, size_t(r.width()) * bytesPP) != 0)
      return false;
  return true;
}

// The viewer's offer picks the encoding with "enc"; the desktop's frames
// decode back to its pixels, pixel for pixel, whole and for a changed
// rectangle, at each payload size.
TEST(SProtoV6Client, VideoDecodesBackToTheDesktop) {
  struct Case {
    const char* name;
    const char* fmtp;
    int encoding;
    int maxPayloadLen;
  } cases[] = {
      {"Raw", "enc=0", 0, 1200},
      {"Raw in small payloads", "enc=0", 0, 300},
      {"ZRLE", "enc=16,1", 16, 1200},
      {"ZRLE in small payloads", "enc=7,16,0", 16, 300},
  };
  const rfb::Rect changed(37, 21, 101, 70);
  registerVideoEncoders();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer desktop(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 150, 90));
    fillPattern(desktop);
    // Made first: the connection's sender holds a request to it at the end.
    rtp::RtpTestVideoSource source(&desktop);
    V6Socket s(&desktop);
    s.conn->video = &source;
    RfbTestClientV6::ServerInitV6 si = s.client->connectV6(RfbTestClientV6::videoOffer(c.fmtp));
    EXPECT_NE(si.sdp.find("sprop-init-size=150,90"), std::string::npos) << si.sdp;

    std::unique_ptr<VideoCarrier> carrier;
    ASSERT_NO_THROW(carrier = std::make_unique<VideoCarrier>(s, source, c.maxPayloadLen));
    source.changedAll();
    std::vector<rtp::RtpTestTrack::Payload> frame = carrier->send();
    EXPECT_EQ(carrier->encoding(), c.encoding);
    ASSERT_FALSE(frame.empty());
    bool split = false;
    ASSERT_NO_THROW(split = receiveVideo(*s.client, frame, c.maxPayloadLen));
    // A 16 x 16 raw tile alone is 1024 bytes.
    EXPECT_TRUE(split || c.maxPayloadLen >= 1024);
    const VideoPayloadDecoder& v = s.client->video;
    EXPECT_EQ(v.width, 150);
    EXPECT_EQ(v.height, 90);
    EXPECT_TRUE(v.pf == desktop.getPF());
    rfb::Region painted;
    std::vector<uint8_t> picture;
    ASSERT_NO_THROW(picture = v.paint(&painted));
    EXPECT_TRUE(painted.equals(rfb::Region(desktop.getRect())));
    EXPECT_TRUE(samePixels(picture, desktop, desktop.getRect()));

    // Part of the desktop changes: only that rectangle travels.
    for (int y = changed.tl.y; y < changed.br.y; y++)
      for (int x = changed.tl.x; x < changed.br.x; x++)
        desktop.fillRect(
            rfb::Rect(x, y, x + 1, y + 1),
            desktop.getPF().pixelFromRgb({(x * 13) & 255, 200, (x * y) & 255}, nullptr));
    source.addChanged(rfb::Region(changed));
    size_t before = v.recs.size();
    frame = carrier->send();
    ASSERT_NO_THROW(receiveVideo(*s.client, frame, c.maxPayloadLen));
    rfb::Region second;
    for (size_t r = before; r < v.recs.size(); r++)
      second.assignUnion(rfb::Region(v.recs[r].rect));
    // The sender widens changes to the encoder's 16 x 16 blocks.
    EXPECT_TRUE(second.equals(rfb::Region(changed)
                                  .alignedTo(plat::Point(16, 16), plat::Point(0, 0))
                                  .intersect(rfb::Region(desktop.getRect()))))
        << second.print();
    ASSERT_NO_THROW(picture = v.paint(&painted));
    EXPECT_TRUE(samePixels(picture, desktop, desktop.getRect()));
  }
}

// A video track that a re-offer brings in place of one that went away gets
// a sender, so the picture flows again; a track that stays keeps its sender.
TEST(SProtoV6Client, ReofferedVideoTrackGetsASender) {
  struct Case {
    const char* name;
    bool peerRemovesTrack;
    const char* fmtp;  // of the re-offer; the first offer has "enc=0"
    int encoding;
    bool sameTrack;
  } cases[] = {
      {"removed by the peer, offered again", true, "enc=0", 0, false},
      {"renegotiated to another format", false, "enc=16", 16, false},
      {"offered unchanged", false, "enc=0", 0, true},
  };
  registerVideoEncoders();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V6Socket s;
    rtp::RtpTestVideoSource source(&s.conn->desktop());
    s.conn->video = &source;
    s.client->connectV6(RfbTestClientV6::videoOffer("enc=0"));
    // The first sender has made its encoder; a new one has none yet.
    source.changedAll();
    ASSERT_EQ(s.peer()->sendFrames(), 1);
    if (c.peerRemovesTrack) {
      s.peer()->removeTrack(0);
      ASSERT_EQ(s.peer()->track(rtp::Track::kindVideo), nullptr);
    }

    s.client->sendMediaDescription(true, false, RfbTestClientV6::videoOffer(c.fmtp));
    RfbTestClientV6::MediaDescription answer = s.client->readMediaDescription();
    EXPECT_FALSE(answer.isOffer);
    // The answer carries the format parameters of the track's sender.
    EXPECT_NE(answer.sdp.find("sprop-init-size=64,48"), std::string::npos) << answer.sdp;
    rtp::RtpTestTrack* track = s.peer()->track(rtp::Track::kindVideo);
    ASSERT_NE(track, nullptr);
    auto* sender = dynamic_cast<rtp::VideoSender*>(track->sender());
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->encoder() != nullptr, c.sameTrack);

    source.changedAll();
    track->payloads.clear();
    EXPECT_EQ(s.peer()->sendFrames(), 1);
    auto* encoder = dynamic_cast<rfb::VideoEncoderRfb*>(sender->encoder());
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->getEncoding(), c.encoding);
    const std::vector<rtp::RtpTestTrack::Payload> frame = track->payloads;
    ASSERT_FALSE(frame.empty());
    ASSERT_NO_THROW(receiveVideo(*s.client, frame, track->maxPayloadLen()));
    rfb::Region painted;
    std::vector<uint8_t> picture;
    ASSERT_NO_THROW(picture = s.client->video.paint(&painted));
    EXPECT_TRUE(painted.equals(rfb::Region(s.conn->desktop().getRect())));
    EXPECT_TRUE(samePixels(picture, s.conn->desktop(), s.conn->desktop().getRect()));
  }
}

}  // namespace
}  // namespace rfbtest
