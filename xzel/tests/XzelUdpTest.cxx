// Viewers of the real Xzel-core over UDP: the installed program on a free
// display listens on its display's port for UDP too, and each viewer's
// byte stream runs in an association made with io::SctpConnector on
// loopback. The RFB 3.8 viewer and those of generations 5 and 6 see what a
// real X client draws and type into it; generation 6 gets its picture as
// RTP video on the media channel of the same association.

// Before the X headers: their macro CursorShape is a name of this viewer.
#include "PulseDaemon.h"
#include "RfbTestClientV6.h"
#include "SctpSocketBridge.h"
#include "SealedMedia.h"
#include "TempDir.h"
#include "ToneCheck.h"
#include "XzelRfbViewer.h"
#include "XzelServer.h"
#include "XzelViewer.h"
#include "aud/unix/PulseApi.h"
#include "crypto/AesGcmDgramSealer.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "rfb/CipherCore.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xzeltest;

struct KeyReady : crypto::RsaPrivateKeyReady {
  void keyReady(crypto::RsaPrivateKey& k) override { key = k; }
  crypto::RsaPrivateKey key;
};

// The real program on a free display, listening on loopback for TCP and
// UDP, with the classic password for every generation.
std::unique_ptr<Server> startServer(int* display) {
  return startOnFreeDisplay(
      XZEL_CORE,
      {"-geometry", "640x480", "localhost=1", "IpListenProtocols=TCP,UDP", "SecurityTypes=ZelAuth",
       "Authentication=ZelAuth", "Password=" + storedPassword()},
      {"USER=zeltest"}, display);
}

// A viewer's wait on its descriptor until the deadline.
rfbtest::RfbTestClient::Wait waitOn(int fd, std::chrono::steady_clock::time_point deadline) {
  return [fd, deadline] {
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 10);
    return std::chrono::steady_clock::now() < deadline;
  };
}

// Keys sent by the viewer arrive at the X client as those keysyms.
void typeInto(rfbtest::RfbTestClient& c, PatternClient& x) {
  for (unsigned k : {(unsigned)XK_u, (unsigned)XK_U, (unsigned)XK_Return, 0x10003b1u}) {
    SCOPED_TRACE(k);
    c.keyEvent(true, k);
    c.keyEvent(false, k);
    EXPECT_EQ(x.nextKey(), (KeySym)k);
  }
}

TEST(XzelUdp, ClassicViewerOverAnAssociation) {
  int n = 0;
  std::unique_ptr<Server> s = startServer(&n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  sctptest::SctpSocketBridge link("127.0.0.1", 5900 + n);
  ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s->err();
  Viewer v(AdoptFd(), dup(link.fd()));
  PatternClient x(s->display());
  ASSERT_NE(x.d, nullptr);
  try {
    ASSERT_EQ(v.handshake(2, kPassword), "") << s->err();
    v.init();
    EXPECT_EQ(v.si.width, kW);
    EXPECT_NE(v.si.name.find(s->display() + " (zeltest)"), std::string::npos) << v.si.name;
    x.draw();
    const std::string root = catchUp(v, x.d);
    EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);
    typeInto(v.c, x);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s->err();
  }
  // Accepted and logged as a TCP viewer is, with its transport named.
  EXPECT_NE(s->err().find("Connections: connected: 127.0.0.1::"), std::string::npos) << s->err();
  EXPECT_NE(s->err().find(" (UDP)"), std::string::npos) << s->err();
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(s->alive());
}

TEST(XzelUdp, GenerationFiveViewerOverAnAssociation) {
  int n = 0;
  std::unique_ptr<Server> s = startServer(&n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  KeyReady viewerKey;
  viewerKey.key.generate(&viewerKey, false);
  sctptest::SctpSocketBridge link("127.0.0.1", 5900 + n);
  ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s->err();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  rfbtest::RfbTestClientV5 c(link.fd(), waitOn(link.fd(), deadline));
  c.realSuites = true;
  c.viewerKey = &viewerKey.key;
  PatternClient x(s->display());
  ASSERT_NE(x.d, nullptr);
  try {
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    const rfbtest::RfbTestClient::ServerInit si =
        c.connect(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
    ASSERT_EQ(si.width, kW);
    ASSERT_EQ(si.height, kH);
    c.setPixelFormat(c.pf);
    c.setEncodings({16, 5, 0});
    x.draw();
    std::string root;
    size_t off = 1;
    for (int i = 0; i < 60 && off != 0; i++) {
      c.updateRequest(i > 0, 0, 0, kW, kH);
      while (c.readMessage().type != 0) {
      }
      root = rootImage(x.d, 0, 0, kW, kH);
      std::string shown;
      for (int y = 0; y < kH; y++)
        shown.append((const char*)&c.fb[(size_t)y * c.fbWidth * 4], (size_t)kW * 4);
      off = differing(root, shown);
    }
    EXPECT_EQ(off, 0u);
    typeInto(c, x);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s->err();
  }
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(s->alive());
}

// Receives until the video's picture equals the root window; the pixels
// still differing.
size_t catchUp(rfbtest::SealedMedia& media, Display* d) {
  size_t off = size_t(kW) * kH;
  for (int i = 0; i < 3000 && off != 0; i++) {
    usleep(10000);
    media.receive();
    const std::string shown = media.picture(kW, kH);
    if (!shown.empty()) off = differing(rootImage(d, 0, 0, kW, kH), shown);
  }
  return off;
}

// Generation 6 is offered only where the transport carries media: over
// the association its video arrives on the media channel and shows the
// screen, before and after a change, and its keys reach the X client.
TEST(XzelUdp, GenerationSixViewerGetsVideoOfTheScreen) {
  int n = 0;
  std::unique_ptr<Server> s = startServer(&n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  KeyReady viewerKey;
  viewerKey.key.generate(&viewerKey, false);
  sctptest::SctpSocketBridge link("127.0.0.1", 5900 + n);
  ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s->err();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  rfbtest::RfbTestClientV6 c(link.fd(), waitOn(link.fd(), deadline));
  c.realSuites = true;
  c.viewerKey = &viewerKey.key;
  PatternClient x(s->display());
  ASSERT_NE(x.d, nullptr);
  rfbtest::SealedMedia media(
      c, [&] { return link.takeMedia(); }, [&](const std::string& d) { link.sendMedia(d); });
  try {
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    c.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
    const rfbtest::RfbTestClientV6::ServerInitV6 si =
        c.clientInitV6(true, rfbtest::mediaOffer(false));
    EXPECT_NE(si.sdp.find("m=video"), std::string::npos) << si.sdp;
    x.draw();
    EXPECT_EQ(catchUp(media, x.d), 0u) << s->err();
    x.fill(7);
    EXPECT_EQ(catchUp(media, x.d), 0u) << s->err();
    typeInto(c, x);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s->err();
  }
  EXPECT_GT(media.packets, 0);
  EXPECT_EQ(media.sequenceErrors, 0);
  EXPECT_EQ(media.decodeErrors, 0);
  EXPECT_EQ(media.unopened, 0);
  EXPECT_EQ(s->err().find("No media channel"), std::string::npos) << s->err();
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(s->alive());

  // tshark's stream analysis of what came: one stream, nothing lost and
  // no sequence problem on a loss-free path.
  if (!haveTool("tshark")) ZEL_SKIP_MISSING() << "tshark is not installed (install-deps)";
  const std::string capture = s->dir() + "/video.pcap";
  rfbtest::writeCapture(capture, media.rtp);
  const std::vector<std::string> streams = rfbtest::rtpStreams(capture);
  ASSERT_EQ(streams.size(), 1u);
  rfbtest::expectWhole(streams[0], media.packets);
  unlink(capture.c_str());
}

// A tone played on the desktop's PulseAudio sink reaches a generation-6
// viewer over UDP as Opus at its frequency and level, beside the video.
TEST(XzelUdp, GenerationSixViewerHearsTheTonePlayedOnTheDesktop) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  zeltest::TempDir dir("xzel-udp-audio");
  pulsetest::PulseDaemon daemon(dir.path());
  if (!daemon.start({"module-null-sink sink_name=tsink rate=48000 format=s16le channels=2"}))
    ZEL_SKIP_MISSING() << daemon.skipReason;
  const std::string tone = dir.path() + "/tone.raw";
  pulsetest::writeTone(tone, 440, 0.3, 60000);
  pulsetest::Player player(daemon, "tsink", tone, 100);
  if (!player.waitPlaying(daemon)) ZEL_SKIP_MISSING() << "the player does not start";

  int n = 0;
  std::unique_ptr<Server> s = startOnFreeDisplay(
      XZEL_CORE,
      {"-geometry", "640x480", "localhost=1", "IpListenProtocols=TCP,UDP", "SecurityTypes=ZelAuth",
       "Authentication=ZelAuth", "Password=" + storedPassword()},
      {"USER=zeltest", "PULSE_SERVER=" + daemon.serverText(),
       "PULSE_COOKIE=" + daemon.cookiePath()},
      &n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  KeyReady viewerKey;
  viewerKey.key.generate(&viewerKey, false);
  sctptest::SctpSocketBridge link("127.0.0.1", 5900 + n);
  ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s->err();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  rfbtest::RfbTestClientV6 c(link.fd(), waitOn(link.fd(), deadline));
  c.realSuites = true;
  c.viewerKey = &viewerKey.key;
  rfbtest::SealedMedia media(
      c, [&] { return link.takeMedia(); }, [&](const std::string& d) { link.sendMedia(d); });
  try {
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    c.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
    const rfbtest::RfbTestClientV6::ServerInitV6 si =
        c.clientInitV6(true, rfbtest::mediaOffer(true));
    ASSERT_NE(si.sdp.find("m=audio"), std::string::npos) << si.sdp;
    ASSERT_NE(si.sdp.find("opus/48000/2"), std::string::npos) << si.sdp;
  } catch (rfbtest::ClientError& e) {
    FAIL() << e.what() << "\n" << s->err();
  }
  std::vector<float> samples;
  for (int i = 0; i < 3000 && samples.size() < 48000u * 2; i++) {
    usleep(10000);
    media.receive();
    if (i % 50 == 49) samples = audtest::decodeOpus(media.audio);
  }
  samples = audtest::decodeOpus(media.audio);
  ASSERT_GE(samples.size(), 48000u * 2) << s->err();
  const audtest::Tone t = audtest::measureTone(samples, 48000, 9600);
  EXPECT_NEAR(t.hz, 440, 440 * 0.02);
  EXPECT_NEAR(t.rms, 0.3 / std::sqrt(2.0), 0.3 / std::sqrt(2.0) * 0.2);
  EXPECT_EQ(media.sequenceErrors, 0);
  EXPECT_EQ(media.unopened, 0);
  EXPECT_TRUE(s->alive());

  if (!haveTool("tshark")) ZEL_SKIP_MISSING() << "tshark is not installed (install-deps)";
  const std::string capture = dir.path() + "/media.pcap";
  rfbtest::writeCapture(capture, media.rtp);
  const std::vector<std::string> streams = rfbtest::rtpStreams(capture);
  ASSERT_EQ(streams.size(), 2u);
  for (const std::string& line : streams)
    rfbtest::expectWhole(line, -1);
}

}  // namespace
