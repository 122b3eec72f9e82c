#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "io/Dgram.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "plat/TimerClock.h"
#include "rtp/RtcpReader.h"
#include "rtp/RtcpTime.h"
#include "rtp/RtcpWriter.h"
#include "rtp/RtpPacketView.h"
#include "rtp/SdpSession.h"
#include "rtp/Sender.h"
#include "rtp/Track.h"
#include "rtp/TrackHost.h"

namespace {

using rtp::RtcpReader;
using rtp::Track;

// A datagram endpoint that keeps what is sent, or fails every send as a
// full socket buffer does.
class FakeDgram : public io::Dgram {
 public:
  int send(int count, const io::DgramBuf* bufs) override {
    if (failSends) throw plat::SystemException("sendto", ENOBUFS);
    std::vector<uint8_t> d;
    for (int i = 0; i < count; i++) d.insert(d.end(), bufs[i].data, bufs[i].data + bufs[i].len);
    sent.push_back(d);
    return int(d.size());
  }
  io::DgramBuf receive() override { return {}; }
  void setHandler(io::DgramHandler*) override {}
  const char* peerEndpoint() override { return "127.0.0.1::5900"; }
  const char* myEndpoint() override { return "127.0.0.1::5901"; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}

  std::vector<std::vector<uint8_t>> sent;
  bool failSends = false;
};

// The peer connection as a track sees it: sends RTCP on a fake endpoint
// and records it with its label, records what the track asks for, hands
// out SSRCs from a counter.
class FakeHost : public rtp::TrackHost {
 public:
  struct Sent {
    std::string kind;
    std::vector<uint8_t> bytes;
    int64_t at;  // fake monotonic time, 100-ns units
  };

  io::Dgram* dgram() override { return &endpoint; }
  const char* peerName() override { return "peer"; }
  int maxDatagramSize() override { return maxDatagram; }
  uint32_t newSsrc(const uint32_t* avoid, size_t count) override {
    uint32_t s;
    do s = nextSsrc++;
    while (std::find(avoid, avoid + count, s) != avoid + count);
    return s;
  }
  void requestNegotiation(bool offerRequired) override {
    negotiations++;
    if (offerRequired) offersRequired++;
  }
  void sendRtcp(int length, const uint8_t* bytes, const char* kind) override {
    io::DgramBuf buf{length, bytes};
    endpoint.send(1, &buf);
    sent.push_back({kind, std::vector<uint8_t>(bytes, bytes + length), plat::TimerClock::mono()});
  }
  void remoteOfferReceived(Track* t) override { offered.push_back(t); }
  void trackRemoved(Track* t) override { removed.push_back(t); }
  void remoteStreamChanged(Track* t) override { changed.push_back(t); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.kind);
    return out;
  }

  FakeDgram endpoint;
  std::vector<Sent> sent;
  int maxDatagram = 1200;
  uint32_t nextSsrc = 1000;
  int negotiations = 0;
  int offersRequired = 0;
  std::vector<Track*> offered, removed, changed;
};

// A video or audio sender with one format that records what its track
// tells it.
class FakeSender : public rtp::Sender {
 public:
  struct Ack {
    int64_t latency;
    uint32_t highestSeq;
    int32_t cumulativeLost;
  };

  FakeSender(Track* track, const char* name, int clockRate)
      : track(track), name(name), clockRate(clockRate) {}

  void descriptionChanged() override { descriptions++; }
  void pauseStateChanged() override { pauseStates.push_back(track->pauseState()); }
  void addOffer(rtp::SdpMedia& media, int& nextPayloadType) override {
    rtp::MediaFormat f;
    f.payloadType = nextPayloadType++;
    f.clockRate = clockRate;
    f.encodingName = name;
    media.formats.push_back(f);
  }
  bool matchFormat(const rtp::MediaFormat& remote, rtp::MediaFormat& out) override {
    if (remote.encodingName != name || remote.clockRate != clockRate) return false;
    out = remote;
    return true;
  }
  void ack(int64_t, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) override {
    acks.push_back({latency, highestSeq, cumulativeLost});
  }
  void nack(int count, const uint16_t* seqs) override { nacks.assign(seqs, seqs + count); }
  void fullIntraRequest(int count, const uint32_t* ssrcs) override {
    firs.assign(ssrcs, ssrcs + count);
  }
  bool senderInfo(int& rate, uint32_t& packets, uint32_t& octets) override {
    if (!haveInfo) return false;
    rate = clockRate;
    packets = 7;
    octets = 700;
    return true;
  }

  Track* track;  // not owned
  std::string name;
  int clockRate;
  bool haveInfo = true;
  int descriptions = 0;
  std::vector<uint32_t> pauseStates;
  std::vector<Ack> acks;
  std::vector<uint16_t> nacks;
  std::vector<uint32_t> firs;
};

constexpr uint32_t kPeerSsrc = 0x50505050;

rtp::SdpMedia remoteVideo(int direction = rtp::SdpMedia::kSendRecv) {
  rtp::SdpMedia m;
  m.type = "video";
  m.proto = "RTP/AVPF";
  m.mid = "v0";
  m.port = 9;
  m.direction = direction;
  rtp::MediaFormat f;
  f.payloadType = 96;
  f.clockRate = 100000;
  f.encodingName = "RFB";
  m.formats.push_back(f);
  m.rtcpFbs.push_back({-1, "nack", {}, {}});
  m.rtcpFbs.push_back({-1, "ccm", "fir", {}});
  m.rtcpFbs.push_back({-1, "ccm", "pause", "nowait"});
  m.ssrcs.push_back({kPeerSsrc, "peercname", {}});
  m.attributes = {"rtcp-mux", "rtcp-rsize"};
  return m;
}

// One parsed datagram the track sent.
RtcpReader parse(const FakeHost::Sent& s) {
  RtcpReader r;
  r.read(s.bytes.size(), s.bytes.data());
  EXPECT_TRUE(r.valid) << s.kind;
  if (r.packets.empty()) ADD_FAILURE() << s.kind << ": no packets";
  return r;
}

RtcpReader::Packet pauseItem(unsigned type, uint16_t id, uint32_t target, uint32_t seq = 0) {
  RtcpReader::Packet p;
  p.packetType = 205;
  p.count = 9;
  p.senderSsrc = kPeerSsrc;
  p.targetSsrc = target;
  p.pauseResume = uint8_t(type);
  p.pauseId = id;
  p.pausedSequence = seq;
  return p;
}

RtcpReader::Packet receiverReport(uint32_t about, uint32_t lsr, int32_t lost,
                                  uint32_t sender = kPeerSsrc) {
  RtcpReader::Packet p;
  p.packetType = 201;
  p.count = 1;
  p.senderSsrc = sender;
  RtcpReader::ReportBlock b{};
  b.ssrc = about;
  b.highestSequence = 1234;
  b.lastSr = lsr;
  b.cumulativeLost = lost;
  p.reportBlocks.append(b);
  return p;
}

// A video track with a sender, negotiated by answering the peer's offer;
// a fake clock and a timer manager of its own.
class TrackRtcp : public ::testing::Test {
 protected:
  void SetUp() override {
    track = std::make_unique<Track>(&host, Track::kindVideo, "RTP/AVPF");
    auto s = std::make_unique<FakeSender>(track.get(), "RFB", 100000);
    sender = s.get();
    track->setSender(std::move(s));
  }
  void TearDown() override { track.reset(); }

  void negotiate(int direction = rtp::SdpMedia::kSendRecv) {
    rtp::SdpSession offer = rtp::SdpSession::init("-", 1, 1);
    offer.media.push_back(remoteVideo(direction));
    rtp::SdpSession answer = rtp::SdpSession::init("-", 1, 1);
    track->answerMedia(offer, offer.media.back(), answer);
    lastAnswer = answer;
  }
  // Runs the timers due now, then those of the next ms steps.
  void runFor(int64_t ms) {
    timers.runDue();
    for (int64_t i = 0; i < ms; i++) {
      clock.advanceMs(1);
      timers.runDue();
    }
  }

  zeltest::ScopedFakeClock clock;
  plat::TimerManager timers{true};
  FakeHost host;
  std::unique_ptr<Track> track;
  FakeSender* sender = nullptr;  // owned by the track
  rtp::SdpSession lastAnswer;
};

TEST_F(TrackRtcp, AnswerTakesSsrcFormatsAndDirection) {
  negotiate();
  EXPECT_EQ(host.offered, std::vector<Track*>{track.get()});
  ASSERT_EQ(lastAnswer.media.size(), 1u);
  const rtp::SdpMedia& m = lastAnswer.media[0];
  EXPECT_EQ(m.type, "video");
  EXPECT_EQ(m.port, 9);
  EXPECT_EQ(m.direction, rtp::SdpMedia::kSendOnly);
  ASSERT_EQ(m.ssrcs.size(), 1u);
  EXPECT_EQ(m.ssrcs[0].ssrc, track->ssrc());
  EXPECT_EQ(m.ssrcs[0].cname, track->cname());
  EXPECT_EQ(track->cname().size(), 16u);
  EXPECT_NE(track->ssrc(), 0u);
  EXPECT_EQ(track->pendingSsrc(), 0u);
  EXPECT_EQ(track->mid(), "v0");
  EXPECT_EQ(track->flags(), Track::flagSend);
  EXPECT_EQ(track->peerSsrc(), kPeerSsrc);
  EXPECT_TRUE(m.hasAttribute("rtcp-mux"));
  EXPECT_TRUE(m.hasAttribute("rtcp-rsize"));
  EXPECT_EQ(m.rtcpFbs.size(), 3u);
  EXPECT_EQ(sender->descriptions, 1);
  // The first SSRC has no predecessor: no BYE.
  EXPECT_TRUE(host.sent.empty() || host.sent[0].kind != "BYE");
  // The answer writes and reads back.
  EXPECT_NO_THROW(rtp::SdpSession::parse(lastAnswer.toText()));
}

// Right after a negotiation, reports go out after 0, 1, 2, 4 ... 8192 ms
// gaps, then every 10 s.
TEST_F(TrackRtcp, SenderReportsRampUpToTenSeconds) {
  negotiate();
  runFor(60000);
  std::vector<int64_t> gaps;
  const int64_t start = host.sent.front().at;
  int64_t last = start;
  for (const auto& s : host.sent) {
    ASSERT_EQ(s.kind, "SR");
    gaps.push_back((s.at - last) / zeltest::kMs);
    last = s.at;
  }
  std::vector<int64_t> expected = {0};
  for (int64_t g = 1; g <= 8192; g *= 2) expected.push_back(g);
  for (int64_t t = 16383; t + 10000 <= 60000; t += 10000) expected.push_back(10000);
  EXPECT_EQ(gaps, expected);

  RtcpReader r = parse(host.sent.back());
  ASSERT_GE(r.packets.size(), 2u);
  EXPECT_EQ(r.packets[0].packetType, 200);
  EXPECT_EQ(r.packets[0].senderSsrc, track->ssrc());
  EXPECT_EQ(r.packets[0].packetCount, 7u);
  EXPECT_EQ(r.packets[0].octetCount, 700u);
  EXPECT_EQ(r.packets[1].packetType, 202);
}

// A report block without LSR sends the next SR at once and restarts the
// ramp at 1 ms.
TEST_F(TrackRtcp, ReportWithoutLsrRestartsTheRamp) {
  negotiate();
  runFor(30000);
  host.sent.clear();
  track->handleReport(receiverReport(track->ssrc(), 0, 0));
  runFor(3);
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_EQ(host.sent[1].at - host.sent[0].at, 1 * zeltest::kMs);
  EXPECT_EQ(host.sent[2].at - host.sent[1].at, 2 * zeltest::kMs);
}

// Report blocks with LSR become acknowledgements; blocks about other
// SSRCs and reports from strangers change nothing of the sender.
TEST_F(TrackRtcp, ReportBlocksAcknowledgeOnlyTheirSsrc) {
  negotiate();
  track->handleReport(receiverReport(track->ssrc() + 1, 0x1234, 5));
  EXPECT_TRUE(sender->acks.empty());
  track->handleReport(receiverReport(track->ssrc(), 0x1234, 5));
  ASSERT_EQ(sender->acks.size(), 1u);
  EXPECT_EQ(sender->acks[0].highestSeq, 1234u);
  EXPECT_EQ(sender->acks[0].cumulativeLost, 5);
  EXPECT_GE(sender->acks[0].latency, 0);
  EXPECT_LE(sender->acks[0].latency, 60 * 10000000LL);
}

struct LossCase {
  int32_t lost;
  bool newSsrc;
};
const LossCase kLossCases[] = {
    {0x3FFFFF, false}, {0x400000, true}, {-0x3FFFFF, false}, {-0x400000, true}, {0, false}};

// An absurd loss count asks for a new SSRC; the next negotiation says BYE
// for the old one.
TEST_F(TrackRtcp, ExtremeLossChangesSsrcWithBye) {
  for (const auto& c : kLossCases) {
    SCOPED_TRACE(c.lost);
    SetUp();
    negotiate();
    const uint32_t old = track->ssrc();
    const int required = host.offersRequired;
    host.sent.clear();
    track->handleReport(receiverReport(old, 0x1234, c.lost));
    EXPECT_EQ(track->pendingSsrc() != 0, c.newSsrc);
    EXPECT_EQ(host.offersRequired - required, c.newSsrc ? 1 : 0);
    if (!c.newSsrc) continue;
    negotiate();
    EXPECT_NE(track->ssrc(), old);
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent[0].kind, "BYE");
    RtcpReader r = parse(host.sent[0]);
    ASSERT_EQ(r.packets.size(), 1u);
    ASSERT_EQ(r.packets[0].byeSsrcs.size(), 1u);
    EXPECT_EQ(r.packets[0].byeSsrcs[0], old);
    EXPECT_EQ(r.packets[0].byeReason, std::optional<std::string>("Changed SSRC"));
  }
}

TEST_F(TrackRtcp, CollisionSaysByeAndTakesNewSsrc) {
  negotiate();
  const uint32_t old = track->ssrc();
  host.sent.clear();
  const int required = host.offersRequired;
  track->ssrcCollision();
  EXPECT_NE(track->ssrc(), old);
  EXPECT_NE(track->ssrc(), 0u);
  EXPECT_EQ(host.offersRequired, required + 1);
  ASSERT_FALSE(host.sent.empty());
  EXPECT_EQ(host.sent[0].kind, "BYE");
  RtcpReader r = parse(host.sent[0]);
  ASSERT_EQ(r.packets.size(), 1u);
  ASSERT_EQ(r.packets[0].byeSsrcs.size(), 1u);
  EXPECT_EQ(r.packets[0].byeSsrcs[0], old);
  EXPECT_EQ(r.packets[0].byeReason, std::optional<std::string>("Collision detected"));
}

TEST_F(TrackRtcp, NackAndFirReachTheSender) {
  negotiate();
  const uint16_t seqs[] = {65535, 0, 3};
  track->handleNack(3, seqs);
  EXPECT_EQ(sender->nacks, (std::vector<uint16_t>{65535, 0, 3}));
  const uint32_t ssrcs[] = {track->ssrc()};
  track->handleFir(1, ssrcs);
  EXPECT_EQ(sender->firs, std::vector<uint32_t>{track->ssrc()});
  // Without a sender they go nowhere, harmlessly.
  track->setSender(nullptr);
  EXPECT_NO_THROW(track->handleNack(3, seqs));
  EXPECT_NO_THROW(track->handleFir(1, ssrcs));
}

// What the track sends for each PAUSE/RESUME, in each pause state.
struct PauseCase {
  const char* name;
  uint32_t startState;           // reached first: playing, pausing or paused
  unsigned type;                 // PAUSE or RESUME
  int idOffset;                  // added to the track's pauseId
  std::vector<std::string> sent;  // datagram kinds, in order
  uint32_t endState;
  int pauseIdChange;
};

const std::vector<PauseCase>& pauseCases() {
  static const std::vector<PauseCase> cases = {
      {"pause while playing", Track::playing, RtcpReader::PAUSE, 0, {}, Track::pausing, 0},
      {"pause while pausing", Track::pausing, RtcpReader::PAUSE, 0, {}, Track::pausing, 0},
      {"pause while paused", Track::paused, RtcpReader::PAUSE, 0, {"PAUSED"}, Track::paused, 0},
      {"pause, other id", Track::playing, RtcpReader::PAUSE, 1, {"PAUSE_REFUSED"},
       Track::playing, 0},
      {"resume while paused", Track::paused, RtcpReader::RESUME, 0, {"RESUME-ACK"},
       Track::playing, 1},
      {"resume while pausing", Track::pausing, RtcpReader::RESUME, 0, {"RESUME-ACK"},
       Track::playing, 0},
      {"resume while playing", Track::playing, RtcpReader::RESUME, 0, {"RESUME-ACK"},
       Track::playing, 0},
      {"resume, other id, paused", Track::paused, RtcpReader::RESUME, 5,
       {"RESUME-ACK", "PAUSE_REFUSED"}, Track::paused, 0},
      {"resume, other id, playing", Track::playing, RtcpReader::RESUME, 5, {"RESUME-ACK"},
       Track::playing, 0},
  };
  return cases;
}

TEST_F(TrackRtcp, PauseAndResumeRequests) {
  for (const auto& c : pauseCases()) {
    SCOPED_TRACE(c.name);
    SetUp();
    negotiate();
    const uint32_t me = track->ssrc();
    if (c.startState != Track::playing)
      track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), me));
    if (c.startState == Track::paused) track->completePause(4321);
    ASSERT_EQ(track->pauseState(), c.startState);
    host.sent.clear();
    sender->pauseStates.clear();
    const uint16_t id = track->pauseId();
    const uint16_t asked = uint16_t(id + c.idOffset);
    track->handlePauseResume(pauseItem(c.type, asked, me));
    EXPECT_EQ(host.kinds(), c.sent);
    EXPECT_EQ(track->pauseState(), c.endState);
    EXPECT_EQ(track->pauseId(), uint16_t(id + c.pauseIdChange));
    if (c.endState != c.startState) {
      EXPECT_EQ(sender->pauseStates, std::vector<uint32_t>{c.endState});
    }
    for (const auto& s : host.sent) {
      RtcpReader r = parse(s);
      ASSERT_EQ(r.packets.size(), 1u);
      const auto& p = r.packets[0];
      EXPECT_EQ(p.senderSsrc, me);
      if (s.kind == "RESUME-ACK") {
        EXPECT_EQ(p.packetType, 204);
        EXPECT_EQ(p.pauseId, asked);
      } else {
        EXPECT_EQ(p.packetType, 205);
        EXPECT_EQ(p.targetSsrc, me);
        EXPECT_EQ(p.pauseId, id);
        if (s.kind == "PAUSED") {
          EXPECT_EQ(p.pausedSequence, 4321u);
        }
      }
    }
  }
}

// A paused track repeats PAUSED with the last sequence number in every
// sender report; the sender's completion sends it once at once.
TEST_F(TrackRtcp, PausedTrackReportsPausedWithLastSequence) {
  negotiate();
  runFor(20000);
  track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), track->ssrc()));
  host.sent.clear();
  track->completePause(0x12345);
  ASSERT_EQ(host.kinds(), std::vector<std::string>{"PAUSED"});
  runFor(10000);
  ASSERT_EQ(host.sent.size(), 2u);
  RtcpReader r = parse(host.sent[1]);
  bool sawPaused = false;
  for (const auto& p : r.packets)
    if (p.packetType == 205 && p.pauseResume == RtcpReader::PAUSED) {
      sawPaused = true;
      EXPECT_EQ(p.pausedSequence, 0x12345u);
    }
  EXPECT_TRUE(sawPaused);
}

// A RESUME that cancels a pause in progress wins over the sender's later
// completion: the stream stays playing and no PAUSED goes out.
TEST_F(TrackRtcp, ResumeWhilePausingIsNotUndoneByCompletion) {
  negotiate();
  track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), track->ssrc()));
  track->handlePauseResume(pauseItem(RtcpReader::RESUME, track->pauseId(), track->ssrc()));
  ASSERT_EQ(track->pauseState(), Track::playing);
  EXPECT_EQ(sender->pauseStates, (std::vector<uint32_t>{Track::pausing, Track::playing}));
  host.sent.clear();
  track->completePause(99);
  EXPECT_EQ(track->pauseState(), Track::playing);
  EXPECT_TRUE(host.sent.empty());
}

// The peer's PAUSED about its own stream does not change the sequence
// number this side's own PAUSED carries.
TEST_F(TrackRtcp, PeerPausedLeavesOwnPausedSequence) {
  negotiate();
  track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), track->ssrc()));
  track->completePause(777);
  track->handlePauseNotification(pauseItem(RtcpReader::PAUSED, 1, kPeerSsrc, 5555));
  EXPECT_TRUE(track->peerPaused());
  EXPECT_EQ(track->pausedSeq(), 777u);
  host.sent.clear();
  track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), track->ssrc()));
  ASSERT_EQ(host.kinds(), std::vector<std::string>{"PAUSED"});
  RtcpReader r = parse(host.sent[0]);
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0].pausedSequence, 777u);
}

// Requests on a track that does not send are only logged.
TEST_F(TrackRtcp, RequestsOnTrackThatDoesNotSendAreIgnored) {
  negotiate(rtp::SdpMedia::kSendOnly);  // the peer receives nothing
  EXPECT_EQ(track->flags(), 0u);
  host.sent.clear();
  for (unsigned type : {unsigned(RtcpReader::PAUSE), unsigned(RtcpReader::RESUME)}) {
    track->handlePauseResume(pauseItem(type, track->pauseId(), track->ssrc()));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(track->pauseState(), Track::playing);
  }
  runFor(100);
  EXPECT_TRUE(host.sent.empty());
}

// Sending fails (a full socket buffer, a refused peer): the track's media
// ends; the exception never leaves the timer and nothing more is sent.
TEST_F(TrackRtcp, FailedSendEndsTheTrackNotTheProcess) {
  negotiate();
  host.endpoint.failSends = true;
  EXPECT_NO_THROW(runFor(50));
  EXPECT_TRUE(track->closed());
  EXPECT_TRUE(host.endpoint.sent.empty());
  host.endpoint.failSends = false;
  runFor(20000);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(host.endpoint.sent.empty());
  // Requests from the peer are not answered on an ended track either.
  EXPECT_NO_THROW(
      track->handlePauseResume(pauseItem(RtcpReader::RESUME, track->pauseId(), track->ssrc())));
  EXPECT_TRUE(host.sent.empty());
  // A closed track answers a new offer with a rejected section.
  rtp::SdpSession offer = rtp::SdpSession::init("-", 1, 2);
  offer.media.push_back(remoteVideo());
  rtp::SdpSession answer = rtp::SdpSession::init("-", 1, 2);
  track->answerMedia(offer, offer.media[0], answer);
  ASSERT_EQ(answer.media.size(), 1u);
  EXPECT_EQ(answer.media[0].port, 0);
}

// A track whose sender takes none of the offered formats still answers
// with a section the writer accepts (and the peer can read).
TEST_F(TrackRtcp, AnswerWithoutAcceptedFormatWritesValidSdp) {
  rtp::SdpSession offer = rtp::SdpSession::init("-", 1, 1);
  rtp::SdpMedia m = remoteVideo();
  m.formats[0].encodingName = "H264";
  m.formats[0].clockRate = 90000;
  offer.media.push_back(m);
  rtp::SdpSession answer = rtp::SdpSession::init("-", 1, 1);
  track->answerMedia(offer, offer.media[0], answer);
  ASSERT_EQ(answer.media.size(), 1u);
  EXPECT_EQ(answer.media[0].direction, rtp::SdpMedia::kInactive);
  std::string text;
  ASSERT_NO_THROW(text = answer.toText());
  EXPECT_NO_THROW(rtp::SdpSession::parse(text));
  // And so does its next offer.
  rtp::SdpSession next = rtp::SdpSession::init("-", 2, 1);
  track->addOfferMedia(next);
  ASSERT_EQ(next.media.size(), 1u);
  EXPECT_NO_THROW(next.toText());
}

// The track's own offer: its formats numbered from 96, its SSRC (pending
// first) and CNAME, its feedback list and id.
TEST_F(TrackRtcp, OfferCarriesFormatsSsrcAndFeedback) {
  struct Case {
    int kind;
    size_t feedbacks;
  } cases[] = {{Track::kindVideo, 3}, {Track::kindAudio, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FakeHost h;
    Track t(&h, c.kind, "RTP/AVPF");
    t.setSender(std::make_unique<FakeSender>(&t, "RFB", 100000));
    rtp::SdpSession offer = rtp::SdpSession::init("-", 1, 1);
    t.addOfferMedia(offer);
    ASSERT_EQ(offer.media.size(), 1u);
    const rtp::SdpMedia& m = offer.media[0];
    EXPECT_EQ(m.formats.size(), 1u);
    EXPECT_EQ(m.formats[0].payloadType, 96);
    EXPECT_EQ(m.rtcpFbs.size(), c.feedbacks);
    EXPECT_EQ(m.direction, rtp::SdpMedia::kSendOnly);
    ASSERT_EQ(m.ssrcs.size(), 1u);
    EXPECT_EQ(m.ssrcs[0].ssrc, t.pendingSsrc());
    EXPECT_TRUE(std::equal(m.trackId.begin(), m.trackId.end(), t.trackId().bytes()));
    // The peer's answer applies the SSRC.
    rtp::SdpMedia ans = m;
    ans.direction = rtp::SdpMedia::kRecvOnly;
    ans.ssrcs.clear();
    ans.mid = "a1";
    t.takeAnswerMedia(ans, offer);
    EXPECT_EQ(t.ssrc(), m.ssrcs[0].ssrc);
    EXPECT_EQ(t.pendingSsrc(), 0u);
    EXPECT_EQ(t.flags(), Track::flagSend);
    EXPECT_EQ(t.mid(), "a1");
  }
}

// The round trip of a report block is now - LSR - DLSR, kept within 0..60 s
// whatever the peer writes.
TEST_F(TrackRtcp, RoundTripFromReportBlockIsBounded) {
  struct Case {
    const char* name;
    int64_t lsrAgo;    // 1/65536 s before now
    uint32_t dlsr;     // 1/65536 s
    int64_t expected;  // 100-ns units
  } cases[] = {
      {"one second", 65536, 0, 10000000},
      {"half held by the peer", 65536, 32768, 5000000},
      {"delay longer than the time since", 65536, 131072, 0},
      {"a minute and more", 0x7FFFFFFF, 0, 60 * 10000000LL},
      {"in the future", -65536, 0, 0},
  };
  negotiate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender->acks.clear();
    const uint32_t mid = rtp::ntpMiddle(rtp::ntpTimestamp(plat::TimerClock::mono()));
    RtcpReader::Packet rr = receiverReport(track->ssrc(), uint32_t(mid - c.lsrAgo), 0);
    rr.reportBlocks[0].delaySinceLastSr = c.dlsr;
    track->handleReport(rr);
    ASSERT_EQ(sender->acks.size(), 1u);
    EXPECT_NEAR(double(sender->acks[0].latency), double(c.expected), 400.0);
  }
}

// Reports from a new peer SSRC, blocks about strangers, empty lists and
// foreign FIR targets never touch this side's stream.
TEST_F(TrackRtcp, HostileReportsChangeNothingOfThisStream) {
  negotiate();
  const uint32_t me = track->ssrc();
  RtcpReader::Packet strange = receiverReport(me + 7, 0, 0x7FFFFF, 0xDEADBEEF);
  for (int i = 0; i < 30; i++) strange.reportBlocks.append(strange.reportBlocks[0]);
  track->handleReport(strange);
  EXPECT_EQ(track->ssrc(), me);
  EXPECT_EQ(track->pendingSsrc(), 0u);
  EXPECT_TRUE(sender->acks.empty());
  RtcpReader::Packet empty;
  empty.packetType = 207;
  empty.senderSsrc = kPeerSsrc;
  track->handleReport(empty);
  track->handleNack(0, nullptr);
  EXPECT_TRUE(sender->nacks.empty());
  EXPECT_EQ(track->ssrc(), me);
  // After a negotiation the announced peer SSRC is back.
  negotiate();
  EXPECT_EQ(track->peerSsrc(), kPeerSsrc);
}

// The peer's PAUSED and REFUSED about its own stream, and its RESUME-ACK:
// what the track believes of the peer's stream afterwards.
TEST_F(TrackRtcp, PeerPauseNotifications) {
  struct Step {
    unsigned type;  // PAUSED, REFUSED, or 99 for a RESUME-ACK
    uint16_t id;
    bool pausedAfter;
    uint16_t requestIdAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"paused", {{RtcpReader::PAUSED, 0, true, 0}}},
      {"paused twice", {{RtcpReader::PAUSED, 3, true, 3}, {RtcpReader::PAUSED, 3, true, 3}}},
      {"older id ignored", {{RtcpReader::PAUSED, 5, true, 5}, {99, 5, false, 6},
                            {RtcpReader::PAUSED, 4, false, 6}}},
      {"ack of another id", {{RtcpReader::PAUSED, 2, true, 2}, {99, 1, true, 2}}},
      {"refused with a fresh id", {{RtcpReader::REFUSED, 9, false, 9}}},
      {"refused with own id", {{RtcpReader::REFUSED, 0, false, 0}}},
      // 65535 comes before 0 in serial order.
      {"serial wrap", {{RtcpReader::PAUSED, 65535, false, 0}, {RtcpReader::PAUSED, 1, true, 1},
                       {99, 1, false, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    negotiate();
    for (const Step& st : c.steps) {
      if (st.type == 99)
        track->handleResumeAck(st.id);
      else
        track->handlePauseNotification(pauseItem(st.type, st.id, kPeerSsrc, 100));
      EXPECT_EQ(track->peerPaused(), st.pausedAfter);
      EXPECT_EQ(track->requestId(), st.requestIdAfter);
    }
    // None of it touches this side's own stream.
    EXPECT_EQ(track->pauseState(), Track::playing);
  }
}

// A packet after the one the peer's PAUSED named means the peer resumed.
TEST_F(TrackRtcp, PeerPacketAfterPauseMeansResumed) {
  negotiate();
  track->handlePauseNotification(pauseItem(RtcpReader::PAUSED, 1, kPeerSsrc, 65534));
  ASSERT_TRUE(track->peerPaused());
  rtp::RtpPacketView p;
  p.payloadType = 96;
  p.ssrc = kPeerSsrc;
  p.valid = true;
  for (uint16_t seq : {65533, 65534}) {
    p.sequence = seq;
    track->rtpReceived(p);
    EXPECT_TRUE(track->peerPaused()) << seq;
  }
  p.sequence = 1;  // after the wrap
  track->rtpReceived(p);
  EXPECT_FALSE(track->peerPaused());
  EXPECT_EQ(track->requestId(), 2);
}

// Datagrams from the peer as bytes: read with the RTCP reader and handed
// to the track the way the peer connection routes them. Lying lengths and
// cut packets never reach the track; well-formed ones about strangers do
// no harm.
TEST_F(TrackRtcp, HostileDatagramsAreReadAndRoutedHarmlessly) {
  negotiate();
  const uint32_t me = track->ssrc();
  auto reportAbout = [&](uint32_t about, uint32_t sender) {
    std::vector<uint8_t> buf(1500);
    rtp::RtcpWriter w(buf.data(), int(buf.size()));
    rtp::RtcpWriter::ReportBlock b;
    b.ssrc = about;
    b.lastSr = 0x1000;
    b.highestSequence = 77;
    w.writeRr(sender, &b, 1);
    buf.resize(w.length());
    return buf;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t acks;
  };
  std::vector<uint8_t> good = reportAbout(me, kPeerSsrc);
  std::vector<uint8_t> longer = good;
  longer[3] += 1;  // length field one word beyond the datagram
  std::vector<uint8_t> shorter = good;
  shorter[3] -= 2;  // the block runs past its packet: 8 stray bytes after
  std::vector<uint8_t> cut(good.begin(), good.end() - 5);
  std::vector<uint8_t> huge = good;
  huge[2] = 0xFF;
  huge[3] = 0xFF;
  std::vector<uint8_t> stranger = reportAbout(me + 1, 0xDEADBEEF);
  std::vector<uint8_t> version1 = good;
  version1[0] = 0x41;
  const Case cases[] = {
      {"well formed", good, 1},       {"length beyond datagram", longer, 0},
      {"length short", shorter, 0},   {"cut", cut, 0},
      {"length 0xFFFF", huge, 0},     {"about another SSRC", stranger, 0},
      {"version 1", version1, 0},     {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender->acks.clear();
    RtcpReader r;
    r.read(c.bytes.size(), c.bytes.data());
    if (r.valid) {
      for (const auto& p : r.packets)
        if (p.packetType == 200 || p.packetType == 201 || p.packetType == 207)
          track->handleReport(p);
    }
    EXPECT_EQ(sender->acks.size(), c.acks);
    EXPECT_EQ(track->ssrc(), me);
    EXPECT_EQ(track->pendingSsrc(), 0u);
  }
}

// The peer's receiver reference time comes back in the next sender report
// as a DLRR sub-block with the time it was held.
TEST_F(TrackRtcp, SenderReportRepliesToReceiverReferenceTime) {
  negotiate();
  runFor(20000);
  RtcpReader::Packet xr;
  xr.packetType = 207;
  xr.senderSsrc = kPeerSsrc;
  RtcpReader::XrBlock b;
  b.blockType = 4;
  b.receiverReferenceTime = 0x0001234567890000ULL;
  xr.xrBlocks.append(b);
  track->handleReport(xr);
  host.sent.clear();
  runFor(10000);
  ASSERT_FALSE(host.sent.empty());
  RtcpReader r = parse(host.sent.back());
  const RtcpReader::XrBlock* dlrr = nullptr;
  for (const auto& p : r.packets)
    for (const auto& x : p.xrBlocks)
      if (x.blockType == 5) dlrr = &x;
  ASSERT_NE(dlrr, nullptr);
  EXPECT_EQ(dlrr->dlrrSsrc, kPeerSsrc);
  EXPECT_EQ(dlrr->lastRr, 0x23456789u);
  EXPECT_GT(dlrr->delaySinceLastRr, 0u);
  EXPECT_LE(dlrr->delaySinceLastRr, 10u * 65536);
}

// A sender with nothing to report sends no datagram; the schedule runs on
// and the reports come once it has something.
TEST_F(TrackRtcp, NoSenderInfoNoReport) {
  sender->haveInfo = false;
  negotiate();
  runFor(5000);
  EXPECT_TRUE(host.sent.empty());
  sender->haveInfo = true;
  runFor(10000);
  EXPECT_FALSE(host.sent.empty());
}

// A new sender plays from the start; a paused stream comes back under a
// new pause ID, and a new SSRC is proposed with a negotiation.
TEST_F(TrackRtcp, NewSenderRestartsPauseState) {
  struct Case {
    uint32_t state;
    int idChange;
  } cases[] = {{Track::playing, 0}, {Track::pausing, 0}, {Track::paused, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SetUp();
    negotiate();
    if (c.state != Track::playing)
      track->handlePauseResume(pauseItem(RtcpReader::PAUSE, track->pauseId(), track->ssrc()));
    if (c.state == Track::paused) track->completePause(1);
    ASSERT_EQ(track->pauseState(), c.state);
    const uint16_t id = track->pauseId();
    const int negotiations = host.negotiations;
    track->setSender(std::make_unique<FakeSender>(track.get(), "RFB", 100000));
    EXPECT_EQ(track->pauseState(), Track::playing);
    EXPECT_EQ(track->pauseId(), uint16_t(id + c.idChange));
    EXPECT_NE(track->pendingSsrc(), 0u);
    EXPECT_NE(track->pendingSsrc(), track->ssrc());
    EXPECT_EQ(host.negotiations, negotiations + 1);
  }
}

// An SSRC the peer announces is never kept or taken for this side.
TEST_F(TrackRtcp, PeerSsrcsAreAvoided) {
  host.nextSsrc = kPeerSsrc;  // the first proposal clashes with the peer
  SetUp();
  EXPECT_EQ(track->pendingSsrc(), kPeerSsrc);
  negotiate();
  EXPECT_NE(track->ssrc(), kPeerSsrc);
  EXPECT_NE(track->ssrc(), 0u);
  ASSERT_EQ(lastAnswer.media[0].ssrcs.size(), 1u);
  EXPECT_EQ(lastAnswer.media[0].ssrcs[0].ssrc, track->ssrc());
}

TEST_F(TrackRtcp, DestructionTellsTheHost) {
  Track* t = track.get();
  track.reset();
  EXPECT_EQ(host.removed, std::vector<Track*>{t});
}

}  // namespace
