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

// The SSRC the viewer names in its offer and its reports.
constexpr uint32_t kViewerSsrc = 1111;

constexpr int kVideoType = 96, kOpusType = 111;

// One lossless video line, with the feedback the server's sender reads,
// and with audio a line of Opus.
std::string mediaOffer(bool audio) {
  std::string o = "v=0\r\no=- 4242 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  o += audio ? "a=group:BUNDLE v0 a0\r\n" : "a=group:BUNDLE v0\r\n";
  o += "m=video 9 RTP/AVPF 96\r\na=mid:v0\r\na=rtpmap:96 RFB/100000\r\n"
       "a=fmtp:96 enc=16\r\n"
       "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=rtcp-fb:* ccm pause nowait\r\n"
       "a=ssrc:1111 cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
  if (audio)
    o += "m=audio 9 RTP/AVPF 111\r\na=mid:a0\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=rtcp-fb:* ccm pause nowait\r\na=ssrc:2222 cname:viewer\r\na=recvonly\r\n"
         "a=rtcp-mux\r\na=bundle-only\r\n";
  return o;
}

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(char(v >> shift));
}

// The viewer's side of the media channel: RTP is checked for its sequence
// and decoded, sender reports are noted, and a receiver report goes back
// after every batch, as the sender expects of a viewer that keeps up.
struct MediaReceiver {
  MediaReceiver(sctptest::SctpSocketBridge& link, rfbtest::RfbTestClientV6& c) : link(link), c(c) {}

  // The media channel is sealed with AES-GCM under keys of the session's
  // key schedule, one for each direction.
  bool keyed() {
    if (in_) return true;
    if (!c.core || (c.recordClass() != 2 && c.recordClass() != 3)) return false;
    const int keyBytes = c.recordClass() == 3 ? 32 : 16;
    for (bool incoming : {true, false}) {
      auto sealer = std::make_unique<crypto::AesGcmDgramSealer>(1500);
      plat::MBuf<uint8_t> m;
      m.setSecure(true);
      c.core->keyingMaterial(m, keyBytes + 12, incoming, false);
      sealer->setKey(plat::MBuf<unsigned char>(m.data(), keyBytes, true), m.data() + keyBytes,
                     incoming ? crypto::DIR_IN : crypto::DIR_OUT);
      (incoming ? in_ : out_) = std::move(sealer);
    }
    return true;
  }
  void send(const std::string& payload) {
    crypto::DgramBuffer b{int(payload.size()), payload.data()};
    int length = 0;
    const unsigned char* d = out_->seal(1, &b, &length);
    link.sendMedia(std::string(reinterpret_cast<const char*>(d), size_t(length)));
  }

  void receive() {
    std::vector<std::string> sealed = link.takeMedia();
    if (sealed.empty() || !keyed()) return;
    std::vector<std::string> batch;
    for (const std::string& d : sealed) {
      int length = 0;
      const unsigned char* p =
          in_->open(int(d.size()), reinterpret_cast<const unsigned char*>(d.data()), &length);
      if (p)
        batch.emplace_back(reinterpret_cast<const char*>(p), size_t(length));
      else
        unopened++;
    }
    for (const std::string& pkt : batch) {
      if (pkt.size() < 12) continue;
      const auto b = [&](size_t i) { return uint32_t(uint8_t(pkt[i])); };
      if (b(1) >= 194 && b(1) <= 223) {
        for (size_t at = 0; at + 16 <= pkt.size();) {
          if (b(at + 1) == 200)
            lsr = b(at + 10) << 24 | b(at + 11) << 16 | b(at + 12) << 8 | b(at + 13);
          at += ((b(at + 2) << 8 | b(at + 3)) + 1) * 4;
        }
        continue;
      }
      rtp.push_back(pkt);
      if ((b(1) & 0x7f) == kOpusType) {
        const uint16_t seq = uint16_t(b(2) << 8 | b(3));
        if (!audio.empty() && seq != uint16_t(audioSeq + 1)) sequenceErrors++;
        audioSeq = seq;
        audio.push_back(pkt.substr(12));
        continue;
      }
      if ((b(1) & 0x7f) != kVideoType) continue;
      ssrc = b(8) << 24 | b(9) << 16 | b(10) << 8 | b(11);
      const uint16_t seq = uint16_t(b(2) << 8 | b(3));
      if (started && seq != uint16_t(highest + 1)) sequenceErrors++;
      highest = started ? highest + uint32_t(int16_t(uint16_t(seq - uint16_t(highest)))) : seq;
      started = true;
      packets++;
      try {
        c.video.payload(std::vector<uint8_t>(pkt.begin() + 12, pkt.end()));
      } catch (std::exception&) {
        decodeErrors++;
      }
    }
    if (!started || batch.empty()) return;
    std::string rr;
    rr += char(0x81);
    rr += char(201);
    rr += char(0);
    rr += char(7);
    put32(rr, kViewerSsrc);
    put32(rr, ssrc);
    put32(rr, 0);
    put32(rr, highest);
    put32(rr, 0);
    put32(rr, lsr);
    put32(rr, 0);
    send(rr);
  }

  // Pixels of the picture the video paints, 32 bits each; empty until a
  // whole frame of the size came.
  std::string picture() {
    if (c.video.width != kW || c.video.height != kH || c.video.pf.bpp != 32) return "";
    rfb::Region painted;
    std::vector<uint8_t> p;
    try {
      p = c.video.paint(&painted);
    } catch (std::exception&) {
      return "";
    }
    if (!painted.equals(rfb::Region(rfb::Rect(0, 0, kW, kH)))) return "";
    return std::string(p.begin(), p.end());
  }

  // Receives until the picture equals the root window; the pixels still
  // differing.
  size_t catchUp(Display* d) {
    size_t off = size_t(kW) * kH;
    for (int i = 0; i < 3000 && off != 0; i++) {
      usleep(10000);
      receive();
      const std::string shown = picture();
      if (!shown.empty()) off = differing(rootImage(d, 0, 0, kW, kH), shown);
    }
    return off;
  }

  sctptest::SctpSocketBridge& link;
  rfbtest::RfbTestClientV6& c;
  bool started = false;
  uint32_t highest = 0, ssrc = 0, lsr = 0;
  int packets = 0, sequenceErrors = 0, decodeErrors = 0, unopened = 0;
  std::vector<std::string> rtp;    // every RTP packet opened, in arrival order
  std::vector<std::string> audio;  // Opus payloads
  uint16_t audioSeq = 0;

 private:
  std::unique_ptr<crypto::AesGcmDgramSealer> in_, out_;
};

// A capture file of the RTP packets as the viewer opened them (the wire
// carries them sealed), each in an IPv4 and UDP header between the media
// ports, 10 ms apart.
void writeCapture(const std::string& path, const std::vector<std::string>& packets) {
  std::string f;
  auto le32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; i++)
      f.push_back(char(v >> (8 * i)));
  };
  auto be16 = [](std::string& s, unsigned v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
  };
  le32(0xa1b2c3d4);
  f += std::string("\x02\x00\x04\x00", 4);
  le32(0);
  le32(0);
  le32(65535);
  le32(101);  // raw IP
  uint32_t usec = 0;
  for (const std::string& rtp : packets) {
    std::string ip = std::string("\x45\x00", 2);
    be16(ip, unsigned(28 + rtp.size()));
    ip += std::string("\x00\x00\x00\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
    be16(ip, sctptest::SctpSocketBridge::kMediaPort);
    be16(ip, sctptest::SctpSocketBridge::kMediaPort);
    be16(ip, unsigned(8 + rtp.size()));
    be16(ip, 0);
    ip += rtp;
    le32(1000 + usec / 1000000);
    le32(usec % 1000000);
    le32(uint32_t(ip.size()));
    le32(uint32_t(ip.size()));
    f += ip;
    usec += 10000;
  }
  std::ofstream(path, std::ios::binary) << f;
}

// tshark's RTP stream lines for the capture (none when it could not run).
std::vector<std::string> rtpStreams(const std::string& path) {
  const std::string cmd =
      "tshark -r '" + path + "' -q -d udp.port==5004,rtp -z rtp,streams 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  if (!p) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (line.find("127.0.0.1") != std::string::npos) lines.push_back(line);
  }
  pclose(p);
  return lines;
}

// A stream line of tshark's analysis: packets as counted, nothing lost and
// no problem marked.
void expectWhole(const std::string& line, int packets) {
  std::istringstream fields(line);
  std::vector<std::string> f;
  for (std::string w; fields >> w;)
    f.push_back(w);
  // Start, end, source, port, destination, port, SSRC, payload, packets,
  // lost and its share, the deltas and jitters, then the problem mark.
  ASSERT_GE(f.size(), 11u) << line;
  if (packets >= 0) {
    EXPECT_EQ(f[8], std::to_string(packets)) << line;
  }
  EXPECT_EQ(f[9], "0") << line;
  EXPECT_NE(f.back(), "X") << line;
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
  MediaReceiver media(link, c);
  try {
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    c.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
    const rfbtest::RfbTestClientV6::ServerInitV6 si = c.clientInitV6(true, mediaOffer(false));
    EXPECT_NE(si.sdp.find("m=video"), std::string::npos) << si.sdp;
    x.draw();
    EXPECT_EQ(media.catchUp(x.d), 0u) << s->err();
    x.fill(7);
    EXPECT_EQ(media.catchUp(x.d), 0u) << s->err();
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
  writeCapture(capture, media.rtp);
  const std::vector<std::string> streams = rtpStreams(capture);
  ASSERT_EQ(streams.size(), 1u);
  expectWhole(streams[0], media.packets);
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
  MediaReceiver media(link, c);
  try {
    rfbtest::RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    c.authenticate(offer, rfbtest::RfbTestClientV5::kUserPasswd, "", kPassword);
    const rfbtest::RfbTestClientV6::ServerInitV6 si = c.clientInitV6(true, mediaOffer(true));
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
  writeCapture(capture, media.rtp);
  const std::vector<std::string> streams = rtpStreams(capture);
  ASSERT_EQ(streams.size(), 2u);
  for (const std::string& line : streams)
    expectWhole(line, -1);
}

}  // namespace
