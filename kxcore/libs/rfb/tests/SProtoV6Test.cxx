// Generation 6 on a server connection: ClientInit with the viewer's offer,
// ServerInit with the answer, renegotiation, pointer events and the media
// senders. The connection arrives after security as a transferred one, so
// the viewer's bytes are plain frames; the media session is the RTP test
// peer connection over a real UDP association on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RfbTestUtil.h"
#include "RtpTestPeerConnection.h"
#include "RtpTestVideoSource.h"
#include "aud/AudioSource.h"
#include "plat/LogDestMem.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SProtoV6.h"
#include "rfb/SProtoV6NoRtp.h"
#include "rfb/SecNums.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/AudioSender.h"
#include "rtp/VideoSender.h"
#include "support/RfbTestClientV6.h"
#include "support/TestMediaTransport.h"

namespace rfbtest {
namespace {

using ::testing::HasSubstr;

// Video is the first m-line and audio the second; tests that remove tracks by index and that
// expect the log lines in order rely on this. The text ends with a complete CRLF line, so tests
// can append further attributes to it.
const char kOffer[] =
    "v=0\r\n"
    "m=video 9 RTP/AVP 96\r\n"
    "a=rtpmap:96 RFB/100000\r\n"
    "m=audio 9 RTP/AVP 111\r\n"
    "a=rtpmap:111 opus/48000/2\r\n";

// The suites the version rule looks at; these tests never pick one.
class SuiteList : public rfb::SCipherFactoryMgr {
 public:
  std::unique_ptr<rfb::SCipher> create(uint32_t, rfb::SConnection&) override { return nullptr; }
  // Appends to the list without looking at the flags, so emptying `suites` is how a test plays a
  // transport that no suite serves.
  void listSuites(rfb::SecNums& out, const io::IoFlags&) override {
    out.insert(out.end(), suites.begin(), suites.end());
  }
  std::vector<uint32_t> suites{1};
};

// The server's kind of source; these tests start no capture.
struct TestAudioSource : aud::AudioSourcePulse {
  TestAudioSource() : aud::AudioSourcePulse("zeltest", false) {}
};

// The owner of a generation-6 connection: its sources can be swapped.
class V6Owner : public TestServerConn {
 public:
  // The pointer is not owned and may be null, which is how the version test plays an owner without
  // a cipher factory.
  explicit V6Owner(rfb::SCipherFactoryMgr* suites) : TestServerConn(nullptr), suites_(suites) {}
  rfb::SCipherFactoryMgr* cipherFactory(rfb::SConnection&) override { return suites_; }
  rtp::VideoSource* videoSource() override { return video; }
  aud::AudioSource* audioSource() override { return audio; }
  // Records the arguments as the protocol delivers them, so p is the position after any view
  // offset has been added.
  void pointerEvent(rfb::SConnection&, const plat::Point& p, int mask, bool flag) override {
    events.push_back({p, mask, flag});
  }
  int preferredEncoding(rfb::SConnection&, int count, const int* encodings) override {
    asked.emplace_back(encodings, encodings + count);
    return preferred;
  }
  struct Event {
    plat::Point p;
    int mask;
    bool flag;
  };
  std::vector<Event> events;
  // Gains one entry per call, so its size also tells how often the owner was asked.
  std::vector<std::vector<int>> asked;  // the lists of preferredEncoding
  int preferred = -1;
  // Neither source is owned here, and null means that the matching track gets no sender. Sources
  // set before ClientInit are picked up while the offer is processed; after a later swap,
  // refreshMedia() has to be called before the tracks follow.
  rtp::VideoSource* video = nullptr;
  aud::AudioSource* audio = nullptr;

 private:
  rfb::SCipherFactoryMgr* suites_;
};

// Generation 6 registered for the length of a test.
struct Generation6 {
  // Registration is static to SConnection and therefore shared by the whole test process. The
  // destructor switches generation 6 off again, so that a following test does not inherit it.
  Generation6() {
    registerAll();
    rfb::SConnection::registerProtoFactories(true);
  }
  ~Generation6() { rfb::SConnection::registerProtoFactories(false); }
};

// Like the two builders below, this returns a complete framed message as one string, which lets
// the split-point tests cut it at any offset.
std::string clientInit(bool shared, const std::string& sdp) {
  return Bytes::framed(RfbTestClientV6::clientInitMsg(shared, sdp));
}

std::string mediaDescription(bool isOffer, bool provisional, const std::string& sdp) {
  return Bytes::framed(RfbTestClientV6::mediaDescriptionMsg(isOffer, provisional, sdp));
}

std::string pointer(int x, int y, uint32_t mask, bool absolute) {
  return Bytes::framed(RfbTestClientV6::pointerMsg(x, y, mask, absolute));
}

// A generation-6 connection that has passed security without a cipher
// (as a transferred one), over memory with a real media association.
struct V6Conn {
  // state: the connection state to arrive in (4: waiting for ClientInit,
  // 6: normal). transport: the Io offers transport details.
  explicit V6Conn(int state = 4, bool transportDetails = true) {
    // Has to happen before attach(): attaching looks at the details to announce the transport, and
    // generation 6 depends on them.
    if (transportDetails) io.details = &transport;
    conn = std::make_unique<V6Owner>(&suites);
    conn->attach(&io);
    // Drops whatever attaching has written, so that messages() later finds nothing but framed
    // messages in the output.
    io.take();
    conn->unserialize(*transferred(state));
    EXPECT_EQ(conn->getState(), state);
  }
  // The Io is a member of this fixture and not the connection's to delete, so it is detached
  // first. The connection then goes while the suites, the peer factory and the loop it uses are
  // still alive.
  ~V6Conn() {
    conn->releaseIo();
    conn.reset();
  }

  // Builds the transfer record in two parts: a throwaway source connection writes the common part
  // through the qualified Connection::serialize, and the server part is appended by hand so that
  // the state can be chosen freely. The bytes live in the member `record`, which outlives the
  // stream reading them. Call it once per fixture, since a second call would append behind the
  // first record.
  std::unique_ptr<rdr::MemInStream> transferred(int state) {
    V6Owner src(&suites);
    src.majorVersion = 6;
    src.minorVersion = 0;
    // Taken from the receiving connection, so that the record agrees with the view and the pixel
    // format it already has.
    src.viewRect = conn->viewRect;
    src.clientPF = conn->clientPF;
    // This name comes back in ServerInit, where ClientInitAtEverySplitPoint expects it.
    src.desktopName = plat::String("v6 desk");
    src.startExtensions();
    src.Connection::serialize(record);
    Bytes rest;
    rest.u32(uint32_t(state)).u32(0).u32(0);
    // The protocol object: between messages, PostAuth, no cipher.
    rest.u8(1).u8(0).u32(7).u8(0);
    record.writeBytes(rest.s.data(), int(rest.s.size()));
    return std::make_unique<rdr::MemInStream>(record.data(), record.length());
  }

  // The connection is driven once right after the bytes arrive, so their effects can be checked as
  // soon as this returns. An incomplete message has to wait inside the connection for the next
  // call.
  void feed(const std::string& bytes) {
    io.feed(bytes);
    conn->drive();
  }
  // Feeds the bytes in two parts split at `at`.
  void feedSplit(const std::string& bytes, size_t at) {
    // With `at` equal to 0 or to the full length one part is empty, so the connection is also
    // driven without new input. A larger value would make substr throw.
    feed(bytes.substr(0, at));
    feed(bytes.substr(at));
  }
  // Takes the output away, so a message is returned once and a second call shows only what was
  // written in between.
  std::vector<std::string> messages() { return RfbTestClientV6::framedMessages(io.take()); }
  // The cast is unchecked. It holds while the full generation-6 protocol is installed, and no
  // longer after noRtpPostAuth() has swapped in the other one.
  rfb::SProtoV6* proto() { return static_cast<rfb::SProtoV6*>(conn->proto()); }
  // The peer connection is created while ClientInit is processed and destroyed on close, so use
  // this after init() and before the connection closes.
  rtp::RtpTestPeerConnection* peer() { return peers.last(); }
  // Up to the normal state with the offer answered.
  void init(const std::string& offer = kOffer) {
    // Needs a connection that still waits for ClientInit, the default state 4. ServerInit is
    // thrown away below, so that a test's first messages() call starts with the reply to its own
    // input.
    feed(clientInit(true, offer));
    EXPECT_EQ(conn->getState(), rfb::SConnection::kNormal);
    io.take();
  }

  // The order of the members matters. Registration and loop come first and so go last, while the
  // connection, which uses nearly all the others, is declared at the end.
  Generation6 generation6;
  io::FdSelectManager loop{true};
  TestMediaTransport transport;
  rtp::RtpTestPeerConnectionFactory peers;
  SuiteList suites;
  MediaMemIo io;
  rdr::MemOutStream record;
  std::unique_ptr<V6Owner> conn;
};

TEST(SProtoV6, ImpliesCopyRectAndResizeAndOpensTheMediaChannel) {
  V6Conn c;
  EXPECT_TRUE(c.conn->supportsCopyRect);
  EXPECT_TRUE(c.conn->supportsDesktopResize);
  // The channel is already open at this point, before any ClientInit has been fed.
  ASSERT_TRUE(c.conn->mediaDgram);
  c.init();
  ASSERT_NE(c.peer(), nullptr);
  // The peer connection runs on the connection's channel, towards the Io's
  // peer.
  EXPECT_EQ(c.peer()->media(), c.conn->mediaDgram.get());
  EXPECT_STREQ(c.peer()->peerAddress(), "memory");
}

TEST(SProtoV6, ClientInitAtEverySplitPoint) {
  const std::string msg = clientInit(true, kOffer);
  // Each offset gets a fresh connection. A parser that lost its place between two passes would
  // fail at some offset, and one that started the message over would count a second ClientInit or
  // peer connection.
  for (size_t at = 0; at <= msg.size(); at++) {
    SCOPED_TRACE(at);
    V6Conn c;
    c.feedSplit(msg, at);
    EXPECT_EQ(c.conn->clientInits, 1);
    EXPECT_TRUE(c.conn->shared);
    EXPECT_TRUE(c.conn->closeErrors.empty());
    ASSERT_EQ(c.peers.created, 1);
    EXPECT_EQ(c.peer()->offers, std::vector<std::string>{kOffer});
    ASSERT_EQ(c.peer()->answers.size(), 1u);
    // The reply is a single message, with the desktop name set in transferred() and exactly the
    // answer text the peer connection produced.
    EXPECT_EQ(c.messages(),
              std::vector<std::string>{
                  Bytes().u16(16).str8("v6 desk").u8(0).str32(c.peer()->answers[0]).s});
  }
}

TEST(SProtoV6, ClientInitByteByByteAndNotShared) {
  const std::string msg = clientInit(false, kOffer);
  V6Conn c;
  // Here the parser is interrupted after each byte, whereas the split test above interrupts a
  // message just once.
  for (char ch : msg)
    c.feed(std::string(1, ch));
  EXPECT_EQ(c.conn->clientInits, 1);
  EXPECT_FALSE(c.conn->shared);
  EXPECT_EQ(c.peers.created, 1);
  EXPECT_EQ(c.conn->getState(), rfb::SConnection::kNormal);
}

TEST(SProtoV6, AnswerDescribesTheVideoOfTheView) {
  V6Conn c;
  rtp::RtpTestVideoSource source(&c.conn->desktop());
  // Set before ClientInit is fed, because the sender that describes the video is attached while
  // the offer is being answered.
  c.conn->video = &source;
  c.feed(clientInit(true, kOffer));
  ASSERT_EQ(c.peer()->answers.size(), 1u);
  const std::string& answer = c.peer()->answers[0];
  // The test desktop is 64 x 48 in the viewer's 32 bpp depth-24 format.
  EXPECT_THAT(answer, HasSubstr("sprop-init-size=64,48"));
  // The closing comma is part of the match, so that a longer number such as 320 cannot pass for
  // 32.
  EXPECT_THAT(answer, HasSubstr("sprop-pf=24/32,"));
  EXPECT_THAT(answer, HasSubstr("sprop-enc=0,"));
}

TEST(SProtoV6, SdpLongerThanTheLimitClosesTheConnection) {
  struct Case {
    const char* what;
    int state;
    std::string msg;
  };
  // 5 + 10240 = 10245 bytes, five more than the limit. The cases cover the three ways in which a
  // viewer can send a description.
  const std::string tooLong = "v=0\r\n" + std::string(10240, 'x');
  const Case cases[] = {
      {"ClientInit", 4, clientInit(true, tooLong)},
      {"offer", 6, mediaDescription(true, false, tooLong)},
      {"answer", 6, mediaDescription(false, false, tooLong)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V6Conn v;
    // The normal state is reached through a real ClientInit and not by V6Conn(6), since a
    // connection transferred in that state has no media session and would not show that the length
    // was the reason.
    if (c.state == 6) v.init();
    v.feed(c.msg);
    EXPECT_TRUE(v.conn->isClosed());
    ASSERT_EQ(v.conn->closeErrors.size(), 1u);
    EXPECT_THAT(v.conn->closeErrors[0], HasSubstr("String exceeds maximum length"));
  }
}

TEST(SProtoV6, SdpAtTheLimitIsAccepted) {
  V6Conn c;
  // The 6 stands for the four characters of "a=x:" and the CRLF added below. kOffer has 101 bytes,
  // so 10133 times 'y' are added: 101 + 4 + 10133 + 2 = 10240, exactly the limit.
  std::string offer = std::string(kOffer) + "a=x:" + std::string(10240 - strlen(kOffer) - 6, 'y');
  offer += "\r\n";
  ASSERT_EQ(offer.size(), 10240u);
  c.feed(clientInit(true, offer));
  EXPECT_TRUE(c.conn->closeErrors.empty());
  EXPECT_EQ(c.conn->clientInits, 1);
}

TEST(SProtoV6, PointerPositionsRelativeToTheView) {
  struct Case {
    bool absolute;
    plat::Point expected;
  };
  // The view set below has its corner at 1920,0. A relative position is counted from that corner,
  // so 10,20 becomes 1930,20, while an absolute one is passed on as it is.
  const Case cases[] = {
      {false, {1930, 20}},
      {true, {10, 20}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.absolute);
    // The mask has a bit above the lower sixteen, so a mask cut to 16 bits on the way would show
    // up as 5.
    const std::string msg = pointer(10, 20, 0x10005, k.absolute);
    for (size_t at = 0; at <= msg.size(); at++) {
      SCOPED_TRACE(at);
      V6Conn c;
      c.init();
      c.conn->viewRect = rfb::Rect(1920, 0, 3840, 1080);
      c.feedSplit(msg, at);
      ASSERT_EQ(c.conn->events.size(), 1u);
      EXPECT_EQ(c.conn->events[0].p, k.expected);
      EXPECT_EQ(c.conn->events[0].mask, 0x10005);
      EXPECT_EQ(c.conn->events[0].flag, k.absolute);
    }
  }
}

TEST(SProtoV6, RelativePositionsKeepTheirSignAndStayInRange) {
  struct Case {
    int x, y;
    plat::Point expected;
  };
  // The view below starts at 100,50. Row one gives -5 + 100 = 95 and -60 + 50 = -10, so results
  // left of or above the desktop stay negative. In row two INT32_MAX + 100 does not fit and is
  // held at INT32_MAX, while INT32_MIN + 50 fits. Row three reaches INT32_MAX exactly, without
  // being held back.
  const Case cases[] = {
      {-5, -60, {95, -10}},
      {INT32_MAX, INT32_MIN, {INT32_MAX, INT32_MIN + 50}},
      {INT32_MAX - 100, 0, {INT32_MAX, 50}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    V6Conn c;
    c.init();
    c.conn->viewRect = rfb::Rect(100, 50, 900, 650);
    c.feed(pointer(k.x, k.y, 1, false));
    ASSERT_EQ(c.conn->events.size(), 1u);
    EXPECT_EQ(c.conn->events[0].p, k.expected);
  }
}

TEST(SProtoV6, ClassicFramebufferMessagesAreProtocolErrors) {
  struct Case {
    const char* what;
    std::string msg;
    const char* text;
  };
  const Case cases[] = {
      {"SetPixelFormat", Bytes::framed(Bytes().u16(0).u8(0).u8(0).u8(0).raw(std::string(16, 0)).s),
       "invalid PostAuth message type 0"},
      {"FramebufferUpdateRequest",
       Bytes::framed(Bytes().u16(3).u8(0).u16(0).u16(0).u16(10).u16(10).s),
       "invalid PostAuth message type 3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    V6Conn c;
    c.init();
    c.feed(k.msg);
    EXPECT_TRUE(c.conn->isClosed());
    ASSERT_EQ(c.conn->closeErrors.size(), 1u);
    // The text names the message type, which tells this refusal apart from a failure while reading
    // the body.
    EXPECT_THAT(c.conn->closeErrors[0], HasSubstr(k.text));
    // The connection must not have acted on the message before refusing it.
    EXPECT_TRUE(c.conn->requests.empty());
    EXPECT_TRUE(c.conn->pixelFormats.empty());
  }
}

TEST(SProtoV6, ViewerAnswersAreHandedOnWithTheirProvisionalFlag) {
  struct Case {
    bool provisional;
  };
  for (const Case& k : {Case{true}, Case{false}}) {
    SCOPED_TRACE(k.provisional);
    const std::string sdp = "v=0\r\ns=answer\r\n";
    const std::string msg = mediaDescription(false, k.provisional, sdp);
    for (size_t at = 0; at <= msg.size(); at++) {
      SCOPED_TRACE(at);
      V6Conn c;
      c.init();
      c.feedSplit(msg, at);
      EXPECT_TRUE(c.conn->closeErrors.empty());
      // The test peer records the text of an answer whether or not it is provisional, and counts
      // the provisional ones separately. Comparing the whole list also shows that a split message
      // was handed on once.
      EXPECT_EQ(c.peer()->remoteAnswers, std::vector<std::string>{sdp});
      EXPECT_EQ(c.peer()->provisionalRemoteAnswers, k.provisional ? 1 : 0);
      // Nothing goes back for an answer.
      EXPECT_TRUE(c.messages().empty());
    }
  }
}

TEST(SProtoV6, ViewerOfferIsAnsweredAsAFinalAnswer) {
  // The extra line makes this offer differ from the first one, so that the check on offers[1]
  // cannot be met by the offer from init().
  const std::string reoffer = std::string(kOffer) + "a=re:1\r\n";
  const std::string msg = mediaDescription(true, false, reoffer);
  for (size_t at = 0; at <= msg.size(); at++) {
    SCOPED_TRACE(at);
    V6Conn c;
    c.init();
    c.feedSplit(msg, at);
    EXPECT_TRUE(c.conn->closeErrors.empty());
    // Index 0 belongs to the offer and answer of init(), index 1 to the renegotiation.
    ASSERT_EQ(c.peer()->offers.size(), 2u);
    EXPECT_EQ(c.peer()->offers[1], reoffer);
    ASSERT_EQ(c.peer()->answers.size(), 2u);
    EXPECT_EQ(c.peer()->provisionalAnswersTaken, 0);
    EXPECT_EQ(c.messages(),
              std::vector<std::string>{Bytes().u16(25).u8(0).u8(0).str32(c.peer()->answers[1]).s});
  }
}

TEST(SProtoV6, PeerOfferGoesToTheViewer) {
  V6Conn c;
  c.init();
  c.peer()->offer("v=0\r\ns=server offer\r\n");
  // After the 1 that marks an offer the text follows directly. The answer in the test above has a
  // second byte there, for its provisional flag.
  EXPECT_EQ(c.messages(),
            std::vector<std::string>{Bytes().u16(25).u8(1).str32("v=0\r\ns=server offer\r\n").s});
}

TEST(SProtoV6, TracksGetSendersFromTheOwnersSources) {
  struct Case {
    const char* what;
    bool video, audio;
  };
  const Case cases[] = {
      {"both", true, true},
      {"video only", true, false},
      {"audio only", false, true},
      {"none", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The audio source outlives the sender that captures it.
    TestAudioSource audio;
    V6Conn c;
    rtp::RtpTestVideoSource video(&c.conn->desktop());
    if (k.video) c.conn->video = &video;
    if (k.audio) c.conn->audio = &audio;
    c.init();
    rtp::Track* vt = c.peer()->track(rtp::Track::kindVideo);
    rtp::Track* at = c.peer()->track(rtp::Track::kindAudio);
    // Both tracks exist in all four cases, because they come from the sections of the offer. The
    // owner's sources decide only about the senders.
    ASSERT_TRUE(vt && at);
    EXPECT_EQ(c.proto()->video(), vt);
    EXPECT_EQ(c.proto()->audio(), at);
    // A track without a sender yields null, which dynamic_cast passes through, so the checks below
    // cover a missing sender as well as one of the wrong type.
    auto* vs = dynamic_cast<rtp::VideoSender*>(vt->sender());
    auto* as = dynamic_cast<rtp::AudioSender*>(at->sender());
    EXPECT_EQ(vs != nullptr, k.video);
    EXPECT_EQ(as != nullptr, k.audio);
    if (vs) {
      EXPECT_EQ(vs->source(), &video);
    }
    if (as) {
      EXPECT_EQ(as->source(), &audio);
    }
  }
}

TEST(SProtoV6, OfferedTracksAreLogged) {
  V6Conn c;
  // The log destination is shared by the process, so entries of earlier tests and of the fixture's
  // own setup have to go first. The filter on the source below leaves out other components that
  // log during init().
  plat::LogDestMem::instance().clear();
  c.init();
  std::vector<std::string> lines;
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "SProtoV6") lines.push_back(e.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Remote offer received for video media stream",
                                             "Remote offer received for audio media stream"}));
}

TEST(SProtoV6, RefreshMediaFollowsTheSources) {
  TestAudioSource audio;
  V6Conn c;
  rtp::RtpTestVideoSource video(&c.conn->desktop());
  rtp::RtpTestVideoSource otherVideo(&c.conn->desktop());
  c.conn->video = &video;
  c.init();
  rtp::Track* vt = c.peer()->track(rtp::Track::kindVideo);
  rtp::Track* at = c.peer()->track(rtp::Track::kindAudio);
  ASSERT_TRUE(vt && at);
  EXPECT_EQ(at->sender(), nullptr);
  rtp::Sender* firstVideo = vt->sender();

  // Unchanged sources keep their senders.
  c.proto()->refreshMedia();
  // Comparing the pointers shows that the sender was kept, and not replaced by a new one on the
  // same source.
  EXPECT_EQ(vt->sender(), firstVideo);
  EXPECT_EQ(at->sender(), nullptr);

  // An audio source appears; the video source changes.
  c.conn->audio = &audio;
  c.conn->video = &otherVideo;
  // Both changes take effect in one call: the audio track gets its first sender, and the video
  // track ends up with a sender on the new source.
  c.proto()->refreshMedia();
  auto* as = dynamic_cast<rtp::AudioSender*>(at->sender());
  ASSERT_NE(as, nullptr);
  EXPECT_EQ(as->source(), &audio);
  auto* vs = dynamic_cast<rtp::VideoSender*>(vt->sender());
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->source(), &otherVideo);

  // Both go away.
  c.conn->audio = nullptr;
  c.conn->video = nullptr;
  c.proto()->refreshMedia();
  // The tracks themselves stay, since they belong to the negotiated session, and merely lose their
  // senders.
  EXPECT_EQ(at->sender(), nullptr);
  EXPECT_EQ(vt->sender(), nullptr);
}

TEST(SProtoV6, RemovedTracksAreForgotten) {
  TestAudioSource audio;
  TestAudioSource otherAudio;
  V6Conn c;
  rtp::RtpTestVideoSource video(&c.conn->desktop());
  c.conn->video = &video;
  c.conn->audio = &audio;
  c.init();
  // m-line 0 is video, 1 audio.
  c.peer()->removeTrack(0);
  // The protocol has to drop its pointer when the peer connection removes the track, or the calls
  // below would use a deleted object.
  EXPECT_EQ(c.proto()->video(), nullptr);
  EXPECT_NE(c.proto()->audio(), nullptr);
  // Nothing touches the deleted track any more.
  c.conn->audio = &otherAudio;
  // The new audio source gives this call work to do, while the owner still names a video source
  // for which there is no track any more.
  c.proto()->refreshMedia();
  rfb::ManagedColourMap cm(256);
  // Colour map entries go out with the video, so without a video track this call must do nothing.
  c.proto()->writeSetColourMapEntries(0, 4, cm);
  // The index is the m-line of the offer and does not move up: audio is still 1 after video has
  // been removed.
  c.peer()->removeTrack(1);
  EXPECT_EQ(c.proto()->audio(), nullptr);
}

TEST(SProtoV6, VideoFramesReachTheTrack) {
  V6Conn c;
  rtp::RtpTestVideoSource video(&c.conn->desktop());
  c.conn->video = &video;
  c.init();
  video.changedAll();
  EXPECT_EQ(c.peer()->sendFrames(), 1);
  auto* track = static_cast<rtp::RtpTestTrack*>(c.peer()->track(rtp::Track::kindVideo));
  ASSERT_FALSE(track->payloads.empty());
  EXPECT_TRUE(track->payloads.back().endOfFrame);
  // The first payload of a frame carries the frame's size.
  const std::vector<uint8_t>& first = track->payloads.front().bytes;
  // Guards the access to the first byte and the range up to byte 10 below.
  ASSERT_GE(first.size(), 10u);
  EXPECT_TRUE(first[0] & 0x80);
  // Two bytes come before the size; bytes 2 to 5 then hold the width 64 and bytes 6 to 9 the
  // height 48.
  EXPECT_EQ(Bytes().u32(64).u32(48).s, std::string(first.begin() + 2, first.begin() + 10));
}

TEST(SProtoV6, VideoEncoderAsksTheOwnerAmongTheRegisteredEncodings) {
  V6Conn c;
  rtp::RtpTestVideoSource video(&c.conn->desktop());
  c.conn->video = &video;
  c.init();
  // Negotiation alone does not ask the owner for an encoding; that waits until a frame is encoded.
  EXPECT_TRUE(c.conn->asked.empty());
  video.changedAll();
  EXPECT_EQ(c.peer()->sendFrames(), 1);
  std::span<const int> registered = rfb::registeredEncodings();
  // One entry means one question for this frame, and its list is the whole registry in registry
  // order.
  EXPECT_EQ(c.conn->asked,
            std::vector<std::vector<int>>{std::vector<int>(registered.begin(), registered.end())});
}

TEST(SProtoV6, ColourMapChangesTravelWithTheNextFrame) {
  V6Conn c;
  rfb::ManagedColourMap cm(256);
  for (int i = 0; i < 256; i++)
    cm.set(i, rfb::Rgb{i, 255 - i, i / 2});
  // A colour-mapped format of 8 bits per pixel, so that the frames depend on the map set below.
  rfb::ManagedPixelBuffer palette(rfb::PixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0),
                                  rfb::Rect(0, 0, 16, 16));
  palette.setColourMap(&cm);
  rtp::RtpTestVideoSource video(&palette);
  c.conn->video = &video;
  c.init();
  auto* track = static_cast<rtp::RtpTestTrack*>(c.peer()->track(rtp::Track::kindVideo));
  // Sends one frame and returns its total payload size. The same 4 x 4 rectangle is marked as
  // changed on each call, so that two results differ only by what travels besides the pixels.
  auto frameBytes = [&] {
    track->payloads.clear();
    video.addChanged(rfb::Region(rfb::Rect(0, 0, 4, 4)));
    EXPECT_EQ(c.peer()->sendFrames(), 1);
    size_t n = 0;
    for (const auto& p : track->payloads)
      n += p.bytes.size();
    return n;
  };
  size_t plain = frameBytes();
  c.proto()->writeSetColourMapEntries(10, 100, cm);
  // At least 100 x 3 = 300 bytes more than the plain frame; the comparison leaves room for
  // whatever surrounds the entries. The third frame must be back at the plain size, which shows
  // that the entries are not sent again.
  size_t withMap = frameBytes();
  // 100 entries of three bytes each ride along once.
  EXPECT_GE(withMap, plain + 300);
  EXPECT_EQ(frameBytes(), plain);
}

TEST(SProtoV6, TransportNoticeHandsTheChannelToThePeer) {
  V6Conn c;
  c.proto()->transportAvailable();  // no peer connection yet: nothing
  c.init();
  // Still zero after init(), because the peer connection gets its first channel when it is
  // created. A later notice hands the channel over explicitly, and that is what the counter sees.
  EXPECT_EQ(c.peer()->mediaChannelsSet, 0);
  c.proto()->transportAvailable();
  EXPECT_EQ(c.peer()->mediaChannelsSet, 1);
  EXPECT_EQ(c.peer()->media(), c.conn->mediaDgram.get());
}

TEST(SProtoV6, ClosingTearsTheMediaDown) {
  V6Conn c;
  rtp::RtpTestVideoSource video(&c.conn->desktop());
  c.conn->video = &video;
  c.init();
  ASSERT_EQ(c.peers.connections().size(), 1u);
  c.conn->close(rfb::ConnClose("bye", "Bye", 3));
  // The peer connection goes during close() itself and not later with the connection object, so
  // the pointers to its tracks have to be cleared in the same step.
  EXPECT_TRUE(c.peers.connections().empty());
  EXPECT_EQ(c.proto()->video(), nullptr);
  EXPECT_EQ(c.proto()->audio(), nullptr);
  // The owner still has a video source here, but there is no track left to give it to, so the call
  // must simply return.
  c.proto()->refreshMedia();
}

TEST(SProtoV6, SdpErrorsOfThePeerConnectionCloseTheConnection) {
  V6Conn c;
  c.feed(clientInit(true, "not sdp"));
  EXPECT_TRUE(c.conn->isClosed());
  ASSERT_EQ(c.conn->closeErrors.size(), 1u);
  EXPECT_THAT(c.conn->closeErrors[0], HasSubstr("v=0"));
  // The offer is refused before the owner hears of the viewer, so no ClientInit is counted.
  EXPECT_EQ(c.conn->clientInits, 0);
}

// A connection transferred in the normal state has no media session.
TEST(SProtoV6, MediaDescriptionWithoutASessionIsRefused) {
  V6Conn c(6);
  c.feed(mediaDescription(true, false, kOffer));
  EXPECT_TRUE(c.conn->isClosed());
  ASSERT_EQ(c.conn->closeErrors.size(), 1u);
  EXPECT_THAT(c.conn->closeErrors[0], HasSubstr("no media session"));
}

TEST(SProtoV6, ServerInitWithoutASessionRaisesInsteadOfStopping) {
  // Transferred while its extensions were starting: no offer was read here.
  V6Conn c(5);
  EXPECT_THROW(c.conn->initDone(), plat::Exception);
  // The exception comes before anything is written, so the viewer does not receive part of a
  // ServerInit.
  EXPECT_TRUE(c.messages().empty());
}

TEST(SProtoV6, VersionOfferedOnlyWhereSuitesServeTheTransport) {
  struct Case {
    const char* what;
    int major;  // the connection's version so far
    bool io;
    bool details;
    bool cipherFactory;
    std::vector<uint32_t> suites;
    // The major version the factories should report, where 0 means that they do not offer theirs.
    // Taking one condition away from the last row is enough to get 0.
    int expected;
  };
  const Case cases[] = {
      {"version not known yet", 0, true, true, true, {1}, 6},
      {"version not known yet, no transport details", 0, true, false, true, {1}, 0},
      {"no Io", 5, false, false, true, {1}, 0},
      {"Io without transport details", 5, true, false, true, {1}, 0},
      {"no cipher factory", 5, true, true, false, {1}, 0},
      {"no suite for the Io", 5, true, true, true, {}, 0},
      {"everything there", 5, true, true, true, {1}, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    io::FdSelectManager loop(true);
    registerAll();
    TestMediaTransport transport;
    MediaMemIo io;
    if (k.details) io.details = &transport;
    SuiteList suites;
    suites.suites = k.suites;
    V6Owner conn(k.cipherFactory ? &suites : nullptr);
    if (k.io) conn.start(&io);
    // Assigned after start(), so that the factories see the version of the case.
    conn.majorVersion = k.major;
    // The protocol with media and the one without must follow the same rule, so both factories go
    // through all the cases.
    for (rfb::SProtoFactory* f : std::initializer_list<rfb::SProtoFactory*>{
             &rfb::SProtoV6NoRtpFactory::instance(), &rfb::SProtoV6Factory::instance()}) {
      rfb::Connection::Version v = f->version(conn);
      EXPECT_EQ(v.major, k.expected);
      EXPECT_EQ(v.minor, 0);
    }
  }
}

TEST(SProtoV6, RegisteredUnderMajorSixOnlyWhenAsked) {
  io::FdSelectManager loop(true);
  registerAll();
  SuiteList suites;
  // The order matters: the second pass begins with generation 6 registered by the first, so it
  // shows that registering with false takes it out again.
  for (bool with : {true, false}) {
    SCOPED_TRACE(with);
    rfb::SConnection::registerProtoFactories(with);
    TestMediaTransport transport;
    MediaMemIo io;
    io.details = &transport;
    V6Owner conn(&suites);
    conn.start(&io);
    EXPECT_EQ(conn.highestVersion().major, with ? 6 : 5);
  }
  rfb::SConnection::registerProtoFactories(false);
}

TEST(SProtoV6, MinorVersionOtherThanZeroIsRefused) {
  io::FdSelectManager loop(true);
  Generation6 generation6;
  SuiteList suites;
  TestMediaTransport transport;
  MediaMemIo io;
  io.details = &transport;
  V6Owner conn(&suites);
  conn.attach(&io);
  io.take();
  // This connection starts with the version exchange instead of arriving by transfer, as the minor
  // number is checked there. Major 6 is registered above, which leaves the 1 as the reason for the
  // refusal.
  io.feed(versionText(6, 1));
  conn.drive();
  EXPECT_TRUE(conn.isClosed());
  ASSERT_FALSE(conn.closeErrors.empty());
  EXPECT_THAT(conn.closeErrors[0], HasSubstr("bad protocol version"));
  conn.releaseIo();
}

// Generation 6 without media on the same connection, past security.
rfb::SProtoV6NoRtp* noRtpPostAuth(V6Conn& c, std::unique_ptr<rfb::SProto>* full) {
  auto* p = new rfb::SProtoV6NoRtp(*c.conn);
  // The connection now owns p, and swapProto() gives back the protocol it held before. The caller
  // keeps that one in `full`, declared after the V6Conn and so destroyed before it.
  full->reset(c.conn->swapProto(p));
  // The same values as the protocol part at the end of the record in transferred(), without the
  // leading 1, so that the new object also stands between two messages after security.
  const std::string state = Bytes().u8(0).u32(7).u8(0).s;
  rdr::MemInStream in(state.data(), int(state.size()));
  p->unserialize(in);
  return p;
}

TEST(SProtoV6NoRtp, ViewerMediaMessagesCloseOnlyTheConnection) {
  struct Case {
    const char* what;
    // ClientInit is read in state 4 and a media description in state 6, so each message needs its
    // own starting state to reach the reader under test.
    int state;
    std::string msg;
    const char* text;
  };
  const Case cases[] = {
      {"ClientInit", 4, clientInit(true, kOffer), "SProtoV6NoRtp::readInitData called"},
      {"media description", 6, mediaDescription(true, false, kOffer),
       "SProtoV6NoRtp::readReInitData called"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    V6Conn c(k.state);
    // What a viewer sends never stops the process.
    std::unique_ptr<rfb::SProto> full;
    noRtpPostAuth(c, &full);
    c.feed(k.msg);
    EXPECT_TRUE(c.conn->isClosed());
    ASSERT_EQ(c.conn->closeErrors.size(), 1u);
    EXPECT_THAT(c.conn->closeErrors[0], HasSubstr(k.text));
    EXPECT_EQ(c.conn->clientInits, 0);
  }
}

TEST(SProtoV6NoRtp, PointerEventsStillWork) {
  V6Conn c(6);
  std::unique_ptr<rfb::SProto> full;
  noRtpPostAuth(c, &full);
  c.conn->viewRect = rfb::Rect(1920, 0, 3840, 1080);
  c.feed(pointer(10, 20, 3, false));
  ASSERT_EQ(c.conn->events.size(), 1u);
  // 1920 + 10 = 1930, the same offset by the view as with the full protocol.
  EXPECT_EQ(c.conn->events[0].p, plat::Point(1930, 20));
}

using SProtoV6NoRtpDeathTest = ::testing::Test;

TEST_F(SProtoV6NoRtpDeathTest, ServerSideMediaCallsStopTheProcess) {
  // In this style googletest runs the test binary anew for the child instead of continuing in a
  // plain fork, which matters when the process may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(rfb::SProtoV6NoRtp&)> call;
    const char* text;
  };
  const Case cases[] = {
      {"ServerInit", [](rfb::SProtoV6NoRtp& p) { p.writeServerInit(); },
       "SProtoV6NoRtp::writeServerInit called"},
      {"colour map",
       [](rfb::SProtoV6NoRtp& p) {
         rfb::ManagedColourMap cm(4);
         p.writeSetColourMapEntries(0, 1, cm);
       },
       "SProtoV6NoRtp::writeSetColourMapEntries called"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The fixture is built inside the statement, so the connection and its sockets belong to the
    // child that dies. The text is matched as a regular expression against what the child writes
    // to stderr.
    EXPECT_DEATH(
        {
          V6Conn c(6);
          rfb::SProtoV6NoRtp p(*c.conn);
          k.call(p);
        },
        k.text);
  }
}

}  // namespace
}  // namespace rfbtest
