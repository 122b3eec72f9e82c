// The server's audio source at generation-6 viewers over TCP on loopback:
// the sender of a viewer's audio track follows setAudioSource and the
// session's l permission; the video track's follows s.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "RfbTestClientV6.h"
#include "RtpTestPeerConnection.h"
#include "StillDesktop.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestLoop.h"
#include "TestMediaTransport.h"
#include "aud/AudioSource.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "rfb/SConnection.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/AudioSender.h"
#include "rtp/Track.h"
#include "rtp/VideoSender.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace rfbtest {
namespace {

const char kOffer[] =
    "v=0\r\n"
    "m=video 9 RTP/AVP 96\r\n"
    "a=rtpmap:96 RFB/100000\r\n"
    "m=audio 9 RTP/AVP 111\r\n"
    "a=rtpmap:111 opus/48000/2\r\n";

// A generation-6 server with the test suite and method, and a listener.
struct Fixture : rfbtest::TestLoop {
  Fixture() : TestLoop(std::chrono::seconds(20)) {
    server = std::make_unique<svr::SServerRfb>("audio desktop", &desktop, &types, &ciphers,
                                               &auth.protoFactory, true);
  }
  ~Fixture() {
    server.reset();
    settle();
    rfb::SConnection::registerProtoFactories(false);
  }
  int connect() { return viewers.connect(*server); }

  svrtest::StillDesktop desktop{32, 24};
  rfbsec::SSecTypeFactoryMgr types;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  rtp::RtpTestPeerConnectionFactory peers;
  std::unique_ptr<svr::SServerRfb> server;
  MediaViewers viewers;
};

// A viewer that offers a video and an audio track, up to ServerInit.
struct V6Viewer {
  explicit V6Viewer(Fixture& f) : c(f.connect(), f.wait()) {
    c.authenticate();
    c.sendMsg(RfbTestClientV6::clientInitMsg(true, kOffer));
    // The server's extension messages come before ServerInit.
    for (int i = 0;; i++) {
      const std::string m = c.readMsgAnsweringKeys();
      if (m.size() >= 2 && m[0] == 0 && m[1] == 16) break;
      if (i == 20) throw ClientError("no ServerInit");
    }
    rtp::RtpTestPeerConnection* peer = f.peers.last();
    if (!peer) throw ClientError("no peer connection");
    track = peer->track(rtp::Track::kindAudio);
    if (!track) throw ClientError("no audio track");
    videoTrack = peer->track(rtp::Track::kindVideo);
    if (!videoTrack) throw ClientError("no video track");
    // Newest first.
    std::vector<svr::SConn*> conns = f.server->getAuthenticatedConns();
    if (conns.empty()) throw ClientError("no connection");
    conn = conns.front();
  }
  // The source the track's sender holds; null without a sender.
  aud::AudioSource* sending() const {
    auto* sender = dynamic_cast<rtp::AudioSender*>(track->sender());
    return sender ? sender->source() : nullptr;
  }
  bool sendingVideo() const {
    return dynamic_cast<rtp::VideoSender*>(videoTrack->sender()) != nullptr;
  }
  RfbTestClientV6 c;
  rtp::Track* track = nullptr;       // the peer connection's
  rtp::Track* videoTrack = nullptr;  // the peer connection's
  svr::SConn* conn = nullptr;        // the server's
};

TEST(AudioSource, TheServerRegistersOpusThenL16ThenL24) {
  Fixture f;
  const rtp::AudioEncoderMgr& mgr = rtp::AudioEncoderMgr::instance();
  std::vector<std::string> names;
  for (const rtp::AudioCodecFactory* factory : mgr.factories())
    names.push_back(factory->getName() ? factory->getName() : "(none)");
  EXPECT_EQ(names, (std::vector<std::string>{"opus", "L16", "L24"}));
  for (const char* name : {"opus", "L16", "L24"})
    EXPECT_STREQ(mgr.getFactory(name).getName(), name);
  // A second server adds nothing.
  auto second = std::make_unique<svr::SServerRfb>("second", &f.desktop, &f.types, &f.ciphers,
                                                  &f.auth.protoFactory, true);
  EXPECT_EQ(mgr.factories().size(), 3u);
}

TEST(AudioSource, TheTracksSenderFollowsTheServersSource) {
  aud::AudioSourcePulse first("zeltest", false), second("zeltest", false);
  aud::AudioSource* sources[] = {&first, &second};
  // Each step sets the server's source (index into sources, -1: none); the
  // sender then holds the same one, and is a new sender exactly when the
  // source differs from the one before.
  struct Step {
    const char* name;
    int set;
    bool newSender;
  };
  const Step steps[] = {
      {"a source appears", 0, true}, {"the same again", 0, false}, {"another source", 1, true},
      {"removed", -1, true},         {"removed again", -1, false}, {"back", 0, true},
  };
  Fixture f;
  V6Viewer v(f);
  EXPECT_EQ(v.track->sender(), nullptr);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    rtp::Sender* before = v.track->sender();
    f.server->setAudioSource(s.set < 0 ? nullptr : sources[s.set]);
    EXPECT_EQ(v.sending(), s.set < 0 ? nullptr : sources[s.set]);
    if (s.set >= 0) {
      EXPECT_EQ(v.track->sender() != before, s.newSender);
    }
  }
  // A viewer arriving later gets the source at once.
  f.server->setAudioSource(&second);
  V6Viewer late(f);
  EXPECT_EQ(late.sending(), &second);
  EXPECT_EQ(v.sending(), &second);
  f.server->setAudioSource(nullptr);
  EXPECT_EQ(late.sending(), nullptr);
}

TEST(AudioSource, OnlySessionsWithTheRightGetTheMedia) {
  aud::AudioSourcePulse source("zeltest", false);
  // The session's permissions at login, then after a change, and whether
  // the audio (l) and video (s) tracks have senders at each point.
  struct Case {
    const char* name;
    const char* atLogin;
    bool audioAtLogin, videoAtLogin;
    const char* changedTo;
    bool audioAfter, videoAfter;
  };
  const Case cases[] = {
      {"may listen and view", "skpcl", true, true, "skpcl", true, true},
      {"may not listen", "skpc", false, true, "skpc", false, true},
      {"l taken away", "skpcl", true, true, "skpc", false, true},
      {"l granted", "s", false, true, "sl", true, true},
      {"may not view", "kpl", true, false, "kpl", true, false},
      {"s taken away", "skp", false, true, "kp", false, false},
      {"s granted", "l", true, false, "sl", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.auth.verifier.permissions = k.atLogin;
    f.server->setAudioSource(&source);
    V6Viewer v(f);
    EXPECT_EQ(v.sending() != nullptr, k.audioAtLogin);
    EXPECT_EQ(v.sendingVideo(), k.videoAtLogin);
    auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(v.conn->getSession());
    ASSERT_NE(session, nullptr);
    session->setPermissions(kxauth::Permissions(k.changedTo));
    EXPECT_EQ(v.sending() != nullptr, k.audioAfter);
    EXPECT_EQ(v.sendingVideo(), k.videoAfter);
    if (v.sending()) {
      EXPECT_EQ(v.sending(), &source);
    }
    f.server->setAudioSource(nullptr);
    EXPECT_EQ(v.sending(), nullptr);
  }
}

}  // namespace
}  // namespace rfbtest
