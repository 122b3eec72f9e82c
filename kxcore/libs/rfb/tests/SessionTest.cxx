// Whole sessions over a real socket pair, the viewer written from RFC 6143
// (3.3, 3.7, 3.8) and the framing of generation 4 (4.0, 4.1).

#include <gtest/gtest.h>

#include <cstring>

#include "RfbTestUtil.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "rfb/CursorWithMask.h"
#include "rfb/Extension.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfbenc/encodingNames.h"
#include "support/TestServerConnV5.h"

namespace rfbtest {
namespace {

struct Version {
  int major;
  int minor;
  const char* name;
};
const Version kVersions[] = {
    {3, 3, "3.3"}, {3, 7, "3.7"}, {3, 8, "3.8"}, {4, 0, "4.0"}, {4, 1, "4.1"}};

bool isV4(const Version& v) {
  return v.major == 4;
}

// The English texts of the keys these tests check.
void useEnglish() {
  loc::Localize::addBuiltIn("en", "kxauth_error_access_denied", "Access is denied");
}

// RFC 6143 section 7.1 and 7.2 from the viewer's side, up to (not
// including) ClientInit. secType: the type to choose (3.7 and later).
void securityHandshake(SocketServer& s, const Version& v, uint8_t secType) {
  RfbTestClient& c = *s.client;
  EXPECT_EQ(c.readServerVersion(), versionText(4, 1));
  c.sendVersion(v.major, v.minor);
  if (v.major == 3 && v.minor == 3) {
    EXPECT_EQ(c.u32(), 1u);  // the server chose None
    return;
  }
  int n = c.u8();
  ASSERT_GE(n, 1);
  std::string types = c.read(size_t(n));
  EXPECT_NE(types.find(char(secType)), std::string::npos);
  c.write(std::string(1, char(secType)));
}

RfbTestClient::ServerInit startSession(SocketServer& s, const Version& v) {
  RfbTestClient& c = *s.client;
  securityHandshake(s, v, 1);
  // 3.8 and later send the security result for None too.
  if (v.major > 3 || v.minor >= 8) {
    EXPECT_EQ(c.u32(), 0u);
  }
  c.framedMode = isV4(v);
  c.sendMsg(isV4(v) ? Bytes().u16(16).u8(1).s : Bytes().u8(1).s);
  return c.readServerInit();
}

// The desktop pixel at (x, y) as the client's format lays it out.
std::string expectedPixel(TestServerConn& conn, const WirePixelFormat& wpf, int x, int y) {
  rfb::PixelBuffer& pb = conn.desktop();
  int stride = 0;
  const uint8_t* p = pb.getPixelsR(rfb::Rect(x, y, x + 1, y + 1), &stride);
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  rfb::Rgba c;
  pb.getPF().rgbaFromPixel(v, c, nullptr);
  uint32_t out = (uint32_t(c.red * wpf.redMax / 255) << wpf.redShift) |
                 (uint32_t(c.green * wpf.greenMax / 255) << wpf.greenShift) |
                 (uint32_t(c.blue * wpf.blueMax / 255) << wpf.blueShift);
  std::string b(4, '\0');
  for (int i = 0; i < 4; i++)
    b[size_t(i)] = char(wpf.bigEndian ? out >> (24 - 8 * i) : out >> (8 * i));
  return b;
}

bool framebufferMatches(SocketServer& s, const rfb::Rect& r) {
  RfbTestClient& c = *s.client;
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++) {
      std::string want = expectedPixel(*s.conn, c.pf, x, y);
      if (std::memcmp(&c.fb[(size_t(y) * size_t(c.fbWidth) + size_t(x)) * 4], want.data(), 4) !=
          0) {
        ADD_FAILURE() << "pixel " << x << "," << y << " differs";
        return false;
      }
    }
  return true;
}

TEST(Session, HandshakeAndServerInitForEveryVersion) {
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    SocketServer s;
    s.start();
    RfbTestClient::ServerInit si = startSession(s, v);
    EXPECT_EQ(si.width, 64);
    EXPECT_EQ(si.height, 48);
    EXPECT_EQ(si.pf.bpp, 32);
    EXPECT_EQ(si.pf.depth, 24);
    EXPECT_TRUE(si.pf.trueColour);
    EXPECT_EQ(si.name, "test desktop");
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
    EXPECT_EQ(s.conn->majorVersion, v.major);
    EXPECT_EQ(s.conn->minorVersion, v.minor);
    EXPECT_TRUE(s.conn->shared);
    EXPECT_EQ(s.conn->securityChosen, 1);
  }
}

// Pixel format, encodings, a full update in Raw and in Hextile, then a
// copy: the viewer's framebuffer must equal the desktop.
TEST(Session, UpdatesInTheViewersFormat) {
  const int32_t kEncodingsTried[] = {rfb::kEncodingRaw, rfb::kEncodingHextile};
  for (const Version& v : kVersions) {
    for (int32_t enc : kEncodingsTried) {
      SCOPED_TRACE(std::string(v.name) + " encoding " + std::to_string(enc));
      SocketServer s;
      s.start();
      startSession(s, v);
      RfbTestClient& c = *s.client;
      WirePixelFormat bgr;
      bgr.redShift = 0;
      bgr.blueShift = 16;
      bgr.bigEndian = true;
      c.setPixelFormat(bgr);
      c.setEncodings({enc, rfb::kEncodingCopyRect});
      c.updateRequest(false, 0, 0, 64, 48);
      RfbTestClient::Message m = c.readMessage();
      ASSERT_EQ(m.type, 0);
      ASSERT_FALSE(m.rects.empty());
      for (const auto& r : m.rects)
        EXPECT_EQ(r.encoding, enc);
      EXPECT_TRUE(framebufferMatches(s, rfb::Rect(0, 0, 64, 48)));
      ASSERT_EQ(s.conn->pixelFormats.size(), 1u);
      EXPECT_EQ(s.conn->currentEncoding, enc);
      EXPECT_TRUE(s.conn->supportsCopyRect);
      ASSERT_EQ(s.conn->requests.size(), 1u);
      EXPECT_EQ(s.conn->requests[0].rect, rfb::Rect(0, 0, 64, 48));

      // The desktop moved (0,0)-(16,16) to (20,10): the viewer copies it.
      s.conn->writeUpdate(rfb::Region(), rfb::Region(rfb::Rect(20, 10, 36, 26)),
                          plat::Point(20, 10));
      std::vector<uint8_t> before = c.fb;
      m = c.readMessage();
      ASSERT_EQ(m.rects.size(), 1u);
      EXPECT_EQ(m.rects[0].encoding, rfb::kEncodingCopyRect);
      EXPECT_EQ(m.rects[0].x, 20);
      EXPECT_EQ(m.rects[0].y, 10);
      EXPECT_EQ(std::memcmp(&c.fb[(10 * 64 + 20) * 4], &before[0], 16 * 4), 0);
    }
  }
}

TEST(Session, CursorDesktopSizeBellAndServerCutText) {
  useEnglish();
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    SocketServer s;
    s.start();
    startSession(s, v);
    RfbTestClient& c = *s.client;
    c.setEncodings(
        {rfb::kEncodingRaw, rfb::kPseudoEncodingCursor, rfb::kPseudoEncodingDesktopSize});
    ASSERT_TRUE(s.runUntil([&] { return s.conn->supportsLocalCursor; }));

    // A 5 x 5 cursor with its hotspot at (2, 2).
    s.conn->setCursor(rfb::dotCursor().clone());
    ASSERT_TRUE(s.conn->resizeDesktop(32, 24));
    s.conn->writeUpdate(rfb::Region());
    RfbTestClient::Message m = c.readMessage();
    ASSERT_EQ(m.type, 0);
    ASSERT_EQ(m.rects.size(), 2u);
    EXPECT_EQ(m.rects[0].encoding, rfb::kPseudoEncodingCursor);
    EXPECT_EQ(m.rects[0].x, 2);
    EXPECT_EQ(m.rects[0].y, 2);
    EXPECT_EQ(m.rects[0].w, 5);
    EXPECT_EQ(m.rects[0].h, 5);
    EXPECT_EQ(m.rects[0].cursorPixels.size(), 5u * 5u * 4u);
    EXPECT_EQ(m.rects[0].cursorMask.size(), 5u);
    EXPECT_EQ(m.rects[1].encoding, rfb::kPseudoEncodingDesktopSize);
    EXPECT_EQ(m.rects[1].x, 0);
    EXPECT_EQ(m.rects[1].w, 32);
    EXPECT_EQ(m.rects[1].h, 24);
    EXPECT_EQ(c.fbWidth, 32);

    s.conn->bell();
    EXPECT_EQ(c.readMessage().type, 2);

    // Latin-1 before 4.1 (Utf8CutTextAlways is off), UTF-8 from 4.1 on.
    s.conn->serverCutText("caf\xc3\xa9");
    m = c.readMessage();
    EXPECT_EQ(m.type, 3);
    EXPECT_EQ(m.text, v.major == 4 && v.minor == 1 ? "caf\xc3\xa9" : "caf\xe9");
  }
}

TEST(Session, ClientInputReachesTheOwner) {
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    SocketServer s;
    s.start();
    startSession(s, v);
    RfbTestClient& c = *s.client;
    c.keyEvent(true, 0xff0d);
    c.pointerEvent(5, 10, 20);
    c.cutText(v.major == 4 && v.minor == 1 ? "\xc3\xbc" : "\xfc");
    ASSERT_TRUE(s.runUntil([&] { return !s.conn->cutTexts.empty(); }));
    ASSERT_EQ(s.conn->keys.size(), 1u);
    EXPECT_EQ(s.conn->keys[0].keysym, 0xff0du);
    EXPECT_TRUE(s.conn->keys[0].down);
    ASSERT_EQ(s.conn->pointers.size(), 1u);
    EXPECT_EQ(s.conn->pointers[0].p, plat::Point(10, 20));
    EXPECT_EQ(s.conn->pointers[0].mask, 5);
    // Always UTF-8 for the owner.
    EXPECT_EQ(s.conn->cutTexts[0], "\xc3\xbc");
  }
}

// A named extension of the server that records what reaches it.
class EchoExtension : public rfb::Extension {
 public:
  const char* name() const override { return "Echo"; }
  bool readMessage(rdr::InStream& is, rfb::Connection&) override {
    received.push_back(is.readU8());
    return true;
  }
  std::vector<int> received;
};

TEST(Session, Generation4EnableExtensionSyncAndClose) {
  for (const Version& v : {kVersions[3], kVersions[4]}) {
    SCOPED_TRACE(v.name);
    SocketServer s;
    s.start();
    startSession(s, v);
    RfbTestClient& c = *s.client;

    EchoExtension echo;
    s.conn->enableExtension(&echo, true);
    RfbTestClient::Message m = c.readMessage();
    EXPECT_EQ(m.type, 17);
    EXPECT_EQ(m.extName, "Echo");
    EXPECT_TRUE(m.enabled);

    // The viewer enables one of its own, talks to ours and to an unknown one.
    c.sendMsg(Bytes().u16(17).str8("Viewer").u8(1).s);
    c.sendMsg(Bytes().u16(18).str8("Echo").u8(42).s);
    c.sendMsg(Bytes().u16(18).str8("Unknown").u32(7).u32(8).s);
    c.sendMsg(Bytes().u16(20).u32(0x1234).u8(0).s);
    m = c.readMessage();
    EXPECT_EQ(m.type, 20);
    EXPECT_EQ(m.syncId, 0x1234u);
    EXPECT_TRUE(m.isReply);
    EXPECT_EQ(s.conn->peerExts.count("Viewer"), 1u);
    EXPECT_EQ(echo.received, std::vector<int>{42});
    ASSERT_EQ(s.conn->syncs.size(), 1u);
    EXPECT_FALSE(s.conn->syncs[0].isReply);

    // The viewer closes: flags 1 and 0, a type.
    c.sendMsg(Bytes().u16(19).str8("bye").u8(1).u8(0).str8("ByViewer").s);
    ASSERT_TRUE(s.runUntil([&] { return s.conn->isClosed(); }));
    ASSERT_EQ(s.conn->peerCloses.size(), 1u);
    EXPECT_STREQ(s.conn->peerCloses[0].message(), "bye");
    EXPECT_STREQ(s.conn->peerCloses[0].type(), "ByViewer");
    EXPECT_EQ(s.conn->peerCloses[0].code(), 0x11);
    s.conn->disableExtensions();
  }
}

TEST(Session, ServerCloseMessageOfGeneration4) {
  SocketServer s;
  s.start();
  startSession(s, kVersions[4]);
  s.conn->close(rfb::ConnClose("Going away", "ServerShutdown", 13));
  RfbTestClient::Message m = s.client->readMessage();
  EXPECT_EQ(m.type, 19);
  EXPECT_EQ(m.text, "Going away");
  EXPECT_EQ(m.closeFlag1, 1);
  EXPECT_EQ(m.closeFlag2, 0);
  EXPECT_EQ(m.closeType, "ServerShutdown");
}

// Refusals a viewer must see: the security result 1 and, from 3.8 on, the
// reason; the connection closes with code 13.
TEST(Session, RefusedSecurityTypeIsReported) {
  useEnglish();
  loc::LocaleSetter english("en_US");
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    // 3.3 lets the server choose, and it only chooses None or type 2.
    uint8_t type = v.major == 3 && v.minor == 3 ? 2 : 30;
    SocketServer s({type});
    s.secTypes.setBehaviour(type, SecBehaviour::kRefuse);
    s.start();
    RfbTestClient& c = *s.client;
    EXPECT_EQ(c.readServerVersion(), versionText(4, 1));
    c.sendVersion(v.major, v.minor);
    if (v.major == 3 && v.minor == 3) {
      EXPECT_EQ(c.u32(), 2u);
    } else {
      EXPECT_EQ(c.u8(), 1);
      EXPECT_EQ(c.u8(), type);
      c.write(std::string(1, char(type)));
    }
    EXPECT_EQ(c.u32(), 1u);
    if (v.major > 3 || v.minor >= 8) {
      EXPECT_EQ(c.read(c.u32()), "Access is denied");
    }
    ASSERT_TRUE(s.conn->isClosed());
    EXPECT_TRUE(c.serverClosed());
    EXPECT_STREQ(s.conn->getCloseReason().type(), "AuthDenied");
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
  }
}

TEST(Session, NoSecurityTypesGiveTheReasonBeforeAnyChoice) {
  loc::LocaleSetter english("en_US");
  struct Case {
    Version v;
    const char* reason;
  };
  const Case cases[] = {
      {kVersions[0], "No configured security type is supported for RFB protocol 3.3"},
      {kVersions[1],
       "This device has no security types configured.  Please check the configuration and try "
       "again."},
      {kVersions[4],
       "This device has no security types configured.  Please check the configuration and try "
       "again."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v.name);
    SocketServer s(std::vector<uint32_t>{});
    s.start();
    RfbTestClient& c = *s.client;
    c.readServerVersion();
    c.sendVersion(k.v.major, k.v.minor);
    // 3.3: a zero security type; later: an empty list.
    if (k.v.major == 3 && k.v.minor == 3)
      EXPECT_EQ(c.u32(), 0u);
    else
      EXPECT_EQ(c.u8(), 0);
    EXPECT_EQ(c.read(c.u32()), k.reason);
    EXPECT_TRUE(s.conn->isClosed());
    EXPECT_STREQ(s.conn->getCloseReason().type(), "ConnFailed");
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
  }
}

// Generation 5 over a real socket pair: suite negotiation, the keyed
// records, the method negotiation, then an update in Raw through the
// authenticated stream.
TEST(Session, Generation5OverASocketPair) {
  registerAll();
  io::FdSelectManager loop(true);
  TestCipherFactoryMgr ciphers(rfb::SecNums{{RfbTestClientV5::kTestSuite}});
  TestAuth auth;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto conn = std::make_unique<TestServerConnV5>(&ciphers, &auth);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  RfbTestClientV5 c(fds[1], [&] {
    loop.processEvents(5);
    if (!conn->isClosed()) conn->answerRequests();
    return std::chrono::steady_clock::now() < deadline;
  });
  conn->attach(new io::FdIo(fds[0]));  // shut down by the connection's owner
  RfbTestClient::ServerInit si = c.connect();
  EXPECT_EQ(si.width, 64);
  EXPECT_EQ(conn->getState(), rfb::SConnection::kNormal);
  c.setEncodings({rfb::kEncodingRaw});
  c.updateRequest(false, 0, 0, 64, 48);
  RfbTestClient::Message m = c.readMessage();
  ASSERT_EQ(m.type, 0);
  for (int y = 0; y < 48; y += 7)
    for (int x = 0; x < 64; x += 9) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(&c.fb[(size_t(y) * 64 + size_t(x)) * 4]), 4),
          expectedPixel(*conn, c.pf, x, y));
    }
  c.keyEvent(true, 0x71);
  while (conn->keys.empty() && std::chrono::steady_clock::now() < deadline)
    loop.processEvents(5);
  ASSERT_EQ(conn->keys.size(), 1u);
  EXPECT_EQ(conn->keys[0].keysym, 0x71u);
  EXPECT_TRUE(conn->closeErrors.empty()) << conn->summary();
  conn->releaseIo();
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
  conn.reset();
  close(fds[1]);
}

}  // namespace
}  // namespace rfbtest
