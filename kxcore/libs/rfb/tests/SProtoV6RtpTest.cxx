// A viewer of generation 6 over TCP on loopback against the RTP peer
// connection itself (no test factory): the SDP offer at ClientInit and the
// answer at ServerInit, re-negotiation, glare, SSRC collision and change,
// pause and resume, refused descriptions, and hostile datagrams on the UDP
// media channel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoopbackListener.h"
#include "PacketBuilder.h"
#include "RfbTestUtil.h"
#include "RtpTestVideoSource.h"
#include "aud/AudioSource.h"
#include "io/FdIo.h"
#include "rfb/SProtoV6.h"
#include "rtp/RtpPeerConnectionImpl.h"
#include "rtp/SdpSession.h"
#include "rtp/Track.h"
#include "support/RfbTestClientV6.h"
#include "support/TestLoop.h"
#include "support/TestMediaTransport.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

const uint32_t kViewerSsrc = 1111;

// The viewer's offer: receives video (and audio), announcing the SSRC its
// reports come from. audio: 0 none, 1 offered, 2 taken out of the bundle.
std::string viewerOffer(int version, int audio = 0) {
  std::string s = "v=0\r\no=- 4242 " + std::to_string(version) +
                  " IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0" +
                  (audio == 1 ? " a0" : "") +
                  "\r\n"
                  "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
                  "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
                  "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
  if (audio)
    s += std::string("m=audio ") + (audio == 1 ? "9" : "0") +
         " RTP/AVPF 111\r\na=mid:a0\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=ssrc:2222 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\na=bundle-only\r\n";
  return s;
}

// The viewer's answer to an offer of the server: same session, receiving
// every section with the offered formats.
std::string viewerAnswer(const rtp::SdpSession& offer) {
  rtp::SdpSession a = rtp::SdpSession::init("-", offer.sessionId, offer.sessionVersion);
  a.bundleGroup().mids = offer.bundleGroup().mids;
  for (const rtp::SdpMedia& m : offer.media) {
    rtp::SdpMedia r;
    r.type = m.type;
    r.proto = m.proto;
    r.mid = m.mid;
    r.formats = m.formats;
    r.attributes = {"rtcp-mux"};
    if (m.port == 0) {
      // A refused section stays refused.
      r.port = 0;
      r.direction = rtp::SdpMedia::kInactive;
      r.attributes.push_back("bundle-only");
    } else {
      r.port = 9;
      r.direction = rtp::SdpMedia::kRecvOnly;
      r.ssrcs.push_back({kViewerSsrc, "viewer", {}});
    }
    a.media.push_back(r);
  }
  return a.toText();
}

using rtptest::Pkt;

std::string rtpFrom(uint32_t ssrc, uint16_t seq = 1) {
  return Pkt().u8(0x80).u8(96).u16(seq).u32(1).u32(ssrc).zeros(16).s;
}
std::string rrFrom(uint32_t sender, uint32_t about, uint32_t cumulativeLost) {
  return Pkt()
      .u8(0x81).u8(201).u16(7).u32(sender)
      .u32(about).u32(cumulativeLost & 0xffffff).u32(1).u32(0).u32(0x1234).u32(0).s;
}
std::string pauseResume(uint32_t target, int type, uint16_t id) {
  return Pkt().u8(0x89).u8(205).u16(4).u32(kViewerSsrc).u32(0).u32(target).u8(type << 4).u8(0)
      .u16(id).s;
}
std::string byeOf(uint32_t ssrc, const std::string& reason) {
  Pkt p;
  size_t body = 4 + 1 + reason.size();
  size_t padded = (body + 3) / 4 * 4;
  p.u8(0x81).u8(203).u16(uint16_t(padded / 4)).u32(ssrc).u8(uint8_t(reason.size())).text(reason);
  return p.zeros(padded - body).s;
}

class RtpOwner : public TestServerConnV5 {
 public:
  using TestServerConnV5::TestServerConnV5;
  rtp::VideoSource* videoSource() override { return video; }
  aud::AudioSource* audioSource() override { return audio; }
  rtp::VideoSource* video = nullptr;
  aud::AudioSource* audio = nullptr;
};

// The server's kind of audio source; these tests start no capture.
struct TestAudioSource : aud::AudioSourcePulse {
  TestAudioSource() : aud::AudioSourcePulse("zeltest", false) {}
};

// A viewer on a TCP connection to the server connection, with the UDP
// media association under it.
struct RtpViewer : TestLoop {
  RtpViewer() : TestLoop(std::chrono::seconds(20)) {
    registerAll();
    rfb::SConnection::registerProtoFactories(true);
    int accepted = -1;
    clientFd = listener.connect(&accepted);
    conn = std::make_unique<RtpOwner>(&ciphers, &auth);
    source = std::make_unique<rtp::RtpTestVideoSource>(&conn->desktop());
    conn->video = source.get();
    fdio = new MediaFdIo(accepted, &transport);
    client = std::make_unique<RfbTestClientV6>(clientFd, wait());
    conn->attach(fdio);
  }
  ~RtpViewer() {
    conn->releaseIo();
    settle();
    conn.reset();
    close(clientFd);
    rfb::SConnection::registerProtoFactories(false);
  }

  rfb::SProtoV6* proto() { return static_cast<rfb::SProtoV6*>(conn->proto()); }
  rtp::RtpPeerConnectionImpl* peer() {
    return dynamic_cast<rtp::RtpPeerConnectionImpl*>(proto()->peer());
  }
  rtp::Track* video() { return proto()->video(); }

  void sendMedia(const std::string& bytes) {
    transport.sendFromViewer(Pkt().u16(5004).u16(5004).s + bytes);
  }
  // The RTCP packets of type pt among the datagrams that reached the
  // viewer since the last call, after a few passes of the server.
  std::vector<std::string> rtcpAtViewer(int pt) {
    runFor(20);
    for (std::string& d : transport.drainAtViewer())
      received.push_back(d.substr(4));
    std::vector<std::string> out;
    for (const std::string& d : received) {
      if (d.size() < 4 || uint8_t(d[1]) < 194 || uint8_t(d[1]) > 223) continue;
      for (size_t at = 0; at + 4 <= d.size();) {
        size_t len = (size_t(uint8_t(d[at + 2])) << 8 | uint8_t(d[at + 3])) * 4 + 4;
        if (uint8_t(d[at + 1]) == pt) out.push_back(d.substr(at, len));
        at += len;
      }
    }
    return out;
  }
  rtp::SdpSession connect(const std::string& offer) {
    RfbTestClientV6::ServerInitV6 si = client->connectV6(offer);
    return rtp::SdpSession::parse(si.sdp);
  }

  LoopbackListener listener;
  TestMediaTransport transport;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  int clientFd = -1;
  std::unique_ptr<RtpOwner> conn;
  std::unique_ptr<rtp::RtpTestVideoSource> source;
  MediaFdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<RfbTestClientV6> client;
  std::vector<std::string> received;
};

TEST(SProtoV6Rtp, OfferAtClientInitAnswerAtServerInit) {
  RtpViewer v;
  rtp::SdpSession answer = v.connect(viewerOffer(1));
  ASSERT_NE(v.peer(), nullptr);
  EXPECT_EQ(v.peer()->state(), rtp::RtpPeerConnectionImpl::STABLE);
  EXPECT_EQ(answer.sessionId, 4242u);
  EXPECT_EQ(answer.sessionVersion, 1u);
  EXPECT_EQ(answer.bundleGroup().mids, std::vector<std::string>{"v0"});
  ASSERT_EQ(answer.media.size(), 1u);
  const rtp::SdpMedia& m = answer.media[0];
  EXPECT_EQ(m.type, "video");
  EXPECT_EQ(m.mid, "v0");
  EXPECT_EQ(m.port, 9);
  EXPECT_TRUE(m.hasAttribute("rtcp-mux"));
  ASSERT_NE(v.video(), nullptr);
  ASSERT_EQ(m.ssrcs.size(), 1u);
  EXPECT_EQ(m.ssrcs[0].ssrc, v.video()->ssrc());
  EXPECT_EQ(v.peer()->remoteTrack(kViewerSsrc), v.video());
  EXPECT_EQ(v.conn->getState(), rfb::SConnection::kNormal);
}

// The viewer adds an audio section and later takes it out of the bundle:
// the audio track comes and goes, the video track stays.
TEST(SProtoV6Rtp, RenegotiationAddsAndRemovesAudio) {
  RtpViewer v;
  v.connect(viewerOffer(1));
  rtp::Track* video = v.video();

  struct Step {
    const char* what;
    int audio;
    int answerAudioPort;
    size_t tracks;
  };
  const Step steps[] = {
      {"audio offered", 1, 9, 2},
      {"audio removed", 2, 0, 1},
      {"audio again", 1, 9, 2},
  };
  int version = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    v.client->sendMediaDescription(true, false, viewerOffer(++version, s.audio));
    RfbTestClientV6::MediaDescription d = v.client->readMediaDescription();
    EXPECT_FALSE(d.isOffer);
    rtp::SdpSession answer = rtp::SdpSession::parse(d.sdp);
    EXPECT_EQ(answer.sessionVersion, uint64_t(version));
    ASSERT_EQ(answer.media.size(), 2u);
    EXPECT_EQ(answer.media[1].type, "audio");
    EXPECT_EQ(answer.media[1].port, s.answerAudioPort);
    EXPECT_EQ(answer.bundleGroup().contains("a0"), s.answerAudioPort != 0);
    EXPECT_EQ(v.peer()->tracks().size(), s.tracks);
    EXPECT_EQ(v.video(), video);
    EXPECT_EQ(v.peer()->state(), rtp::RtpPeerConnectionImpl::STABLE);
  }
}

// RTP from the viewer with the server's SSRC: BYE "Collision detected",
// and the server offers its new SSRC. The viewer either answers it, or
// sends its own offer across it, which the server answers before offering
// again.
TEST(SProtoV6Rtp, CollisionAndGlareFromBothSides) {
  for (bool viewerYields : {true, false}) {
    SCOPED_TRACE(viewerYields ? "viewer answers" : "viewer offers across");
    RtpViewer v;
    v.connect(viewerOffer(1));
    const uint32_t old = v.video()->ssrc();
    v.sendMedia(rtpFrom(old));
    RfbTestClientV6::MediaDescription offer = v.client->readMediaDescription();
    ASSERT_TRUE(offer.isOffer);
    EXPECT_EQ(v.rtcpAtViewer(203), std::vector<std::string>{byeOf(old, "Collision detected")});
    rtp::SdpSession o = rtp::SdpSession::parse(offer.sdp);
    ASSERT_EQ(o.media.size(), 1u);
    ASSERT_EQ(o.media[0].ssrcs.size(), 1u);
    EXPECT_NE(o.media[0].ssrcs[0].ssrc, old);
    EXPECT_EQ(o.media[0].ssrcs[0].ssrc, v.video()->ssrc());
    EXPECT_EQ(o.sessionVersion, 2u);
    EXPECT_EQ(v.peer()->state(), rtp::RtpPeerConnectionImpl::LOCAL_OFFER);

    if (viewerYields) {
      v.client->sendMediaDescription(false, false, viewerAnswer(o));
      ASSERT_TRUE(v.runUntil(
          [&] { return v.peer()->state() == rtp::RtpPeerConnectionImpl::STABLE; }));
      continue;
    }
    v.client->sendMediaDescription(true, false, viewerOffer(2));
    RfbTestClientV6::MediaDescription answer = v.client->readMediaDescription();
    EXPECT_FALSE(answer.isOffer);
    // The cancelled offer goes out again, answered this time.
    RfbTestClientV6::MediaDescription again = v.client->readMediaDescription();
    ASSERT_TRUE(again.isOffer);
    v.client->sendMediaDescription(false, false,
                                   viewerAnswer(rtp::SdpSession::parse(again.sdp)));
    ASSERT_TRUE(v.runUntil(
        [&] { return v.peer()->state() == rtp::RtpPeerConnectionImpl::STABLE; }));
    EXPECT_EQ(v.conn->getState(), rfb::SConnection::kNormal);
  }
}

// The server's own offer keeps a section for a track whose sender offers
// no format yet (the audio sender): refused, with the formats the viewer
// offered for it, so that the offer can be written and answered.
TEST(SProtoV6Rtp, ServerOfferKeepsASectionForATrackWithoutFormats) {
  plattest::LogCapture log({"RtpPeerConnection", "SProtoV6"});
  // The audio source outlives the sender that captures it.
  TestAudioSource audio;
  RtpViewer v;
  v.conn->audio = &audio;
  v.connect(viewerOffer(1, 1));
  ASSERT_NE(v.proto()->audio(), nullptr);
  ASSERT_NE(v.proto()->audio()->sender(), nullptr);
  v.sendMedia(rtpFrom(v.video()->ssrc()));
  RfbTestClientV6::MediaDescription offer;
  ASSERT_NO_THROW(offer = v.client->readMediaDescription()) << log.all();
  ASSERT_TRUE(offer.isOffer);
  rtp::SdpSession o = rtp::SdpSession::parse(offer.sdp);
  ASSERT_EQ(o.media.size(), 2u);
  const rtp::SdpMedia& a = o.media[1];
  EXPECT_EQ(a.type, "audio");
  EXPECT_EQ(a.mid, "a0");
  EXPECT_EQ(a.port, 0);
  EXPECT_EQ(a.direction, rtp::SdpMedia::kInactive);
  ASSERT_EQ(a.formats.size(), 1u);
  EXPECT_EQ(a.formats[0].encodingName, "opus");
  v.client->sendMediaDescription(false, false, viewerAnswer(o));
  ASSERT_TRUE(v.runUntil([&] {
    return !v.peer() || v.peer()->state() == rtp::RtpPeerConnectionImpl::STABLE;
  }));
  EXPECT_EQ(v.conn->getState(), rfb::SConnection::kNormal);
  EXPECT_TRUE(v.conn->closeErrors.empty()) << v.conn->closeErrors[0];
}

// A report of huge loss makes the server change its SSRC: it offers the
// new one and, once answered, says BYE "Changed SSRC" for the old one.
TEST(SProtoV6Rtp, SsrcChangesAfterExtremeLoss) {
  RtpViewer v;
  v.connect(viewerOffer(1));
  const uint32_t old = v.video()->ssrc();
  v.sendMedia(rrFrom(kViewerSsrc, old, 0x400000));
  RfbTestClientV6::MediaDescription offer = v.client->readMediaDescription();
  ASSERT_TRUE(offer.isOffer);
  rtp::SdpSession o = rtp::SdpSession::parse(offer.sdp);
  ASSERT_EQ(o.media.size(), 1u);
  ASSERT_EQ(o.media[0].ssrcs.size(), 1u);
  const uint32_t fresh = o.media[0].ssrcs[0].ssrc;
  EXPECT_NE(fresh, old);
  v.client->sendMediaDescription(false, false, viewerAnswer(o));
  ASSERT_TRUE(
      v.runUntil([&] { return v.peer()->state() == rtp::RtpPeerConnectionImpl::STABLE; }));
  EXPECT_EQ(v.rtcpAtViewer(203), std::vector<std::string>{byeOf(old, "Changed SSRC")});
  EXPECT_EQ(v.video()->ssrc(), fresh);
}

// RESUME is acknowledged; PAUSE with another id than the track's is refused.
TEST(SProtoV6Rtp, PauseAndResumeAreAnswered) {
  RtpViewer v;
  v.connect(viewerOffer(1));
  const uint32_t ours = v.video()->ssrc();
  v.sendMedia(pauseResume(ours, 1, 5));
  EXPECT_EQ(v.rtcpAtViewer(204),
            std::vector<std::string>{Pkt().u8(0x80).u8(204).u16(3).u32(ours).text("RFB6").u16(5)
                                         .u16(0).s});
  const uint16_t current = v.video()->pauseId();
  v.sendMedia(pauseResume(ours, 0, uint16_t(current + 3)));
  std::vector<std::string> refused;
  for (const std::string& p : v.rtcpAtViewer(205))
    if (p.size() >= 20 && uint8_t(p[16]) >> 4 == 3) refused.push_back(p);
  EXPECT_EQ(refused, std::vector<std::string>{Pkt().u8(0x89).u8(205).u16(4).u32(ours).u32(0)
                                                  .u32(ours).u8(0x30).u8(0).u16(current).s});
}

// A description the server cannot take ends that connection; the process
// and the listener go on.
TEST(SProtoV6Rtp, RefusedDescriptionsEndOnlyTheirConnection) {
  struct Case {
    const char* what;
    bool atClientInit;
    std::string sdp;
  };
  const std::string bare = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const Case cases[] = {
      {"bad version", true, "v=1\r\n"},
      {"no BUNDLE group", true, bare + "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=recvonly\r\n"},
      {"no rtcp-mux", true,
       bare + "a=group:BUNDLE v0\r\nm=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=recvonly\r\n"},
      {"MID of the bundle missing", true,
       bare + "a=group:BUNDLE v9\r\nm=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=recvonly\r\n"},
      {"re-offer without SSRC", false,
       bare + "a=group:BUNDLE v0\r\nm=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtcp-mux\r\n"},
      {"answer with nothing offered", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtpViewer v;
    if (c.atClientInit) {
      EXPECT_THROW(v.client->connectV6(c.sdp), ClientError);
    } else {
      v.connect(viewerOffer(1));
      if (c.sdp.empty())
        v.client->sendMediaDescription(false, false, viewerOffer(2));
      else
        v.client->sendMediaDescription(true, false, c.sdp);
      EXPECT_TRUE(v.client->serverClosed());
    }
    EXPECT_TRUE(v.runUntil([&] { return !v.conn->closeErrors.empty(); }));
  }
  // The same process serves a good viewer afterwards.
  RtpViewer good;
  good.connect(viewerOffer(1));
  EXPECT_EQ(good.conn->getState(), rfb::SConnection::kNormal);
}

// Garbage, strangers' SSRCs and floods on the media channel: the
// connection goes on answering the viewer.
TEST(SProtoV6Rtp, HostileDatagramsNeverStopTheServer) {
  RtpViewer v;
  v.connect(viewerOffer(1));
  const uint32_t ours = v.video()->ssrc();
  const std::vector<std::string> junk = {
      "", "ab", std::string(4, '\0'), std::string(1400, '\xff'),
      Pkt().u8(0x80).u8(200).u16(0xffff).u32(kViewerSsrc).s,
      Pkt().u8(0xa0).u8(96).u16(1).u32(1).u32(kViewerSsrc).u8(250).s,
      Pkt().u8(0x81).u8(204).u16(2).u32(kViewerSsrc).text("EVIL").s,
      rrFrom(31337, ours, 0), rtpFrom(999),
  };
  for (int round = 0; round < 20; round++) {
    for (const std::string& j : junk)
      v.sendMedia(j);
    v.runFor(2);
  }
  for (uint32_t s = 1; s <= 500; s++)
    v.sendMedia(rtpFrom(s * 7919));
  v.runFor(100);
  EXPECT_LE(v.peer()->queued(), rtp::RtpPeerConnectionImpl::kMaxQueued);
  v.received.clear();
  v.rtcpAtViewer(204);
  v.received.clear();
  v.sendMedia(pauseResume(ours, 1, 9));
  EXPECT_EQ(v.rtcpAtViewer(204).size(), 1u);
  EXPECT_EQ(v.conn->getState(), rfb::SConnection::kNormal);
}

}  // namespace
}  // namespace rfbtest
