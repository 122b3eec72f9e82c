// The desktop's cursor at real viewers over TCP on loopback: as a shape for
// viewers that draw it themselves, drawn into the pixels for the others
// (with the old place repaired and copies followed), and the frames a
// generation-6 viewer takes from its connection as a video source.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "RfbTestClientV6.h"
#include "RtpTestPeerConnection.h"
#include "ScopedParam.h"
#include "SvrTestUtil.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestLoop.h"
#include "TestMediaTransport.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "rfb/ConnClose.h"
#include "rfb/CursorOverlayPixelBuffer.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rtp/Track.h"
#include "rtp/VideoSender.h"
#include "svr/ConnNotifier.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace rfbtest {
namespace {

constexpr int kW = 96, kH = 64;
constexpr int kCursorEnc = -239;
constexpr int kAlphaCursorEnc = -314;
constexpr int kCopyRectEnc = 1;

// An 8 x 8 cursor, hotspot (2, 3): a solid colour where the mask shows a
// triangle, so that drawn and undrawn pixels differ.
std::unique_ptr<rfb::CursorWithMask> makeCursor(uint32_t colour) {
  auto c =
      std::make_unique<rfb::CursorWithMask>(rfb::PixelFormat::native24(), rfb::Rect(-2, -3, 6, 5));
  c->image().fillRect(c->getRect(), colour);
  std::memset(c->mask(), 0, c->maskBytes());
  for (int y = 0; y < 8; y++)
    for (int x = 0; x <= y; x++)
      c->mask()[size_t(y) * size_t(c->maskStride()) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return c;
}

// A desktop whose pointer moves its cursor; the test paints, copies and
// moves the cursor, and the changes go to the server at once.
class CursorDesktop : public agent::SDesktop {
 public:
  CursorDesktop()
      : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)), cursor(makeCursor(0x00FF00FF)) {
    paint(0, pb.getRect());
  }
  void start(agent::SServer* s) override {
    server = s;
    s->setPixelBuffer(&pb);
    s->setCursor(cursor.get());
    s->setCursorPos(cursorPos);
  }
  void stop() override { server = nullptr; }
  void framebufferUpdateRequest() override { requests++; }
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void pointerEvent(const plat::Point& p, int, bool relative) override {
    pointers++;
    moveCursor(relative ? plat::Point(cursorPos.x + p.x, cursorPos.y + p.y) : p);
  }
  void moveCursor(const plat::Point& p) {
    cursorPos = p;
    if (server) server->setCursorPos(p);
  }
  void setCursor(std::unique_ptr<rfb::Cursor> c) {
    cursor = std::move(c);
    if (server) server->setCursor(cursor.get());
  }
  void paint(int seed, const rfb::Rect& r) {
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++)
        pb.setPixel(plat::Point(x, y),
                    pb.getPF().pixelFromRgb(rfb::Rgb{(x * 5 + seed) & 255, (y * 7 + seed * 3) & 255,
                                                     (x * y + seed) & 255},
                                            nullptr));
    if (!server) return;
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(r);
    server->addUpdate(ui);
  }
  // Moves the pixels of dest - delta to dest.
  void copy(const rfb::Rect& dest, const plat::Point& delta) {
    pb.copyRect(dest, delta);
    if (!server) return;
    rfb::UpdateInfo ui;
    ui.copied = rfb::Region(dest);
    ui.copyDelta = delta;
    server->addUpdate(ui);
  }
  // The desktop as a viewer should see it, with or without the cursor.
  std::vector<uint8_t> picture(bool withCursor) {
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    std::vector<uint8_t> scratch;
    rfb::CursorOverlayPixelBuffer overlay(pb, *cursor, cursorPos, scratch);
    if (withCursor)
      overlay.getImage(out.data(), pb.getRect(), 0);
    else
      pb.getImage(out.data(), pb.getRect(), 0);
    return out;
  }

  rfb::ManagedPixelBuffer pb;
  std::unique_ptr<rfb::Cursor> cursor;
  plat::Point cursorPos{30, 20};
  agent::SServer* server = nullptr;
  int pointers = 0;
  int requests = 0;
};

struct Observer : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn&, int) override {}
  void connRemoved(svr::SConn& conn, int) override {
    const rfb::ConnClose& r = conn.getCloseReason();
    closes.push_back(std::string(r.type()) + " " + r.message());
  }
  std::vector<std::string> closes;
};

// The server of the cursor desktop, with the None type for generations 3
// and 4 and the test suite and method for generation 6, and a listener.
struct Fixture : rfbtest::TestLoop {
  Fixture()
      : TestLoop(std::chrono::seconds(20)),
        none(&mgr, 1, &kxauth::SSessionAnonFactory::instance()) {
    mgr.setSecTypes({1}, {plat::String("None")}, {}, {});
    server = std::make_unique<svr::SServerRfb>("cursor desktop", &desktop, &mgr, &ciphers,
                                               &auth.protoFactory, true);
    server->addConnObserver(&observer);
  }
  ~Fixture() {
    server.reset();
    settle();
    rfb::SConnection::registerProtoFactories(false);
  }
  int connect() { return viewers.connect(*server); }
  svr::SConn* conn() {
    std::vector<svr::SConn*> all = server->getAuthenticatedConns();
    return all.empty() ? nullptr : all.front();
  }

  CursorDesktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  rfbsec::SSecTypeNoneFactory none;
  TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV6::kTestSuite}}};
  TestAuth auth;
  rtp::RtpTestPeerConnectionFactory peers;
  Observer observer;
  std::unique_ptr<svr::SServerRfb> server;
  MediaViewers viewers;
};

// A viewer of 3.8 or 4.1 through the None type, up to the first full
// update with its encodings.
struct Viewer {
  Viewer(Fixture& f, int minorOrFour, std::vector<int32_t> encodings) : c(f.connect(), f.wait()) {
    login(c, minorOrFour == 4);
    c.setPixelFormat(c.pf);
    c.setEncodings(encodings);
    c.updateRequest(false, 0, 0, kW, kH);
    first = readUpdate(c);
  }
  // Up to ServerInit through the None type.
  static void login(RfbTestClient& c, bool four) {
    c.readServerVersion();
    c.sendVersion(four ? 4 : 3, four ? 1 : 8);
    const std::string types = c.read(c.u8());
    if (types.find('\1') == std::string::npos) throw ClientError("None not offered");
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw ClientError("security failed");
    c.framedMode = four;
    c.sendMsg(four ? Bytes().u16(16).u8(1).s : Bytes().u8(1).s);
    if (!four) {
      c.readServerInit();
      return;
    }
    for (;;) {
      const std::string m = c.readFramedMsg();
      MsgFields fields(m);
      if (fields.u16() != 16) continue;
      const int w = int(fields.u16());
      const int h = int(fields.u16());
      c.resizeFramebuffer(w, h);
      return;
    }
  }
  // An incremental request for the whole screen and its update.
  RfbTestClient::Message update() {
    c.updateRequest(true, 0, 0, kW, kH);
    return readUpdate(c);
  }
  static const RfbTestClient::Rect* rectOf(const RfbTestClient::Message& m, int encoding) {
    for (const auto& r : m.rects)
      if (r.encoding == encoding) return &r;
    return nullptr;
  }
  RfbTestClient c;
  RfbTestClient::Message first;
};

// Whether the viewer's picture is the desktop's, with or without the
// cursor; a mismatch names the first differing pixel.
testing::AssertionResult shows(const std::vector<uint8_t>& fb, const std::vector<uint8_t>& want) {
  if (fb.size() != want.size()) return testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < fb.size(); i += 4)
    if (std::memcmp(&fb[i], &want[i], 4) != 0)
      return testing::AssertionFailure()
             << "pixel " << (i / 4) % kW << "," << (i / 4) / kW << " differs: " << std::hex
             << (unsigned(fb[i]) | unsigned(fb[i + 1]) << 8 | unsigned(fb[i + 2]) << 16) << " for "
             << (unsigned(want[i]) | unsigned(want[i + 1]) << 8 | unsigned(want[i + 2]) << 16);
  return testing::AssertionSuccess();
}

// The shape goes to viewers that take one, in the pseudo-encoding they
// announced, whatever the generation; its image and mask are the desktop's.
TEST(CursorShape, ArrivesInTheAnnouncedPseudoEncoding) {
  struct Case {
    const char* name;
    int generation;  // 3 (3.8) or 4 (4.1)
    std::vector<int32_t> encodings;
    int shapeEncoding;
  } cases[] = {
      {"3.8 Cursor", 3, {0, kCursorEnc}, kCursorEnc},
      {"4.1 Cursor", 4, {0, kCursorEnc}, kCursorEnc},
      {"4.1 CursorWithAlpha", 4, {0, kAlphaCursorEnc}, kAlphaCursorEnc},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Viewer v(f, k.generation, k.encodings);
    // SetEncodings queued the current shape; it rides with the first update.
    const RfbTestClient::Rect* shape = Viewer::rectOf(v.first, k.shapeEncoding);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->x, 2);  // the hotspot
    EXPECT_EQ(shape->y, 3);
    EXPECT_EQ(shape->w, 8);
    EXPECT_EQ(shape->h, 8);
    ASSERT_EQ(shape->cursorPixels.size(), 8u * 8u * 4u);
    if (k.shapeEncoding == kCursorEnc) {
      const auto& c = static_cast<const rfb::CursorWithMask&>(*f.desktop.cursor);
      EXPECT_EQ(shape->cursorMask,
                std::string(reinterpret_cast<const char*>(c.mask()), c.maskBytes()));
      uint32_t px;
      std::memcpy(&px, shape->cursorPixels.data(), 4);
      EXPECT_EQ(px, 0x00FF00FFu);
    }
    // A new shape follows at once; an equal one is dropped.
    v.c.updateRequest(true, 0, 0, kW, kH);
    f.runFor(20);
    f.desktop.setCursor(makeCursor(0x000000FF));
    const RfbTestClient::Message again = readUpdate(v.c);
    ASSERT_NE(Viewer::rectOf(again, k.shapeEncoding), nullptr);
    f.desktop.setCursor(makeCursor(0x000000FF));
    v.c.updateRequest(true, 0, 0, kW, kH);
    f.runFor(50);
    f.desktop.paint(5, rfb::Rect(80, 50, 90, 60));
    const RfbTestClient::Message plain = readUpdate(v.c);
    EXPECT_EQ(Viewer::rectOf(plain, k.shapeEncoding), nullptr);
  }
}

// When the cursor goes into the pixels: the table of who sees it drawn in.
// Each case leaves the viewer's pointer and the desktop's cursor somewhere,
// then an area over both places changes and the viewer's next update shows
// the desktop with the cursor drawn in, or without.
TEST(RenderedCursor, DrawnInOnlyWhereTheViewerCannotShowIt) {
  enum class Move {
    kNone,          // the viewer never moves its pointer
    kOnCursor,      // its pointer moves the cursor and rests on it
    kLocalUser,     // then the local user moves the cursor away
    kIdleThenMove,  // then the cursor moves once the pointer rested 1000 ms
    kLagging,       // then the cursor moves at once, as it lags the pointer
    kRelative,      // the viewer moves its pointer by relative motion
  };
  struct Case {
    const char* name;
    std::vector<int32_t> encodings;
    Move move;
    bool drawn;
  } cases[] = {
      {"no cursor pseudo-encoding", {0}, Move::kNone, true},
      {"no cursor pseudo-encoding, pointer on the cursor", {0}, Move::kOnCursor, true},
      {"shape, pointer on the cursor", {0, kCursorEnc}, Move::kOnCursor, false},
      {"shape, local user moves the cursor away", {0, kCursorEnc}, Move::kLocalUser, true},
      {"shape, cursor moves while the pointer idles", {0, kCursorEnc}, Move::kIdleThenMove, true},
      {"shape, cursor lags the moving pointer", {0, kCursorEnc}, Move::kLagging, false},
      {"shape, relative pointer", {0, kCursorEnc}, Move::kRelative, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    zeltest::ScopedParam priority("LocalInputPriorityTime", "2000");
    ASSERT_TRUE(priority.ok());
    // The pointer's moving time and the local user's priority run on a
    // frozen clock; updates need no timer to pass.
    zeltest::ScopedParam batch("UpdateBatchDelay", "0");
    zeltest::ScopedParam period("UpdatePeriod", "0");
    Viewer v(f, 4, k.encodings);
    zeltest::ScopedFakeClock clock;
    const int before = f.desktop.pointers;
    if (k.move == Move::kRelative) {
      v.c.sendMsg(Bytes().u16(17).str8("RelPtr").u8(1).s);
      v.c.sendMsg(Bytes().u16(18).str8("RelPtr").u8(0).u16(5).u16(uint16_t(-4)).s);
    } else if (k.move != Move::kNone) {
      v.c.pointerEvent(0, 40, 30);
    }
    if (k.move != Move::kNone) {
      ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers > before; }));
    }
    if (k.move == Move::kLocalUser) {
      f.server->localInputStarted();
      f.desktop.moveCursor(plat::Point(15, 45));
    } else if (k.move == Move::kIdleThenMove) {
      clock.advanceMs(1000);
      f.desktop.moveCursor(plat::Point(15, 45));
    } else if (k.move == Move::kLagging) {
      f.desktop.moveCursor(plat::Point(15, 45));
    }
    f.runFor(20);
    f.desktop.paint(3, rfb::Rect(0, 0, kW, kH));
    v.update();
    EXPECT_TRUE(shows(v.c.fb, f.desktop.picture(k.drawn)));
  }
}

// A viewer's need of the drawn cursor changes though the cursor stays: its
// pointer comes to rest away from the cursor, or moves onto the drawn
// cursor. The change alone brings the update that draws the cursor in or
// takes it out.
TEST(RenderedCursor, FollowsTheViewersNeedWhileTheCursorStays) {
  struct Case {
    const char* name;
    bool restedFirst;  // the cursor moved after the pointer's moving time
  } cases[] = {
      {"pointer comes to rest away from the cursor", false},
      {"pointer moves onto the drawn cursor", true},
  };
  const plat::Point away(15, 45);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    zeltest::ScopedParam batch("UpdateBatchDelay", "0");
    zeltest::ScopedParam period("UpdatePeriod", "0");
    try {
      Viewer v(f, 4, {0, kCursorEnc});
      zeltest::ScopedFakeClock clock;
      v.c.pointerEvent(0, 40, 30);
      ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers == 1; }));
      if (k.restedFirst) clock.advanceMs(1000);
      f.desktop.moveCursor(away);
      f.runFor(20);
      f.desktop.paint(3, rfb::Rect(0, 0, kW, kH));
      v.update();
      ASSERT_TRUE(shows(v.c.fb, f.desktop.picture(k.restedFirst)));
      v.c.updateRequest(true, 0, 0, kW, kH);
      f.runFor(20);
      if (k.restedFirst)
        v.c.pointerEvent(0, away.x, away.y);
      else
        clock.advanceMs(1000);
      readUpdate(v.c);
      EXPECT_TRUE(shows(v.c.fb, f.desktop.picture(!k.restedFirst)));
    } catch (ClientError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The rendered cursor's old place comes back without it: after a move,
// after a copy that carried it along, after a move while something else
// scrolls, and a new shape shows at once.
TEST(RenderedCursor, OldPlacesAreRepaired) {
  enum class Step {
    kMove,
    kToTheEdge,
    kOffTheScreen,
    kCopyOverCursor,
    kMoveWhileScrolling,
    kNewShape,
    kAlphaShape
  };
  struct Case {
    const char* name;
    Step step;
    // The request is outstanding before the change, so that the change
    // alone must bring the update; else it follows the change.
    bool requestFirst;
  } cases[] = {
      {"cursor moves", Step::kMove, true},
      {"cursor moves partly off the screen", Step::kToTheEdge, true},
      {"cursor moves off the screen", Step::kOffTheScreen, true},
      {"a copy carries the drawn cursor along", Step::kCopyOverCursor, true},
      {"cursor moves while another area scrolls", Step::kMoveWhileScrolling, false},
      {"new shape", Step::kNewShape, true},
      {"new shape with alpha", Step::kAlphaShape, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Viewer v(f, 3, {kCopyRectEnc, 0});
    ASSERT_TRUE(shows(v.c.fb, f.desktop.picture(true)));
    if (k.requestFirst) {
      v.c.updateRequest(true, 0, 0, kW, kH);
      f.runFor(20);
    }
    switch (k.step) {
      case Step::kMove:
        f.desktop.moveCursor(plat::Point(70, 50));
        break;
      case Step::kToTheEdge:
        f.desktop.moveCursor(plat::Point(kW - 2, kH - 1));
        break;
      case Step::kOffTheScreen:
        f.desktop.moveCursor(plat::Point(kW + 40, 10));
        break;
      case Step::kCopyOverCursor:
        // The area under the cursor (30, 20) moves right by 40.
        f.desktop.copy(rfb::Rect(60, 10, 90, 40), plat::Point(40, 0));
        break;
      case Step::kMoveWhileScrolling:
        f.desktop.copy(rfb::Rect(60, 30, 90, 60), plat::Point(0, 5));
        f.desktop.moveCursor(plat::Point(10, 50));
        break;
      case Step::kNewShape:
        f.desktop.setCursor(makeCursor(0x0000FF00));
        break;
      case Step::kAlphaShape: {
        auto c = std::make_unique<rfb::CursorWithAlpha>(rfb::PixelFormat::rgba32(),
                                                        rfb::Rect(-1, -1, 5, 4));
        c->image().fillRect(c->getRect(), 0x80C04020u);
        f.desktop.setCursor(std::move(c));
        break;
      }
    }
    f.runFor(20);
    if (!k.requestFirst) v.c.updateRequest(true, 0, 0, kW, kH);
    const RfbTestClient::Message m = readUpdate(v.c);
    if (k.step == Step::kCopyOverCursor || k.step == Step::kMoveWhileScrolling) {
      EXPECT_NE(Viewer::rectOf(m, kCopyRectEnc), nullptr);
    }
    EXPECT_TRUE(shows(v.c.fb, f.desktop.picture(true)));
  }
}

// A viewer that stops drawing the cursor itself sees it drawn in at once;
// one that starts gets the shape and its drawn cursor taken away.
TEST(RenderedCursor, FollowsTheViewersEncodings) {
  Fixture f;
  Viewer v(f, 3, {0, kCursorEnc});
  v.c.pointerEvent(0, 40, 30);
  ASSERT_TRUE(f.runUntil([&] { return f.desktop.pointers == 1; }));
  f.runFor(20);
  f.desktop.paint(1, rfb::Rect(0, 0, kW, kH));
  v.update();
  ASSERT_TRUE(shows(v.c.fb, f.desktop.picture(false)));
  v.c.setEncodings({0});
  v.update();
  EXPECT_TRUE(shows(v.c.fb, f.desktop.picture(true)));
  v.c.setEncodings({0, kCursorEnc});
  const RfbTestClient::Message m = v.update();
  EXPECT_NE(Viewer::rectOf(m, kCursorEnc), nullptr);
  EXPECT_TRUE(shows(v.c.fb, f.desktop.picture(false)));
}

// Colour-map changes of the desktop reach a palette viewer clipped to its
// palette; a range wholly past it sends nothing.
TEST(ColourMap, ChangesAreClippedToTheViewersPalette) {
  struct Case {
    int first, count;
    int sentFirst, sentCount;  // sentCount 0: no message
  } cases[] = {
      {3, 2, 3, 2}, {0, 16, 0, 16}, {10, 20, 10, 6}, {16, 5, 0, 0}, {200, 56, 0, 0},
  };
  Fixture f;
  RfbTestClient c(f.connect(), f.wait());
  Viewer::login(c, false);
  WirePixelFormat palette;
  palette.bpp = 8;
  palette.depth = 4;
  palette.trueColour = false;
  c.setPixelFormat(palette);
  RfbTestClient::Message whole = c.readMessage();
  ASSERT_EQ(whole.type, 1);
  EXPECT_EQ(whole.first, 0);
  EXPECT_EQ(whole.colours.size(), 16u * 3u);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.first << "+" << k.count);
    f.server->setColourMapEntries(k.first, k.count);
    f.server->bell();
    RfbTestClient::Message m = c.readMessage();
    if (k.sentCount > 0) {
      ASSERT_EQ(m.type, 1);
      EXPECT_EQ(m.first, k.sentFirst);
      EXPECT_EQ(m.colours.size(), size_t(k.sentCount) * 3u);
      m = c.readMessage();
    }
    EXPECT_EQ(m.type, 2);
  }
}

// Generation 6: a viewer with the test suite and method, whose video track
// has a sender over its connection.
struct V6Viewer {
  explicit V6Viewer(Fixture& f, const std::string& fmtp = "enc=0") : c(f.connect(), f.wait()) {
    c.authenticate();
    c.sendMsg(RfbTestClientV6::clientInitMsg(true, RfbTestClientV6::videoOffer(fmtp)));
    // The server's extension messages come before ServerInit.
    for (int i = 0;; i++) {
      const std::string m = c.readMsgAnsweringKeys();
      if (m.size() >= 2 && m[0] == 0 && m[1] == 16) {
        RfbTestClientV6::parseServerInit(m);
        break;
      }
      if (i == 20) throw ClientError("no ServerInit");
    }
    peer = f.peers.last();
    if (!peer) throw ClientError("no peer connection");
    track = peer->track(rtp::Track::kindVideo);
    if (!track) throw ClientError("no video track");
    sender = dynamic_cast<rtp::VideoSender*>(track->sender());
    if (!sender) throw ClientError("no video sender");
  }
  // The payloads of the frames sent since the last call, decoded.
  void receive() {
    for (const auto& p : track->payloads)
      c.video.payload(p.bytes);
    track->payloads.clear();
  }
  std::vector<uint8_t> picture() {
    rfb::Region painted;
    return c.video.paint(&painted);
  }
  RfbTestClientV6 c;
  rtp::RtpTestPeerConnection* peer = nullptr;
  rtp::RtpTestTrack* track = nullptr;
  rtp::VideoSender* sender = nullptr;  // the track's
};

// Frames flow from the connection once the sender asked: the first one
// whole, then each change, each with the cursor drawn through the overlay
// (the viewer announced no cursor pseudo-encoding), its old place repaired.
TEST(VideoSource, FramesFlowAndDecodeToTheDesktop) {
  Fixture f;
  V6Viewer v(f);
  ASSERT_GE(v.track->sendFrames(1), 1);
  v.receive();
  EXPECT_EQ(v.c.video.width, kW);
  EXPECT_EQ(v.c.video.height, kH);
  EXPECT_TRUE(shows(v.picture(), f.desktop.picture(true)));
  // The sender asked for the next frame itself.
  EXPECT_EQ(v.sender->state(), rtp::VideoSender::ST_GRABBING);
  struct Step {
    const char* name;
    int seed;
    rfb::Rect paint;
    plat::Point cursor;  // (-1, -1): stays
  } steps[] = {
      {"change away from the cursor", 4, rfb::Rect(60, 40, 90, 60), plat::Point(-1, -1)},
      {"change under the cursor", 5, rfb::Rect(20, 10, 50, 40), plat::Point(-1, -1)},
      {"cursor moves", 0, rfb::Rect(), plat::Point(70, 50)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (!s.paint.isEmpty()) f.desktop.paint(s.seed, s.paint);
    if (s.cursor.x >= 0) f.desktop.moveCursor(s.cursor);
    ASSERT_EQ(v.track->sendFrames(1), 1);
    const size_t packets = v.track->payloads.size();
    f.runFor(20);
    EXPECT_EQ(v.track->payloads.size(), packets);
    v.receive();
    EXPECT_TRUE(shows(v.picture(), f.desktop.picture(true)));
  }
}

// Takes frames from a connection as a video sender would, asking again
// only when the test says.
struct FrameLog : rtp::VideoSourceCallback {
  void frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer&, const rfb::UpdateInfo& info) override {
    rects.push_back(pb.getRect());
    pfs.push_back(pb.getPF());
    infos.push_back(info);
    if (askAgainInside) source->startVideo(this);
  }
  rtp::VideoSource* source = nullptr;
  bool askAgainInside = false;
  std::vector<rfb::Rect> rects;
  std::vector<rfb::PixelFormat> pfs;
  std::vector<rfb::UpdateInfo> infos;
};

// One frame per startVideo however much changes; none after stopVideo; a
// burst of lost regions within the flush time-out is repaired once.
TEST(VideoSource, OneFramePerRequestAndOneRepairPerBurst) {
  Fixture f;
  V6Viewer v(f);
  svr::SConn* conn = f.conn();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->rect(), rfb::Rect(0, 0, kW, kH));
  // Each wait below lets the server's timers (the update batch, the lost
  // region flush) reach exactly the time the test names.
  zeltest::ScopedFakeClock clock;
  const auto pass = [&](int ms) {
    clock.advanceMs(ms);
    f.settle();
  };
  FrameLog log;
  log.source = conn;
  conn->startVideo(&log);
  ASSERT_EQ(log.infos.size(), 1u);  // the whole screen was waiting
  EXPECT_EQ(log.rects[0], rfb::Rect(0, 0, kW, kH));
  f.desktop.paint(6, rfb::Rect(0, 0, 10, 10));
  f.desktop.paint(7, rfb::Rect(50, 50, 60, 60));
  pass(50);
  EXPECT_EQ(log.infos.size(), 1u);
  conn->startVideo(&log);
  ASSERT_EQ(log.infos.size(), 2u);
  rfb::Region both(rfb::Rect(0, 0, 10, 10));
  both.assignUnion(rfb::Region(rfb::Rect(50, 50, 60, 60)));
  EXPECT_TRUE(both.subtract(log.infos[1].changed).isEmpty());

  // Withdrawn: nothing goes out.
  conn->startVideo(&log);
  conn->stopVideo();
  f.desktop.paint(8, rfb::Rect(0, 0, 10, 10));
  pass(50);
  EXPECT_EQ(log.infos.size(), 2u);
  conn->startVideo(&log);
  ASSERT_EQ(log.infos.size(), 3u);

  // Losses: three reports in a burst, one repair after the 33 ms time-out,
  // also for a consumer that asks again from inside.
  log.askAgainInside = true;
  conn->startVideo(&log);
  conn->regionLost(rfb::Region(rfb::Rect(0, 0, 5, 5)), false, false);
  conn->regionLost(rfb::Region(rfb::Rect(40, 40, 50, 50)), false, true);
  conn->regionLost(rfb::Region(rfb::Rect(90, 60, 200, 200)), true, false);
  EXPECT_EQ(log.infos.size(), 3u);
  pass(32);
  EXPECT_EQ(log.infos.size(), 3u);
  clock.advanceMs(1);
  ASSERT_TRUE(f.runUntil([&] { return log.infos.size() == 4u; }));
  pass(100);
  EXPECT_EQ(log.infos.size(), 4u);
  rfb::Region lost(rfb::Rect(0, 0, 5, 5));
  lost.assignUnion(rfb::Region(rfb::Rect(40, 40, 50, 50)));
  lost.assignUnion(rfb::Region(rfb::Rect(90, 60, 96, 64)));  // clipped to the screen
  EXPECT_TRUE(lost.subtract(log.infos[3].changed).isEmpty());
  EXPECT_TRUE(log.infos[3].changed.subtract(lost).isEmpty());
  conn->stopVideo();
}

// A burst of cursor moves within one loop pass makes one frame, which
// repairs the first place and draws the cursor at the last.
TEST(VideoSource, CursorMovesOfOnePassMakeOneFrame) {
  Fixture f;
  V6Viewer v(f);
  svr::SConn* conn = f.conn();
  ASSERT_NE(conn, nullptr);
  zeltest::ScopedFakeClock clock;
  FrameLog log;
  log.source = conn;
  log.askAgainInside = true;
  conn->startVideo(&log);
  ASSERT_EQ(log.infos.size(), 1u);
  const rfb::Rect first = f.desktop.cursor->getRect().translate(f.desktop.cursorPos);
  for (int i = 1; i <= 10; i++)
    f.desktop.moveCursor(plat::Point(30 + 4 * i, 20 + 3 * i));
  EXPECT_EQ(log.infos.size(), 1u);
  // Past the update batch and period.
  clock.advanceMs(60);
  ASSERT_TRUE(f.runUntil([&] { return log.infos.size() >= 2u; }));
  f.settle();
  ASSERT_EQ(log.infos.size(), 2u);
  rfb::Region want(first);
  want.assignUnion(rfb::Region(f.desktop.cursor->getRect().translate(f.desktop.cursorPos)));
  EXPECT_TRUE(want.subtract(log.infos[1].changed).isEmpty());
  conn->stopVideo();
}

// The encoder's choice of pixel format is checked as a viewer's
// SetPixelFormat: a good one becomes the frames' format, a bad one closes
// that connection.
TEST(VideoSource, PixelFormatFromTheVideoIsChecked) {
  struct Case {
    const char* name;
    rfb::PixelFormat pf;
    bool kept;
  } cases[] = {
      {"16 bpp", rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0), true},
      {"24 bpp", rfb::PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), false},
      {"depth above bpp", rfb::PixelFormat(8, 16, false, true, 7, 7, 3, 5, 2, 0), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    V6Viewer v(f);
    svr::SConn* conn = f.conn();
    ASSERT_NE(conn, nullptr);
    conn->setPixelFormatFromVideo(k.pf);
    EXPECT_EQ(conn->isClosed(), !k.kept);
    if (!k.kept) continue;
    EXPECT_TRUE(conn->pixelFormat() == k.pf);
    FrameLog log;
    conn->startVideo(&log);
    ASSERT_EQ(log.infos.size(), 1u);
    EXPECT_EQ(log.pfs[0], k.pf);
  }
}

// The pixel format the viewer names in its offer is the encoder's choice:
// the sender gives it to the connection, whose frames then come in it.
TEST(VideoSource, SenderGivesTheViewersPixelFormatToTheConnection) {
  const rfb::PixelFormat pf16(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  Fixture f;
  V6Viewer v(f, "enc=0;pf=16/16,le,31,11,63,5,31,0");
  svr::SConn* conn = f.conn();
  ASSERT_NE(conn, nullptr);
  ASSERT_GE(v.track->sendFrames(1), 1);
  EXPECT_TRUE(conn->pixelFormat() == pf16);
  v.receive();
  EXPECT_TRUE(v.c.video.pf == pf16);
  EXPECT_EQ(v.c.video.width, kW);
  EXPECT_FALSE(conn->isClosed());
}

// A second request before the first frame was handed out is the sender's
// fault: that connection closes, the server and the other viewers go on.
TEST(VideoSource, SecondRequestBeforeDeliveryClosesOnlyThatConnection) {
  Fixture f;
  Viewer other(f, 3, {0});
  V6Viewer v(f);
  svr::SConn* conn = nullptr;
  for (svr::SConn* c : f.server->getAuthenticatedConns())
    if (c->majorVersion == 6) conn = c;
  ASSERT_NE(conn, nullptr);
  FrameLog log;
  conn->startVideo(&log);  // the whole screen: delivered
  conn->startVideo(&log);  // waits
  conn->startVideo(&log);
  EXPECT_EQ(f.server->authenticatedCount(), 1);
  ASSERT_TRUE(f.runUntil([&] { return !f.observer.closes.empty(); }));
  EXPECT_NE(f.observer.closes.back().find("asked for twice"), std::string::npos);
  f.desktop.paint(9, rfb::Rect(0, 0, kW, kH));
  other.update();
  EXPECT_TRUE(shows(other.c.fb, f.desktop.picture(true)));
}

}  // namespace
}  // namespace rfbtest
