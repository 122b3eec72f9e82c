/*
 * Checks which implementation RtpPeerConnection::create returns and how RtpTestPeerConnection
 * turns offers into tracks and answers. The tests hand SDP text to a connection, which calls back
 * into Owner, whose log then shows which callbacks came and in what order. The log only grows, so
 * a test that looks at a later step clears it first. The last test runs the whole path with a
 * video sender: Owner attaches it inside the offer callback, the stub factory and encoder give it
 * a codec, and a change in the source ends as a payload on the track.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtpTestPeerConnection.h"
#include "RtpTestVideoSource.h"
#include "plat/Exception.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rtp/AudioSender.h"
#include "rtp/RtpPeerConnectionCallback.h"
#include "rtp/RtpPeerConnectionImpl.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoSender.h"

namespace {

// Logs the callbacks; gives accepted video tracks a sender as the
// generation-6 protocol does.
class Owner : public rtp::RtpPeerConnectionCallback {
 public:
  // Also called for a track that a re-offer keeps, so the check on sender() stops a second call
  // from replacing the sender. With videoSource left null no sender is made, and the answer then
  // repeats the offered fmtp.
  void remoteOfferReceived(rtp::Track* t) override {
    log.push_back(std::string("offer ") + t->kindName());
    if (videoSource && t->kind() == rtp::Track::kindVideo && !t->sender())
      t->setSender(std::make_unique<rtp::VideoSender>(t, videoSource, factory));
  }
  void trackRemoved(rtp::Track* t) override {
    log.push_back(std::string("removed ") + t->kindName());
  }
  void sendOffer(const char* sdp) override { log.push_back(std::string("send ") + sdp); }

  std::vector<std::string> log;
  // Handed to the sender as raw pointers; nothing here keeps the objects alive, so a test declares
  // them before the connection.
  rtp::VideoSource* videoSource = nullptr;
  rtp::VideoEncoderFactory* factory = nullptr;
};

// H264 stands before RFB in the video line, so a track with RFB shows that formats are chosen by
// what can be sent, not by position. The application line is not RTP and has to be refused.
const char kOffer[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=audio 9 RTP/AVP 111 0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=video 9 RTP/AVP 96 97\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=rtpmap:97 RFB/100000\r\n"
    "a=fmtp:97 enc=16,1;pf=24/32,le,255,16,255,8,255,0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// Without a factory of its own the protocol gets the RTP implementation;
// an installed one takes over while it lives.
TEST(RtpPeerConnection, CreateUsesTheInstalledFactoryElseTheRtpImplementation) {
  Owner owner;
  plat::SharedPtr<io::Dgram> media;
  auto real = rtp::RtpPeerConnection::create(&owner, media, "10.0.0.1");
  // Has to be an ASSERT: the static_cast below relies on the type found here.
  ASSERT_NE(dynamic_cast<rtp::RtpPeerConnectionImpl*>(real.get()), nullptr);
  EXPECT_STREQ(static_cast<rtp::RtpPeerConnectionImpl*>(real.get())->peerName(), "10.0.0.1");
  {
    rtp::RtpTestPeerConnectionFactory factory;
    auto pc = rtp::RtpPeerConnection::create(&owner, media, "10.0.0.1");
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(factory.created, 1);
    ASSERT_EQ(factory.last(), pc.get());
    EXPECT_STREQ(factory.last()->peerAddress(), "10.0.0.1");
    // Destroying the connection takes it off the factory's list, so last() must not be used beyond
    // this point.
    pc.reset();
    EXPECT_TRUE(factory.connections().empty());
  }
  // The factory went out of scope with the block above, which is enough to bring back the RTP
  // implementation.
  auto again = rtp::RtpPeerConnection::create(&owner, media, "10.0.0.1");
  EXPECT_NE(dynamic_cast<rtp::RtpPeerConnectionImpl*>(again.get()), nullptr);
}

// An offer gives one track per accepted m-line with the negotiated format,
// reported to the owner in line order; the answer refuses the others.
TEST(RtpTestPeerConnection, AcceptsOfferAndAnswers) {
  Owner owner;
  rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
  pc.handleRemoteOffer(kOffer, true);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"offer audio", "offer video"}));
  ASSERT_EQ(pc.tracks().size(), 3u);
  // A refused m-line keeps its place as a null entry, so an index into tracks() is also the index
  // of the m-line.
  EXPECT_EQ(pc.tracks()[2], nullptr);
  rtp::RtpTestTrack* video = pc.track(rtp::Track::kindVideo);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->format().payloadType, 97);
  EXPECT_EQ(video->format().encodingName, "RFB");
  EXPECT_EQ(video->format().clockRate, 100000);
  EXPECT_EQ(video->format().fmtp, "enc=16,1;pf=24/32,le,255,16,255,8,255,0");
  rtp::RtpTestTrack* audio = pc.track(rtp::Track::kindAudio);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->format().encodingName, "opus");
  // The third part of the rtpmap: opus/48000/2 splits into name, clock rate and "2".
  EXPECT_EQ(audio->format().encodingParams, "2");

  std::string answer = pc.takeLocalAnswer(false);
  // Each m-line narrows to its one chosen payload type, so 111 0 becomes 111 and 96 97 becomes 97.
  // The application line may not be left out, since answer lines pair with offer lines by
  // position; port 0 refuses it.
  EXPECT_EQ(answer,
            "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
            "m=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
            "m=video 9 RTP/AVP 97\r\na=rtpmap:97 RFB/100000\r\n"
            "a=fmtp:97 enc=16,1;pf=24/32,le,255,16,255,8,255,0\r\n"
            "m=application 0 RTP/AVP 0\r\n");
  EXPECT_EQ(pc.answers.size(), 1u);
}

TEST(RtpTestPeerConnection, RefusesMalformedSdp) {
  // The bare \n line ends are not what gets these refused, as the accepted lines in
  // AcceptsOnlyFormatsItCanSend end the same way.
  const char* bad[] = {
      "",
      "o=- 1 1 IN IP4 0.0.0.0\r\n",                           // no version line first
      "v=0\nm=video 9 RTP/AVP\n",                             // no format
      "v=0\nm=video x RTP/AVP 96\n",                          // bad port
      "v=0\nm=video 9 RTP/AVP 128\n",                         // payload type out of range
      "v=0\na=rtpmap:96 RFB/100000\n",                        // attribute before any m-line
      "v=0\nm=video 9 RTP/AVP 96\na=rtpmap:97 RFB/100000\n",  // not in the m-line
      "v=0\nm=video 9 RTP/AVP 96\na=rtpmap:96 RFB\n",         // no clock rate
      "v=0\nm=video 9 RTP/AVP 96\na=rtpmap:96 RFB/0\n",
      "v=0\nm=video 9 RTP/AVP 96\na=rtpmap:96 RFB/1x\n",
      "v=0\nm=video 9 RTP/AVP 96\na=fmtp:96\n",
  };
  for (const char* sdp : bad) {
    SCOPED_TRACE(sdp);
    Owner owner;
    rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
    EXPECT_THROW(pc.handleRemoteOffer(sdp, true), plat::Exception);
    // Parsing has to finish before anything takes effect: a bad line late in the text must not
    // leave the owner told of a track, or a track behind.
    EXPECT_TRUE(owner.log.empty());
    EXPECT_TRUE(pc.tracks().empty());
  }
  Owner owner;
  rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
  // There is no offer yet that could be answered. The two remote answers below fail because they
  // lack the leading version line.
  EXPECT_THROW(pc.takeLocalAnswer(false), plat::Exception);
  EXPECT_THROW(pc.handleRemoteAnswer("", false), plat::Exception);
  EXPECT_THROW(pc.handleRemoteAnswer("s=-\r\n", false), plat::Exception);
}

// Video lines are accepted only for RFB at 100000 Hz without encoding
// parameters; refused or port-0 lines make no track.
TEST(RtpTestPeerConnection, AcceptsOnlyFormatsItCanSend) {
  // The rows vary one thing at a time. Lower-case rfb passes, so names compare without regard to
  // case. Payload type 0 is PCMU by standard even without an rtpmap, yet a line without one is
  // refused.
  struct Case {
    const char* mline;
    bool accepted;
  } cases[] = {
      {"m=video 9 RTP/AVP 96\na=rtpmap:96 RFB/100000\n", true},
      {"m=video 9 RTP/AVP 96\na=rtpmap:96 rfb/100000\n", true},
      {"m=video 9 RTP/AVP 96\na=rtpmap:96 RFB/90000\n", false},
      {"m=video 9 RTP/AVP 96\na=rtpmap:96 RFB/100000/2\n", false},
      {"m=video 9 RTP/AVP 96\n", false},
      {"m=video 0 RTP/AVP 96\na=rtpmap:96 RFB/100000\n", false},
      {"m=audio 9 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", true},
      {"m=audio 9 RTP/AVP 0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mline);
    Owner owner;
    rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
    pc.handleRemoteOffer((std::string("v=0\n") + c.mline).c_str(), true);
    // One entry whether accepted or not; only its being null tells the two apart.
    ASSERT_EQ(pc.tracks().size(), 1u);
    EXPECT_EQ(pc.tracks()[0] != nullptr, c.accepted);
    EXPECT_EQ(owner.log.size(), c.accepted ? 1u : 0u);
  }
}

// A re-offer keeps tracks whose format stayed, replaces renegotiated ones
// and removes refused ones, telling the owner before each track goes.
TEST(RtpTestPeerConnection, ReofferKeepsReplacesAndRemovesTracks) {
  Owner owner;
  rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
  pc.handleRemoteOffer(kOffer, true);
  // Kept only to compare addresses. The audio track is removed by the next offer, so this pointer
  // must not be dereferenced after it.
  rtp::Track* audio = pc.track(rtp::Track::kindAudio);
  rtp::Track* video = pc.track(rtp::Track::kindVideo);
  owner.log.clear();
  pc.handleRemoteOffer(
      "v=0\nm=audio 0 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n"
      "m=video 9 RTP/AVP 97\na=rtpmap:97 RFB/100000\n"
      "a=fmtp:97 enc=16,1;pf=24/32,le,255,16,255,8,255,0\n",
      true);
  // The kept video track is reported again, but without a "removed video" before it.
  EXPECT_EQ(owner.log, (std::vector<std::string>{"removed audio", "offer video"}));
  EXPECT_EQ(pc.track(rtp::Track::kindAudio), nullptr);
  EXPECT_NE(audio, nullptr);
  // The same address proves that the track was kept and not rebuilt with an equal format.
  EXPECT_EQ(pc.track(rtp::Track::kindVideo), video);

  owner.log.clear();
  // Payload type 97 becomes 98 and the fmtp is gone, so the video track is replaced, with the
  // removal logged first. Audio is refused a second time and, having no track any more, logs
  // nothing.
  pc.handleRemoteOffer("v=0\nm=audio 0 RTP/AVP 111\nm=video 9 RTP/AVP 98\na=rtpmap:98 RFB/100000\n",
                       true);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"removed video", "offer video"}));
  ASSERT_NE(pc.track(rtp::Track::kindVideo), nullptr);
  EXPECT_EQ(pc.track(rtp::Track::kindVideo)->format().payloadType, 98);

  // A line may not change its media.
  EXPECT_THROW(pc.handleRemoteOffer("v=0\nm=video 9 RTP/AVP 96\n", true), plat::Exception);
}

TEST(RtpTestPeerConnection, RecordsAnswersChannelsAndPeerRequests) {
  Owner owner;
  rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
  pc.handleRemoteOffer(kOffer, true);
  pc.takeLocalAnswer(true);
  EXPECT_EQ(pc.provisionalAnswersTaken, 1);
  pc.handleRemoteAnswer("v=0\r\n", true);
  pc.handleRemoteAnswer("v=0\r\n", false);
  // Both answers are recorded, while only the one passed with true counts as provisional. A lone
  // version line is enough to be accepted.
  EXPECT_EQ(pc.remoteAnswers.size(), 2u);
  EXPECT_EQ(pc.provisionalRemoteAnswers, 1);
  pc.setMediaChannel(nullptr);
  EXPECT_EQ(pc.mediaChannelsSet, 1);

  owner.log.clear();
  pc.offer("v=0\r\n");
  pc.removeTrack(0);
  EXPECT_EQ(owner.log, (std::vector<std::string>{"send v=0\r\n", "removed audio"}));
  EXPECT_EQ(pc.track(rtp::Track::kindAudio), nullptr);
  // Slot 0 was emptied just above, and 7 lies past the three slots of kOffer; both throw instead
  // of being ignored.
  EXPECT_THROW(pc.removeTrack(0), plat::Exception);
  EXPECT_THROW(pc.removeTrack(7), plat::Exception);
}

// The answer carries the fmtp of the video sender's codec, and frames the
// owner's source produces reach the video track.
class OneShotEncoder : public rtp::VideoEncoder {
 public:
  explicit OneShotEncoder(rtp::VideoEncoderCallback* cb) : cb(cb) {}
  // The context has to come back unchanged with the payload, so startFrame must run before encode.
  void startFrame(const rtp::VideoFrame& f) override { context = f.context; }
  bool encode(int* pixels) override {
    *pixels = 0;
    // Lives only until encode returns, so whoever wants the byte later must copy it during
    // payloadReady.
    const uint8_t b = 42;
    cb->payloadReady(true, context, 1, &b, rfb::Region(), false);
    return true;
  }
  void alignRegion(rfb::Region&, const plat::Point&) override {}
  std::optional<rfb::PixelFormat> viewerPixelFormat() const override { return std::nullopt; }
  bool isLossy() const override { return false; }

 private:
  rtp::VideoEncoderCallback* cb;
  void* context = nullptr;
};

// Serves as its own codec info, so one object on the test's stack covers both interfaces.
class OneShotFactory : public rtp::VideoEncoderFactory, public rtp::VideoCodecInfo {
 public:
  rtp::VideoCodecInfo& codecInfo() override { return *this; }
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* cb,
                                                   const rtp::MediaFormat&) override {
    return std::make_unique<OneShotEncoder>(cb);
  }
  std::string localFmtp() override { return "sprop-enc=0"; }
  const char* name() const override { return "RFB"; }
  void addLocalFormats(std::vector<rtp::MediaFormat>&, int) override {}
  // Takes whatever format is offered and puts its own fmtp in place of the offered one; out may be
  // null when only the verdict is wanted.
  bool matches(const rtp::MediaFormat&, rtp::MediaFormat* out) override {
    if (out) out->fmtp = localFmtp();
    return true;
  }
};

TEST(RtpTestPeerConnection, AnswersWithSenderFmtpAndCarriesFrames) {
  // The order of declaration matters: pc is destroyed first, while the buffer, source, factory and
  // owner it reaches through raw pointers still exist.
  rfb::ManagedPixelBuffer pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 16, 16));
  rtp::RtpTestVideoSource source(&pb);
  OneShotFactory factory;
  Owner owner;
  // Both must be set before the offer is handled, because the sender is attached inside that call.
  owner.videoSource = &source;
  owner.factory = &factory;
  rtp::RtpTestPeerConnection pc(&owner, nullptr, "peer", nullptr);
  pc.handleRemoteOffer(kOffer, true);
  std::string answer = pc.takeLocalAnswer(false);
  // The sender's sprop-enc=0 replaces the enc and pf parameters that the offer carried for payload
  // type 97.
  EXPECT_NE(answer.find("a=fmtp:97 sprop-enc=0\r\n"), std::string::npos) << answer;
  // Nothing has changed in the source yet, so there is no frame to send; changedAll then makes
  // exactly one.
  EXPECT_EQ(pc.sendFrames(), 0);
  source.changedAll();
  EXPECT_EQ(pc.sendFrames(), 1);
  rtp::RtpTestTrack* video = pc.track(rtp::Track::kindVideo);
  ASSERT_EQ(video->payloads.size(), 1u);
  EXPECT_TRUE(video->payloads[0].endOfFrame);
  EXPECT_EQ(video->payloads[0].bytes, std::vector<uint8_t>{42});
}

}  // namespace
