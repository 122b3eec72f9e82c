// Audio end to end: the server's PulseAudio source over a real daemon, the
// RTP peer connection and generation-6 viewers over TCP with their media on
// UDP, all on loopback. A tone played into the daemon's sink reaches the
// viewer at its frequency and level, Opus and L16; pause and resume stop
// and restart it; a session without the l right gets none.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LockedLog.h"
#include "LoopbackListener.h"
#include "PacketBuilder.h"
#include "PulseDaemon.h"
#include "RfbTestClientV6.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestLoop.h"
#include "TestMediaTransport.h"
#include "ToneCheck.h"
#include "aud/AudioSource.h"
#include "aud/unix/PulseApi.h"
#include "io/FdIo.h"
#include "os/AppInfo.h"
#include "rfb/SConnection.h"
#include "rfb/SProtoV6.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rtp/SdpSession.h"
#include "rtp/Track.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace rfbtest {
namespace {

using rtptest::Pkt;

const uint32_t kViewerAudioSsrc = 2222;

// The viewer's offer: video, and audio in one format ("111 opus/48000/2").
std::string offerWith(int payloadType, const std::string& rtpmap) {
  const std::string pt = std::to_string(payloadType);
  return "v=0\r\no=- 4242 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v0 a0\r\n"
         "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
         "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
         "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n"
         "m=audio 9 RTP/AVPF " + pt + "\r\na=mid:a0\r\na=rtpmap:" + pt + " " + rtpmap +
         "\r\na=rtcp-fb:* ccm pause nowait\r\na=ssrc:2222 cname:viewer\r\na=recvonly\r\n"
         "a=rtcp-mux\r\na=bundle-only\r\n";
}

// A receiver report about the server's stream whose block names a sender
// report, so that it counts as an acknowledgement.
std::string receiverReport(uint32_t about, uint32_t highestSeq, uint32_t cumulativeLost) {
  return Pkt().u8(0x81).u8(201).u16(7).u32(kViewerAudioSsrc).u32(about)
      .u32(cumulativeLost & 0xffffff).u32(highestSeq).u32(0).u32(0x1234).u32(0).s;
}

std::string pauseResume(uint32_t target, int type, uint16_t id) {
  return Pkt().u8(0x89).u8(205).u16(4).u32(kViewerAudioSsrc).u32(0).u32(target).u8(type << 4)
      .u8(0).u16(id).s;
}

// A PulseAudio daemon of the test's own playing a 440 Hz tone into its
// only sink, whose monitor the server's source captures.
struct TonePlaying {
  TonePlaying() : dir("zel-audio-stream") {}
  // False with the reason in skipReason.
  bool start() {
    if (!aud::pulseAvailable()) {
      skipReason = "libpulse.so.0 is not installed";
      return false;
    }
    if (!os::hasAppName()) os::setAppName("zel_svr_tests");
    daemon = std::make_unique<pulsetest::PulseDaemon>(dir.path());
    if (!daemon->start({"module-null-sink sink_name=tsink rate=48000 format=s16le channels=2"})) {
      skipReason = daemon->skipReason;
      return false;
    }
    server = std::make_unique<pulsetest::ScopedEnv>("PULSE_SERVER", daemon->serverText().c_str());
    cookie = std::make_unique<pulsetest::ScopedEnv>("PULSE_COOKIE", daemon->cookiePath().c_str());
    home = std::make_unique<pulsetest::ScopedEnv>("HOME", (dir.path() + "/home").c_str());
    const std::string tone = dir.path() + "/tone.raw";
    pulsetest::writeTone(tone, 440, 0.3, 19000);
    player = std::make_unique<pulsetest::Player>(*daemon, "tsink", tone, 100);
    if (!player->waitPlaying(*daemon)) {
      skipReason = "the player does not start";
      return false;
    }
    return true;
  }

  zeltest::TempDir dir;
  std::unique_ptr<pulsetest::PulseDaemon> daemon;
  std::unique_ptr<pulsetest::ScopedEnv> server, cookie, home;
  std::unique_ptr<pulsetest::Player> player;
  std::string skipReason;
};

// The server with the real RTP peer connection and the daemon's source.
struct Fixture : TestLoop {
  explicit Fixture(const char* permissions) : TestLoop(std::chrono::seconds(60)) {
    auth.verifier.permissions = permissions;
    server = std::make_unique<svr::SServerRfb>("audio desktop", &desktop, &types, &ciphers,
                                               &auth.protoFactory, true);
    server->setAudioSource(&source);
  }
  ~Fixture() {
    server->setAudioSource(nullptr);
    server.reset();
    settle();
    rfb::SConnection::registerProtoFactories(false);
  }
  int connect() { return viewers.connect(*server); }

  aud::AudioSourcePulse source{"zeltest", false};
  svrtest::StillDesktop desktop{32, 24};
  rfbsec::SSecTypeFactoryMgr types;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  std::unique_ptr<svr::SServerRfb> server;
  MediaViewers viewers;
};

struct AudioViewer {
  AudioViewer(Fixture& fixture, const std::string& offer) : f(fixture), c(f.connect(), f.wait()) {
    c.authenticate();
    c.sendMsg(RfbTestClientV6::clientInitMsg(true, offer));
    for (int i = 0;; i++) {
      const std::string m = c.readMsgAnsweringKeys();
      if (m.size() >= 2 && m[0] == 0 && m[1] == 16) {
        answer = rtp::SdpSession::parse(RfbTestClientV6::parseServerInit(m).sdp);
        break;
      }
      if (i == 20) throw ClientError("no ServerInit");
    }
    std::vector<svr::SConn*> conns = f.server->getAuthenticatedConns();
    if (conns.empty()) throw ClientError("no connection");
    conn = conns.front();
  }

  rtp::Track* audioTrack() {
    auto* proto = dynamic_cast<rfb::SProtoV6*>(conn->proto());
    return proto ? proto->audio() : nullptr;
  }
  // Runs the server for ms, taking the audio packets (payload type pt) that
  // reach the viewer meanwhile; small steps keep the socket from filling.
  void collect(int ms, int pt) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      f.runFor(10);
      for (std::string& d : f.viewers.transport.drainAtViewer()) {
        d = d.substr(4);
        if (d.size() < 12 || (uint8_t(d[1]) >= 194 && uint8_t(d[1]) <= 223)) continue;
        if ((uint8_t(d[1]) & 0x7f) == pt) audio.push_back(d);
      }
    }
  }
  void sendMedia(const std::string& bytes) {
    f.viewers.transport.sendFromViewer(Pkt().u16(5004).u16(5004).s + bytes);
  }
  std::vector<float> decoded(bool opus, size_t from = 0) const {
    std::vector<std::string> payloads;
    for (size_t i = from; i < audio.size(); i++)
      payloads.push_back(audtest::payloadOf(audio[i]));
    return opus ? audtest::decodeOpus(payloads) : audtest::decodeL16(payloads, 2);
  }
  static uint16_t seqOf(const std::string& p) { return uint16_t(uint8_t(p[2]) << 8 | uint8_t(p[3])); }
  static uint32_t ssrcOf(const std::string& p) {
    return uint32_t(uint8_t(p[8])) << 24 | uint32_t(uint8_t(p[9])) << 16 |
           uint32_t(uint8_t(p[10])) << 8 | uint8_t(p[11]);
  }

  Fixture& f;
  RfbTestClientV6 c;
  rtp::SdpSession answer;
  svr::SConn* conn = nullptr;  // the server's
  std::vector<std::string> audio;
};

TEST(AudioStream, ToneReachesTheViewerAndPausesAndResumes) {
  TonePlaying tone;
  if (!tone.start()) ZEL_SKIP_MISSING() << tone.skipReason;
  struct Case {
    const char* what;
    int payloadType;
    const char* rtpmap;
    bool opus;
  };
  const Case cases[] = {
      {"opus", 111, "opus/48000/2", true},
      {"L16", 97, "L16/48000/2", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Fixture f("skpcl");
    AudioViewer v(f, offerWith(k.payloadType, k.rtpmap));
    ASSERT_EQ(v.answer.media.size(), 2u);
    const rtp::SdpMedia& a = v.answer.media[1];
    ASSERT_EQ(a.formats.size(), 1u);
    EXPECT_EQ(a.formats[0].payloadType, k.payloadType);
    EXPECT_EQ(a.direction & rtp::SdpMedia::kSendBit, rtp::SdpMedia::kSendBit);
    ASSERT_EQ(a.ssrcs.size(), 1u);
    const uint32_t ssrc = a.ssrcs[0].ssrc;

    for (int i = 0; i < 60 && v.decoded(k.opus).size() < 48000 * 3 / 2; i++)
      v.collect(100, k.payloadType);
    std::vector<float> samples = v.decoded(k.opus);
    ASSERT_GE(samples.size(), 48000u * 3 / 2);
    for (size_t i = 0; i < v.audio.size(); i++) {
      EXPECT_EQ(AudioViewer::ssrcOf(v.audio[i]), ssrc);
      if (i > 0) {
        EXPECT_EQ(uint16_t(AudioViewer::seqOf(v.audio[i]) - AudioViewer::seqOf(v.audio[i - 1])), 1);
      }
    }
    audtest::Tone t = audtest::measureTone(samples, 48000, 9600);
    EXPECT_NEAR(t.hz, 440, 440 * 0.02);
    EXPECT_NEAR(t.rms, 0.3 / std::sqrt(2.0), 0.3 / std::sqrt(2.0) * 0.2);

    // PAUSE: the track pauses at once and the packets stop.
    rtp::Track* track = v.audioTrack();
    ASSERT_NE(track, nullptr);
    v.sendMedia(pauseResume(ssrc, 0, track->pauseId()));
    ASSERT_TRUE(f.runUntil([&] { return track->pauseState() == rtp::Track::paused; }));
    EXPECT_EQ(track->pausedSeq() & 0xFFFF, AudioViewer::seqOf(v.audio.back()));
    v.collect(300, k.payloadType);
    const size_t atPause = v.audio.size();
    v.collect(700, k.payloadType);
    EXPECT_EQ(v.audio.size(), atPause);

    // RESUME: the tone again, the sequence numbers going on.
    const uint16_t lastSeq = AudioViewer::seqOf(v.audio.back());
    v.sendMedia(pauseResume(ssrc, 1, track->pauseId()));
    for (int i = 0; i < 60 && v.decoded(k.opus, atPause).size() < 48000; i++)
      v.collect(100, k.payloadType);
    ASSERT_GT(v.audio.size(), atPause);
    // Packets the worker thread made before it heard of the pause were
    // dropped, their numbers used.
    const uint16_t ahead = uint16_t(AudioViewer::seqOf(v.audio[atPause]) - lastSeq);
    EXPECT_GE(ahead, 1);
    EXPECT_LT(ahead, 100);
    audtest::Tone again = audtest::measureTone(v.decoded(k.opus, atPause), 48000, 9600);
    EXPECT_NEAR(again.hz, 440, 440 * 0.02);
  }
}

TEST(AudioStream, OnlySessionsWithTheListenRightGetAudio) {
  TonePlaying tone;
  if (!tone.start()) ZEL_SKIP_MISSING() << tone.skipReason;
  struct Case {
    const char* permissions;
    bool hears;
  };
  const Case cases[] = {{"skpcl", true}, {"skpc", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.permissions);
    Fixture f(k.permissions);
    AudioViewer v(f, offerWith(111, "opus/48000/2"));
    // Long enough for a slow start to show, on a loaded machine too.
    for (int i = 0; i < 30 && v.audio.empty(); i++)
      v.collect(100, 111);
    EXPECT_EQ(!v.audio.empty(), k.hears) << v.audio.size() << " audio packets";
  }
}

// The viewer's receiver reports travel to the encoder as a loss rate once
// they cover more than 100 packets and five seconds have passed since the
// last rate.
TEST(AudioStream, LossReportsReachTheEncoder) {
  TonePlaying tone;
  if (!tone.start()) ZEL_SKIP_MISSING() << tone.skipReason;
  audtest::LockedLog log({"AudioPacketizerImpl"});
  Fixture f("skpcl");
  AudioViewer v(f, offerWith(111, "opus/48000/2"));
  const uint32_t ssrc = v.answer.media.at(1).ssrcs.at(0).ssrc;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100 && v.audio.size() < 10; i++)
    v.collect(100, 111);
  ASSERT_GE(v.audio.size(), 10u);
  v.sendMedia(receiverReport(ssrc, 50, 0));
  v.collect(200, 111);
  EXPECT_EQ(log.count("Loss rate"), 0) << log.all();
  // Five seconds after the sender was made: 301 packets, 25 of them lost.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5500))
    v.collect(100, 111);
  v.sendMedia(receiverReport(ssrc, 300, 25));
  for (int i = 0; i < 50 && log.count("Loss rate 0.083") == 0; i++)
    v.collect(100, 111);
  EXPECT_EQ(log.count("Loss rate 0.083"), 1) << log.all();
}

}  // namespace
}  // namespace rfbtest
