// The RTP peer connection on a fake datagram endpoint and a fake clock:
// offer and answer with their states and glare, routing of RTP and RTCP by
// the second byte and SSRC, the queue of datagrams from unknown SSRCs, SSRC
// collisions, and hostile datagrams.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "PacketBuilder.h"
#include "io/Dgram.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/RtpPeerConnectionImpl.h"
#include "rtp/SdpSession.h"
#include "rtp/Sender.h"
#include "rtp/Track.h"

namespace {

using rtptest::Pkt;

std::string rtp(uint32_t ssrc, uint16_t seq = 1, int payloadType = 96, size_t payload = 20) {
  return Pkt().u8(0x80).u8(payloadType).u16(seq).u32(1000).u32(ssrc).zeros(payload).s;
}
// RR from sender with one report block about source.
std::string rr(uint32_t sender, uint32_t source, uint32_t lsr = 0, uint32_t cumulativeLost = 0) {
  return Pkt()
      .u8(0x81).u8(201).u16(7).u32(sender)
      .u32(source).u32(cumulativeLost & 0xffffff).u32(7).u32(0).u32(lsr).u32(0).s;
}
std::string nack(uint32_t sender, uint32_t media, uint16_t pid, uint16_t blp) {
  return Pkt().u8(0x81).u8(205).u16(3).u32(sender).u32(media).u16(pid).u16(blp).s;
}
std::string pauseResume(uint32_t sender, uint32_t target, int type, uint16_t id) {
  return Pkt().u8(0x89).u8(205).u16(4).u32(sender).u32(0).u32(target).u8(type << 4).u8(0).u16(id).s;
}
std::string bye(uint32_t ssrc) {
  return Pkt().u8(0x81).u8(203).u16(1).u32(ssrc).s;
}

// An endpoint that hands out queued datagrams and keeps what is sent.
class FakeDgram : public io::Dgram {
 public:
  int send(int count, const io::DgramBuf* bufs) override {
    if (failText) throw plat::Exception(failText);
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), size_t(bufs[i].len));
    sent.push_back(d);
    return int(d.size());
  }
  io::DgramBuf receive() override {
    if (incoming.empty()) return {};
    current = incoming.front();
    incoming.pop_front();
    return {int32_t(current.size()), reinterpret_cast<const unsigned char*>(current.data())};
  }
  void setHandler(io::DgramHandler* h) override { handler = h; }
  const char* peerEndpoint() override { return "viewer"; }
  const char* myEndpoint() override { return "server"; }
  int maxPayload() override { return estimate; }
  int verifiedPayload() override { return verified; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}

  // The sent datagrams that are RTCP of packet type pt.
  std::vector<std::string> rtcpOfType(int pt) const {
    std::vector<std::string> out;
    for (const std::string& d : sent)
      for (size_t at = 0; at + 4 <= d.size();) {
        size_t len = (size_t(uint8_t(d[at + 2])) << 8 | uint8_t(d[at + 3])) * 4 + 4;
        if (uint8_t(d[at + 1]) == pt) out.push_back(d.substr(at, len));
        at += len;
      }
    return out;
  }

  std::deque<std::string> incoming;
  std::string current;
  std::vector<std::string> sent;
  io::DgramHandler* handler = nullptr;
  int estimate = 0, verified = 0;
  const char* failText = nullptr;
};

// A sender that takes every format and records what reaches it.
class RecordingSender : public rtp::Sender {
 public:
  void descriptionChanged() override {}
  void pauseStateChanged() override { pauseChanges++; }
  void addOffer(rtp::SdpMedia&, int&) override {}
  bool matchFormat(const rtp::MediaFormat& remote, rtp::MediaFormat& out) override {
    out = remote;
    return true;
  }
  void ack(int64_t, int64_t, uint32_t highestSeq, int32_t) override { acks.push_back(highestSeq); }
  void nack(int count, const uint16_t* seqs) override { nacked.assign(seqs, seqs + count); }
  void fullIntraRequest(int count, const uint32_t*) override { firs += count; }
  bool senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) override {
    clockRate = 100000;
    packets = 3;
    octets = 300;
    return true;
  }
  std::vector<uint32_t> acks;
  std::vector<uint16_t> nacked;
  int firs = 0;
  int pauseChanges = 0;
};

// The protocol's side: senders for offered tracks, offers recorded.
class Owner : public rtp::RtpPeerConnectionCallback {
 public:
  void remoteOfferReceived(rtp::Track* t) override {
    if (giveSenders && !t->sender()) {
      auto s = std::make_unique<RecordingSender>();
      senders.push_back(s.get());
      t->setSender(std::move(s));
    }
  }
  void trackRemoved(rtp::Track*) override { removed++; }
  void sendOffer(const char* sdp) override {
    offers.push_back(sdp);
    if (failSend) throw plat::Exception("connection closed");
  }
  bool giveSenders = true;
  bool failSend = false;
  std::vector<RecordingSender*> senders;  // not owned: the tracks'
  std::vector<std::string> offers;
  int removed = 0;
};

const uint32_t kViewerVideoSsrc = 1111;
const uint32_t kViewerAudioSsrc = 2222;

// A viewer's offer: a receiving video section and optionally audio.
std::string viewerOffer(int version, bool audio, const char* extraVideo = "") {
  std::string s = "v=0\r\no=- 77 " + std::to_string(version) +
                  " IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0" +
                  (audio ? " a0" : "") +
                  "\r\n"
                  "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
                  "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
                  "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
  s += extraVideo;
  if (audio)
    s += "m=audio 9 RTP/AVPF 111\r\na=mid:a0\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=rtcp-fb:* ccm pause nowait\r\na=ssrc:2222 cname:viewer\r\na=recvonly\r\n"
         "a=rtcp-mux\r\n";
  return s;
}

struct PcFixture : zeltest::FakeClock {
  void SetUp() override {
    zeltest::FakeClock::SetUp();
    pc = std::make_unique<rtp::RtpPeerConnectionImpl>(&owner, media, "viewer 1");
  }
  void TearDown() override {
    pc.reset();
    zeltest::FakeClock::TearDown();
  }
  FakeDgram& dgram() { return *static_cast<FakeDgram*>(media.get()); }
  void deliver(const std::string& d) {
    dgram().incoming.push_back(d);
    pc->dgramReadable(media.get());
  }
  void run(int ms = 0) {
    if (ms) advanceMs(ms);
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
  }
  // Offer and final answer: the connection is STABLE with its tracks.
  rtp::SdpSession negotiate(bool audio = false, int version = 1) {
    pc->handleRemoteOffer(viewerOffer(version, audio).c_str(), true);
    rtp::SdpSession answer = rtp::SdpSession::parse(pc->takeLocalAnswer(false));
    run();
    return answer;
  }
  rtp::Track* video() {
    for (auto& t : pc->tracks())
      if (t->kind() == rtp::Track::kindVideo) return t.get();
    return nullptr;
  }

  io::FdSelectManager loop{true};
  Owner owner;
  plat::SharedPtr<io::Dgram> media{new FakeDgram};
  std::unique_ptr<rtp::RtpPeerConnectionImpl> pc;
};

using RtpPeerConnectionImpl = PcFixture;

TEST_F(RtpPeerConnectionImpl, RegistersOnItsEndpointAndLetsGo) {
  EXPECT_EQ(dgram().handler, pc.get());
  plat::SharedPtr<io::Dgram> other(new FakeDgram);
  pc->setMediaChannel(other);
  EXPECT_EQ(dgram().handler, nullptr);
  EXPECT_EQ(static_cast<FakeDgram*>(other.get())->handler, pc.get());
  pc.reset();
  EXPECT_EQ(static_cast<FakeDgram*>(other.get())->handler, nullptr);
}

TEST_F(RtpPeerConnectionImpl, DatagramSizeFollowsTheEndpoint) {
  struct Case {
    const char* what;
    int verified, estimate, expected;
  };
  const Case cases[] = {
      {"current maximum above 1500", 2000, 0, 1500},
      {"current maximum below 128", 100, 1400, 128},
      {"current maximum in range", 900, 1400, 900},
      {"estimate below 512", 0, 300, 512},
      {"estimate above 1200", 0, 1400, 1200},
      {"estimate in range", 0, 1000, 1000},
      {"no figures", 0, 0, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::SharedPtr<io::Dgram> d(new FakeDgram);
    static_cast<FakeDgram*>(d.get())->verified = c.verified;
    static_cast<FakeDgram*>(d.get())->estimate = c.estimate;
    pc->setMediaChannel(d);
    EXPECT_EQ(pc->maxDatagramSize(), c.expected);
  }
  // The estimate is kept until the endpoint changes.
  plat::SharedPtr<io::Dgram> d(new FakeDgram);
  auto* fd = static_cast<FakeDgram*>(d.get());
  fd->estimate = 1000;
  pc->setMediaChannel(d);
  EXPECT_EQ(pc->maxDatagramSize(), 1000);
  fd->estimate = 700;
  EXPECT_EQ(pc->maxDatagramSize(), 1000);
  pc->setMediaChannel(media);
  pc->setMediaChannel(d);
  EXPECT_EQ(pc->maxDatagramSize(), 700);
}

TEST_F(RtpPeerConnectionImpl, NewSsrcAvoidsReservedAndUsedValues) {
  negotiate();
  std::vector<uint32_t> avoid;
  for (uint32_t i = 1; i < 64; i++)
    avoid.push_back(i * 0x3fffffffu);
  for (int i = 0; i < 2000; i++) {
    uint32_t s = pc->newSsrc(avoid.data(), avoid.size());
    ASSERT_NE(s, 0u);
    ASSERT_NE(s, 0xffffffffu);
    ASSERT_EQ(std::find(avoid.begin(), avoid.end(), s), avoid.end());
    ASSERT_NE(s, kViewerVideoSsrc);
    ASSERT_NE(s, video()->ssrc());
  }
}

TEST_F(RtpPeerConnectionImpl, NewMidIsFiveLettersOrDigitsNotInUse) {
  std::vector<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string mid = pc->newMid(seen);
    ASSERT_EQ(mid.size(), 5u);
    for (char ch : mid)
      ASSERT_TRUE(isalnum(static_cast<unsigned char>(ch))) << mid;
    ASSERT_EQ(std::find(seen.begin(), seen.end(), mid), seen.end());
    seen.push_back(mid);
  }
}

// The answer keeps the offer's id and version and the viewer's MIDs; the
// video section sends with an SSRC of this side.
TEST_F(RtpPeerConnectionImpl, AnswersAnOfferInItsOwnTerms) {
  rtp::SdpSession answer = negotiate(true, 5);
  EXPECT_EQ(answer.sessionId, 77u);
  EXPECT_EQ(answer.sessionVersion, 5u);
  EXPECT_EQ(answer.bundleGroup().mids, (std::vector<std::string>{"v0", "a0"}));
  ASSERT_EQ(answer.media.size(), 2u);
  EXPECT_EQ(answer.media[0].type, "video");
  EXPECT_EQ(answer.media[0].mid, "v0");
  EXPECT_EQ(answer.media[0].direction, rtp::SdpMedia::kSendOnly);
  ASSERT_EQ(answer.media[0].ssrcs.size(), 1u);
  EXPECT_EQ(answer.media[0].ssrcs[0].ssrc, video()->ssrc());
  EXPECT_TRUE(answer.media[0].hasAttribute("rtcp-mux"));
  EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::STABLE);
  EXPECT_EQ(pc->tracks().size(), 2u);
  EXPECT_EQ(pc->remoteTrack(kViewerVideoSsrc), video());
  EXPECT_EQ(pc->localTrack(video()->ssrc()), video());
}

// A refused description leaves the connection as it was.
TEST_F(RtpPeerConnectionImpl, RefusedOffersChangeNothing) {
  struct Case {
    const char* what;
    std::string sdp;
    const char* text;
  };
  const Case cases[] = {
      {"version 1", "v=1\r\n", "Bad SDP version"},
      {"no BUNDLE group",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVPF 96\r\n"
       "a=mid:v0\r\na=rtcp-mux\r\na=recvonly\r\n",
       "Unsupported SDP: no BUNDLE group"},
      {"no rtcp-mux",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0\r\n"
       "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=recvonly\r\n",
       "Unsupported SDP: no RTCP-mux"},
      {"sending without SSRC",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0\r\n"
       "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtcp-mux\r\n",
       "No RTP SSRC mapping"},
      {"port 0 without bundle-only",
       "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0\r\n"
       "m=video 0 RTP/AVPF 96\r\na=mid:v0\r\na=rtcp-mux\r\na=recvonly\r\n",
       "Bad SDP port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      pc->handleRemoteOffer(c.sdp.c_str(), true);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.text);
    }
    EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::STABLE);
    EXPECT_EQ(pc->pendingRemote(), nullptr);
  }
}

// Descriptions out of turn are the peer's fault: an exception the protocol
// turns into the end of the connection.
TEST_F(RtpPeerConnectionImpl, DescriptionsOutOfTurnRaise) {
  try {
    pc->handleRemoteAnswer(viewerOffer(1, false).c_str(), false);
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "handleRemoteAnswer state STABLE, expected LOCAL_OFFER/REMOTE_PRANSWER");
  }
  pc->handleRemoteOffer(viewerOffer(1, false).c_str(), true);
  try {
    pc->handleRemoteOffer(viewerOffer(2, false).c_str(), true);
    ADD_FAILURE() << "accepted";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "handleRemoteOffer state REMOTE_OFFER, expected STABLE/unknown");
  }
  EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::REMOTE_OFFER);
}

// Our offer keeps the session id of the answer and counts the version up;
// the viewer's crossing offer wins when we yield and ours follows after.
TEST_F(RtpPeerConnectionImpl, GlareFromEitherSide) {
  struct Case {
    const char* what;
    bool yield;
  };
  for (const Case c : {Case{"we yield", true}, Case{"we keep ours", false}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    owner.offers.clear();
    negotiate();
    pc->requestNegotiation(true);
    run();
    ASSERT_EQ(owner.offers.size(), 1u);
    rtp::SdpSession ours = rtp::SdpSession::parse(owner.offers[0]);
    EXPECT_EQ(ours.sessionVersion, 2u);
    EXPECT_EQ(ours.sessionId, 77u);
    ASSERT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::LOCAL_OFFER);

    bool taken = pc->handleRemoteOffer(viewerOffer(2, false).c_str(), c.yield);
    EXPECT_EQ(taken, c.yield);
    if (!c.yield) {
      EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::LOCAL_OFFER);
      continue;
    }
    EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::REMOTE_OFFER);
    pc->takeLocalAnswer(false);
    EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::STABLE);
    run();
    // The cancelled change goes out again.
    ASSERT_EQ(owner.offers.size(), 2u);
    EXPECT_EQ(pc->state(), rtp::RtpPeerConnectionImpl::LOCAL_OFFER);
  }
}

// The offer goes out from a timer: a failure to write it is logged and
// stays out of the event loop, which runs every other connection too.
TEST_F(RtpPeerConnectionImpl, FailedOfferStaysOutOfTheEventLoop) {
  negotiate();
  owner.failSend = true;
  plattest::LogCapture log({"RtpPeerConnection"});
  pc->requestNegotiation(true);
  EXPECT_NO_THROW(run());
  EXPECT_EQ(owner.offers.size(), 1u);
  EXPECT_TRUE(log.contains("Error sending SDP media stream Offer: connection closed"))
      << log.all();
}

TEST_F(RtpPeerConnectionImpl, RoutesBySecondByte) {
  negotiate();
  struct Case {
    const char* what;
    std::string datagram;
    size_t queued;
  };
  const Case cases[] = {
      // A valid RTP header from a stranger waits for its SSRC.
      {"193 is RTP", Pkt().u8(0x80).u8(193).u16(1).u32(0).u32(99).zeros(8).s, 1},
      // The same bytes as RTCP are a broken compound, dropped.
      {"194 is RTCP", Pkt().u8(0x80).u8(194).u16(1).u32(0).u32(99).zeros(8).s, 0},
      {"223 is RTCP", Pkt().u8(0x80).u8(223).u16(1).u32(0).u32(99).zeros(8).s, 0},
      {"224 is RTP", Pkt().u8(0x80).u8(224).u16(1).u32(0).u32(99).zeros(8).s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(3000);
    ASSERT_EQ(pc->queued(), 0u);
    deliver(c.datagram);
    EXPECT_EQ(pc->queued(), c.queued);
  }
}

// A short datagram ends the batch; the ones behind it wait for the next
// readable event. A batch is at most DgramBatchSize long.
TEST_F(RtpPeerConnectionImpl, BatchesEndAtShortDatagramsAndAtTheLimit) {
  negotiate();
  dgram().incoming = {rtp(99), "abc", rtp(98)};
  pc->dgramReadable(media.get());
  EXPECT_EQ(pc->queued(), 1u);
  EXPECT_EQ(dgram().incoming.size(), 1u);
  pc->dgramReadable(media.get());
  EXPECT_EQ(pc->queued(), 2u);
  run(3000);

  for (int i = 0; i < 25; i++)
    dgram().incoming.push_back(rtp(1000 + i));
  pc->dgramReadable(media.get());
  EXPECT_EQ(dgram().incoming.size(), 5u);
  EXPECT_EQ(pc->queued(), 20u);
}

TEST_F(RtpPeerConnectionImpl, QueueIsBoundedInCountSizeAndTime) {
  negotiate();
  for (int i = 0; i < 130; i++)
    deliver(rtp(5000 + i));
  EXPECT_EQ(pc->queued(), 128u);
  run(3000);
  EXPECT_EQ(pc->queued(), 0u);

  // RR compounds from a stranger padded with reports of an unknown type:
  // 1500 bytes wait, 1504 do not.
  for (size_t total : {size_t(1500), size_t(1504)}) {
    SCOPED_TRACE(total);
    std::string d = rr(4242, 1);
    size_t filler = total - d.size();
    d += Pkt().u8(0x80).u8(210).u16(uint16_t(filler / 4 - 1)).zeros(filler - 4).s;
    deliver(d);
    EXPECT_EQ(pc->queued(), total == 1500 ? 1u : 0u);
    run(3000);
  }
  // After the wait the queue is dropped, and says so.
  plattest::LogCapture log({"RtpDebug"});
  deliver(rtp(77));
  run(1999);
  EXPECT_EQ(pc->queued(), 1u);
  run(2);
  EXPECT_EQ(pc->queued(), 0u);
}

// A datagram of an SSRC not negotiated yet reaches its track once a
// negotiation maps it.
TEST_F(RtpPeerConnectionImpl, QueuedDatagramsReplayAfterNegotiation) {
  negotiate();
  deliver(rtp(kViewerAudioSsrc, 1, 111));
  EXPECT_EQ(pc->queued(), 1u);
  pc->handleRemoteOffer(viewerOffer(2, true).c_str(), true);
  pc->takeLocalAnswer(false);
  run();
  EXPECT_EQ(pc->queued(), 0u);
  ASSERT_NE(pc->remoteTrack(kViewerAudioSsrc), nullptr);
}

TEST_F(RtpPeerConnectionImpl, ByeForgetsTheSsrc) {
  negotiate();
  deliver(rtp(kViewerVideoSsrc));
  EXPECT_EQ(pc->queued(), 0u);
  deliver(bye(kViewerVideoSsrc));
  EXPECT_EQ(pc->remoteTrack(kViewerVideoSsrc), nullptr);
  deliver(rtp(kViewerVideoSsrc, 2));
  EXPECT_EQ(pc->queued(), 1u);
}

// RTP from the viewer with our own SSRC: BYE for it, a new SSRC, and an
// offer that carries it.
TEST_F(RtpPeerConnectionImpl, SsrcCollisionChangesOurSsrc) {
  negotiate();
  const uint32_t ours = video()->ssrc();
  dgram().sent.clear();
  deliver(rtp(ours));
  std::vector<std::string> byes = dgram().rtcpOfType(203);
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(byes[0], Pkt().u8(0x81).u8(203).u16(6).u32(ours).u8(18).text("Collision detected")
                         .zeros(1).s);
  EXPECT_NE(video()->ssrc(), ours);
  run();
  ASSERT_EQ(owner.offers.size(), 1u);
  rtp::SdpSession offer = rtp::SdpSession::parse(owner.offers[0]);
  ASSERT_EQ(offer.media.size(), 1u);
  ASSERT_EQ(offer.media[0].ssrcs.size(), 1u);
  EXPECT_EQ(offer.media[0].ssrcs[0].ssrc, video()->ssrc());
}

TEST_F(RtpPeerConnectionImpl, FeedbackReachesTheSenderOfItsTrack) {
  negotiate();
  ASSERT_EQ(owner.senders.size(), 1u);
  RecordingSender* sender = owner.senders[0];
  const uint32_t ours = video()->ssrc();
  deliver(nack(kViewerVideoSsrc, ours, 100, 0x0005));
  EXPECT_EQ(sender->nacked, (std::vector<uint16_t>{100, 101, 103}));
  // Feedback about an SSRC that is not ours, or from a stranger, waits.
  deliver(nack(kViewerVideoSsrc, ours + 1, 200, 0));
  deliver(nack(31337, ours, 300, 0));
  EXPECT_EQ(sender->nacked, (std::vector<uint16_t>{100, 101, 103}));
  EXPECT_EQ(pc->queued(), 2u);
}

// RESUME is acknowledged; PAUSE with a stale id is refused.
TEST_F(RtpPeerConnectionImpl, PauseAndResumeAreAnswered) {
  negotiate();
  const uint32_t ours = video()->ssrc();
  dgram().sent.clear();
  deliver(pauseResume(kViewerVideoSsrc, ours, 1, 7));
  std::vector<std::string> acks = dgram().rtcpOfType(204);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], Pkt().u8(0x80).u8(204).u16(3).u32(ours).text("RFB6").u16(7).u16(0).s);
  uint16_t current = video()->pauseId();
  deliver(pauseResume(kViewerVideoSsrc, ours, 0, uint16_t(current + 1)));
  std::vector<std::string> refusals;
  for (const std::string& p : dgram().rtcpOfType(205))
    if (uint8_t(p[16]) >> 4 == 3) refusals.push_back(p);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0],
            Pkt().u8(0x89).u8(205).u16(4).u32(ours).u32(0).u32(ours).u8(0x30).u8(0).u16(current).s);
  deliver(pauseResume(kViewerVideoSsrc, ours, 0, current));
  EXPECT_EQ(owner.senders[0]->pauseChanges, 1);
}

// After a negotiation sender reports go out after 0, 1, 2, 4 ... ms.
TEST_F(RtpPeerConnectionImpl, SenderReportsOnSchedule) {
  negotiate();
  const size_t first = dgram().rtcpOfType(200).size();
  EXPECT_GE(first, 1u);
  std::vector<size_t> counts;
  for (int ms : {1, 2, 4, 8, 16}) {
    run(ms - 1);
    size_t before = dgram().rtcpOfType(200).size();
    run(1);
    counts.push_back(dgram().rtcpOfType(200).size() - before);
  }
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1, 1}));
}

// Whatever arrives on the endpoint, the connection goes on answering.
TEST_F(RtpPeerConnectionImpl, HostileDatagramsNeverStopIt) {
  negotiate();
  const uint32_t ours = video()->ssrc();
  std::vector<std::string> junk = {
      std::string(4, '\0'), std::string(1500, '\xff'), std::string(2000, '\x80'),
      Pkt().u8(0x80).u8(200).u16(0xffff).u32(kViewerVideoSsrc).s,   // lying length
      Pkt().u8(0xa0).u8(96).u16(1).u32(1).u32(kViewerVideoSsrc).u8(200).s,  // padding too long
      Pkt().u8(0x8f).u8(96).u16(1).u32(1).u32(kViewerVideoSsrc).s,  // CSRCs missing
      Pkt().u8(0x81).u8(204).u16(2).u32(kViewerVideoSsrc).text("EVIL").s,
      rr(kViewerVideoSsrc, ours, 0, 0x800000),
  };
  for (int round = 0; round < 50; round++)
    for (const std::string& j : junk)
      deliver(j);
  for (uint32_t s = 1; s < 3000; s++)
    deliver(rtp(s * 7919));
  EXPECT_LE(pc->queued(), rtp::RtpPeerConnectionImpl::kMaxQueued);
  dgram().sent.clear();
  deliver(pauseResume(kViewerVideoSsrc, ours, 1, 9));
  EXPECT_EQ(dgram().rtcpOfType(204).size(), 1u);
}

}  // namespace
