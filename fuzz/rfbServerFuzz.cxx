// Fuzz harness: arbitrary bytes from a viewer, after the version handshake,
// into a server connection of any generation.
//
// Byte 0 picks the session: bits 0-2 the viewer's version (3.3, 3.7, 3.8,
// 4.0, 4.1, 5.0, 6.0), bit 3 whether the harness itself completes security
// and ClientInit (so that the input reaches the normal state at once), bits
// 4-6 the size of the pieces the rest is fed in. For 5.0 and 6.0 the
// harness's own viewer negotiates the test cipher suite and authenticates
// with the user-name and password method, and once the keys are set the
// input travels inside its authenticated records, so that the readers of
// the normal state see it. The classic versions are offered the real
// classic password type (2, with a known password) and RA2 types (a small
// server key made once) besides None and test types. Bit 7: for 5.0 it
// stops the harness's viewer at the first method offer, so the input runs
// the real authentication engine (messages 7 and 24 for the test verifier,
// the None verifier and a test method that fails) before ClientInit; for
// the other versions it is a viewer that stops reading once the session is
// set up (its output stays unsent, and what collects must stay within the
// connection's bound). Between pieces the server answers update requests,
// sends its cursor, resizes and (6.0) sends video frames, so that the
// writers and the video encoders run on what the viewer chose. Nothing a
// viewer sends may stop the process; every failure must close the
// connection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "RfbTestClientV6.h"
#include "RtpTestPeerConnection.h"
#include "RtpTestVideoSource.h"
#include "SmallKeySource.h"
#include "TestAuth.h"
#include "TestMediaTransport.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "TestServerConnV5.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdSelectManager.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

struct Version {
  int major, minor;
};
const Version kVersions[] = {{3, 3}, {3, 7}, {3, 8}, {4, 0}, {4, 1}, {5, 0}, {6, 0}};
constexpr int kVersionCount = sizeof(kVersions) / sizeof(kVersions[0]);

// The offer of the harness's 6.0 viewer: video in the encodings that the
// format parameters can choose, and audio, which has no source here.
const char kOffer[] =
    "v=0\r\n"
    "m=video 9 RTP/AVP 96\r\n"
    "a=rtpmap:96 RFB/100000\r\n"
    "a=fmtp:96 enc=16,24,5,0,1\r\n"
    "m=audio 9 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

std::string versionText(const Version& v) {
  char text[16];
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", v.major, v.minor);
  return std::string(text, 12);
}

// The owner of a connection of generations 5 and 6: also the video source.
class Owner : public rfbtest::TestServerConnV5 {
 public:
  Owner(rfbtest::TestCipherFactoryMgr* ciphers, rfbtest::TestAuth* auth, rfb::PixelBuffer* desktop)
      : TestServerConnV5(ciphers, auth, desktop), video(desktop) {}
  rtp::VideoSource* videoSource() override { return &video; }
  rtp::RtpTestVideoSource video;
};

struct Setup {
  Setup() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(true);
    const plat::MBuf<unsigned char> pw = svr::ZelAuthUtil::encodePassword("fuzz", true);
    svr::passwordParam().setValue(pw.length(), pw.data(), plat::kPriorityPreference);
    verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
    secTypes.setListed({1, 40, 41});
    // The real types beside the test ones, checked by the server's verifier.
    secTypes.mgr.setSecTypes({1, 2, 5, 6, 13, 133, 40, 41}, {plat::String("ZelAuth")}, {}, {});
    secTypes.setBehaviour(40, rfbtest::SecBehaviour::kAskOneByte);
    secTypes.setBehaviour(41, rfbtest::SecBehaviour::kRefuse);
    // Method 1 judged by the test verifier or, for empty credentials, the
    // None verifier; method 2 fails, which prunes its flow.
    auth.method(2).behaviour = rfbtest::MethodBehaviour::kFail;
    auth.setFlows({{{1, "TestAuth"}}, {{1, "None"}}, {{2, "x"}, {1, "TestAuth"}}});
    rfbtest::fillPattern(desktop);
  }
  io::FdSelectManager loop{true};  // the connections' timers
  rfbtest::TestSecTypes secTypes;
  kxauth::UserPasswdVerifierMgr verifiers;
  fuzz::SmallKeySource keys;
  rfbsec::SSecTypeZelAuthFactory classic{&secTypes.mgr, 2,
                                         &svr::SSecTypeZelAuthBackend::instance()};
  rfbsec::SSecTypeRA2Factory ra2{&secTypes.mgr, &verifiers, &keys};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{rfbtest::RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth;
  rtp::RtpTestPeerConnectionFactory peers;
  rfbtest::TestMediaTransport transport;  // one connection at a time holds its port
  // Small, so that the updates cost little.
  rfb::ManagedPixelBuffer desktop{rfb::PixelFormat::native24(), rfb::Rect(0, 0, 24, 16)};
};

// What the server does between pieces of input.
void serverTurn(Setup& setup, rfbtest::TestServerConn& conn, int major, int turn) {
  if (conn.isClosed() || conn.getState() != rfb::SConnection::kNormal) return;
  if (turn == 1 && conn.supportsLocalCursor) conn.setCursor(rfb::dotCursor().clone());
  if (conn.isClosed()) return;
  if (major == 6) {
    // The picture travels as video; the writer has no framebuffer updates.
    // Every few turns: a frame costs more than a message.
    if (turn % 8 != 1) return;
    if (rtp::RtpTestPeerConnection* peer = setup.peers.last()) {
      auto& owner = static_cast<Owner&>(conn);
      owner.video.addChanged(rfb::Region(rfb::Rect(0, 0, 8 + turn % 16, 8)));
      peer->sendFrames();
    }
    return;
  }
  conn.answerRequests();
  if (conn.isClosed()) return;
  if (turn == 2) conn.resizeDesktop(20, 12);
  // Like every update, this one waits while the viewer is behind.
  if (turn % 3 == 0 && !conn.outputBacklogged())
    conn.writeUpdate(rfb::Region(rfb::Rect(0, 0, 8, 8)));
}

// A connection restored from the state of one that got this far must work
// the same way.
void transfer(Setup& setup, rfbtest::TestServerConn& conn, int major) {
  rfb::SConnection::State state = conn.getState();
  if (state < rfb::SConnection::kAuthenticated || state > rfb::SConnection::kNormal) return;
  rdr::MemOutStream saved;
  conn.serialize(saved);
  rfbtest::MemIo io;
  std::unique_ptr<rfbtest::TestServerConn> restored;
  if (major >= 5)
    restored = std::make_unique<Owner>(&setup.ciphers, &setup.auth, &setup.desktop);
  else
    restored = std::make_unique<rfbtest::TestServerConn>(setup.secTypes.manager(), &setup.desktop);
  restored->start(&io);
  rdr::MemInStream in(saved.data(), saved.length());
  try {
    restored->unserialize(in);
  } catch (plat::Exception&) {
  }
}

// Security and ClientInit of generations 3 and 4, as a viewer sends them.
void completeClassic(rfbtest::MemIo& io, rfbtest::TestServerConn& conn, const Version& v) {
  if (!(v.major == 3 && v.minor == 3)) io.feed(std::string(1, '\1'));
  conn.drive();
  io.feed(v.major == 4 ? rfbtest::Bytes::framed(rfbtest::Bytes().u16(16).u8(1).s)
                       : std::string(1, '\1'));
  conn.drive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const Version& v = kVersions[(data[0] & 7) % kVersionCount];
  const bool completeSecurity = data[0] & 8;
  const bool inputAuthenticates = (data[0] & 0x80) && v.major == 5;
  const size_t piece = size_t(1) << (data[0] >> 4 & 7);
  const bool stopsReading = (data[0] & 0x80) && v.major != 5;
  data++;
  size--;

  rfbtest::MediaMemIo io;
  if (v.major == 6) io.details = &setup.transport;
  std::unique_ptr<rfbtest::TestServerConn> conn;
  if (v.major >= 5)
    conn = std::make_unique<Owner>(&setup.ciphers, &setup.auth, &setup.desktop);
  else
    conn = std::make_unique<rfbtest::TestServerConn>(setup.secTypes.manager(), &setup.desktop);
  // The viewer that completes security for 5.0 and 6.0; it drives the
  // server while it waits, and gives up on a server that stops answering.
  int waits = 0;
  rfbtest::RfbTestClientV6 viewer(&io, [&] {
    conn->drive();
    return ++waits < 200 && !conn->isClosed();
  });
  viewer.protocolMajor = v.major;
  bool sealed = false;

  conn->attach(&io);
  if (completeSecurity && v.major >= 5) {
    try {
      if (v.major == 6)
        viewer.connectV6(kOffer);
      else if (inputAuthenticates)
        viewer.authenticateUpToOffer(rfbtest::V5Offer());
      else
        viewer.connect();
      sealed = true;
    } catch (std::exception&) {
      // The harness's own viewer is not under test.
      conn->releaseIo();
      return 0;
    }
  } else {
    io.feed(versionText(v));
    conn->drive();
    if (completeSecurity) completeClassic(io, *conn, v);
  }
  int turn = 0;
  io.discard();
  io.stalled = stopsReading;
  for (size_t pos = 0; pos < size && !conn->isClosed(); pos += piece) {
    std::string bytes(reinterpret_cast<const char*>(data + pos), std::min(piece, size - pos));
    if (sealed)
      viewer.write(bytes);
    else
      io.feed(bytes);
    conn->drive();
    serverTurn(setup, *conn, v.major, ++turn);
    if (stopsReading) {
      // Updates wait above the bound; what else the server sends answers
      // the viewer's own messages, a few bytes for each byte it sent.
      if (io.collected() > conn->outputBound() + 4 * int(size) + 65536) abort();
    } else {
      // The viewer reads nothing more, so what the server sent can go.
      io.discard();
    }
  }
  io.stalled = false;
  if (!conn->isClosed()) transfer(setup, *conn, v.major);
  conn->disableExtensions();
  conn->releaseIo();
  return 0;
}
