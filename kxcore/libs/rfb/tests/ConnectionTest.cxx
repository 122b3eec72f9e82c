// What every connection shares: keep-alive, extensions, texts on the wire
// and the state that moves to another server process.

#include <gtest/gtest.h>

#include "FakeClock.h"
#include "RfbTestUtil.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/Extension.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"

namespace rfbtest {
namespace {

TEST(ConnectionKeepAlive, IntervalByVersionAndCloudProperty) {
  struct Case {
    int major, minor;
    bool cloud;
    int seconds;
    int intervalMs;
  };
  // Only 4.1 gets an interval. With the cloud property, 0 and 300 seconds both become 60, while a
  // shorter 30 is kept. In the last row 3000000 seconds would be 3000000000 ms, more than an int
  // holds, so the result stops at 2147483647.
  const Case cases[] = {
      {4, 1, false, 60, 60000}, {4, 0, false, 0, 0},
      {4, 1, true, 0, 60000},   {4, 1, true, 300, 60000},
      {4, 1, true, 30, 30000},  {3, 8, false, 60, 0},
      {3, 8, true, 0, 0},       {4, 1, false, 3000000, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " cloud " +
                 std::to_string(c.cloud) + " " + std::to_string(c.seconds));
    MemServer s;
    if (c.cloud) s.io.addFlag("requiresKeepAlive");
    s.startNormal(c.major, c.minor);
    s.conn->setKeepAlive(c.seconds);
    EXPECT_EQ(s.conn->keepAliveIntervalMs(), c.intervalMs);
  }
}

// A second of keep-alive on the fake clock: the sync goes out when the
// interval has passed, a reply with another id changes nothing, and without
// the right reply the connection closes once the response time-out passes.
using ConnectionKeepAliveTimers = zeltest::FakeClock;

TEST_F(ConnectionKeepAliveTimers, SyncAndResponseTimeout) {
  MemServer s;
  s.startNormal(4, 1);
  s.conn->setKeepAliveResponseTimeout(1);
  s.conn->setKeepAlive(1);
  // Moving the fake clock fires nothing by itself; the pass of the loop, which does not wait, runs
  // the timers that have become due.
  auto after = [&](int ms) {
    advanceMs(ms);
    s.loop.processEvents(0);
  };
  after(999);
  EXPECT_EQ(s.out(), "");
  after(1);
  // The last byte tells a request (0) from a reply (1); the replies fed below carry 1.
  EXPECT_EQ(s.out(), Bytes::framed(Bytes().u16(20).u32(0xCEEBA117).u8(0).s));
  EXPECT_TRUE(s.conn->responseTimerRunning());
  s.feed(Bytes::framed(Bytes().u16(20).u32(7).u8(1).s));
  EXPECT_TRUE(s.conn->responseTimerRunning());
  s.feed(Bytes::framed(Bytes().u16(20).u32(0xCEEBA117).u8(1).s));
  EXPECT_FALSE(s.conn->responseTimerRunning());

  // Switching off and on again starts a fresh interval at the present fake time. The sync is due
  // after 1000 ms and, left unanswered, closes the connection 1000 ms later: still open at 999,
  // closed at 1000.
  s.conn->setKeepAlive(0);
  s.conn->setKeepAlive(1);
  after(1000);
  EXPECT_TRUE(s.conn->responseTimerRunning());
  after(999);
  EXPECT_FALSE(s.conn->isClosed());
  after(1);
  ASSERT_TRUE(s.conn->isClosed());
  EXPECT_STREQ(s.conn->getCloseReason().type(), "NoKeepAliveResponse");
  EXPECT_EQ(s.conn->getCloseReason().code(), 3);
}

// Becomes ready only when told to.
class SlowExtension : public rfb::Extension {
 public:
  // The pointer is kept, not the text, so the name must outlive the extension; the tests pass
  // literals.
  explicit SlowExtension(const char* name) : name_(name) {}
  const char* name() const override { return name_; }
  bool readMessage(rdr::InStream&, rfb::Connection&) override { return true; }
  void enableOn(rfb::Connection& conn, bool enabled) override {
    // Remembers the connection without reporting ready, which is what holds it back. ready() needs
    // this pointer, so it may be called only after the extension has been enabled.
    conn_ = &conn;
    // Adding the bool counts enabling calls and ignores disabling ones.
    enableCalls += enabled;
  }
  void enabledChanged(rfb::Connection&, bool enabled) override { announced += enabled; }
  void peerExtensionEnabled(rfb::Connection&, const char* name, bool) override {
    peerNames.push_back(name);
  }
  void clientInit(rfb::Connection&) override { clientInits++; }
  int securityType() override { return 77; }
  void ready() { conn_->extensionReady(this); }

  const char* name_;
  rfb::Connection* conn_ = nullptr;
  int enableCalls = 0;
  int announced = 0;
  int clientInits = 0;
  std::vector<std::string> peerNames;
};

TEST(ConnectionExtensions, ServerInitWaitsForEveryExtension) {
  MemServer s({1});
  SlowExtension a("A");
  SlowExtension b("B");
  s.conn->enableExtension(&a, true);
  s.conn->enableExtension(&a, true);  // listed once
  s.conn->enableExtension(&b, true);
  SlowExtension never("never");
  s.conn->enableExtension(&never, false);  // not listed: nothing
  s.start();
  s.feed(versionText(4, 1));
  // Extensions add their security types to the offer.
  EXPECT_EQ(s.out(), versionText(4, 1) + Bytes().u8(3).u8(1).u8(77).u8(77).s);
  s.feed("\1");
  EXPECT_EQ(a.enableCalls, 1);
  EXPECT_EQ(s.conn->extensionPhase(), 1);
  s.feed(Bytes::framed(Bytes().u16(16).u8(0).s));
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kInitialising);
  // Extensions hear of ClientInit while the connection is still held in kInitialising.
  EXPECT_EQ(a.clientInits, 1);
  a.ready();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kInitialising);
  // Discards the output so far, so that the next read starts with what b's readiness sets off.
  s.out();
  b.ready();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  EXPECT_EQ(a.announced, 1);
  EXPECT_EQ(b.announced, 1);
  // The two announcements, then ServerInit.
  std::string out = s.out();
  const std::string announceA = Bytes::framed(Bytes().u16(17).str8("A").u8(1).s);
  const std::string announceB = Bytes::framed(Bytes().u16(17).str8("B").u8(1).s);
  EXPECT_EQ(out.substr(0, announceA.size() + announceB.size()), announceA + announceB);
  // The 2 skips the frame header of the third message, leaving its type, 16.
  EXPECT_EQ(out.substr(announceA.size() + announceB.size() + 2, 2), Bytes().u16(16).s);

  // A peer extension reaches every enabled extension, and later ones too.
  s.feed(Bytes::framed(Bytes().u16(17).str8("P").u8(1).s));
  SlowExtension late("late");
  s.conn->enableExtension(&late, true);
  EXPECT_EQ(a.peerNames, std::vector<std::string>{"P"});
  EXPECT_EQ(late.peerNames, std::vector<std::string>{"P"});
  // The late extension never calls ready(), yet it is announced at once: the waiting applies to
  // the initialisation phase.
  EXPECT_EQ(s.out(), Bytes::framed(Bytes().u16(17).str8("late").u8(1).s));
  // The extensions are declared after s and so are destroyed before it; they are taken off the
  // connection while they still exist. The disabling messages go out in the reverse of the
  // enabling order.
  s.conn->disableExtensions();
  EXPECT_EQ(s.out(), Bytes::framed(Bytes().u16(17).str8("late").u8(0).s) +
                         Bytes::framed(Bytes().u16(17).str8("B").u8(0).s) +
                         Bytes::framed(Bytes().u16(17).str8("A").u8(0).s));
}

TEST(ConnectionWireText, NamesFollowUtf8WireAlways) {
  struct Case {
    int major, minor;
    const char* setting;
    std::string name;  // "é" as ServerInit carries it
  };
  // U+00E9 is C3 A9 in UTF-8 and the single byte E9 in Latin-1. The setting decides for 3.8 and
  // 4.0, while 4.1 uses UTF-8 even with the setting at "0".
  const Case cases[] = {
      {3, 8, "1", "\xc3\xa9"}, {3, 8, "0", "\xe9"}, {4, 0, "0", "\xe9"}, {4, 1, "0", "\xc3\xa9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.setting);
    ScopedParam p("Utf8WireAlways", c.setting);
    MemServer s;
    s.conn->desktopName = plat::String("\xc3\xa9");
    s.start();
    s.feed(versionText(c.major, c.minor));
    s.feed("\1");
    s.out();
    // ClientInit is a framed message in generation 4 and one bare byte in generation 3. That byte
    // is zero, hence the explicit length.
    s.feed(c.major == 4 ? Bytes::framed(Bytes().u16(16).u8(0).s) : std::string("\0", 1));
    std::string out = s.out();
    // The name is the last field of ServerInit, so comparing the tail avoids parsing the rest.
    EXPECT_EQ(out.substr(out.size() - c.name.size()), c.name);
  }
}

TEST(ConnectionTransfer, StateSurvivesSerialisation) {
  MemServer s;
  s.startNormal(4, 1);
  // SetEncodings with three entries. The flags and encodings expected of t below follow from this
  // list: 5 is the encoding to use, the two negative numbers announce the local cursor and desktop
  // resizing.
  s.feed(Bytes::framed(Bytes().u16(2).u8(0).u16(3).s32(5).s32(-239).s32(-223).s));
  s.feed(Bytes::framed(Bytes().u16(17).str8("PeerExt").u8(1).s));
  s.conn->viewRect = rfb::Rect(10, 20, 74, 68);
  s.conn->desktopName = plat::String("moved desktop");
  s.conn->peerUserAgent = plat::String("agent/1");
  rdr::MemOutStream state;
  s.conn->serialize(state);
  // The leading fields: flags, versions, view rectangle.
  std::string bytes(state.data(), size_t(state.length()));
  EXPECT_EQ(bytes.substr(0, 9), Bytes().u8(0).u8(1).u8(1).u8(4).u8(1).u8(4).u8(1).u8(4).u8(1).s);
  EXPECT_EQ(bytes.substr(9, 16), Bytes().u32(10).u32(20).u32(74).u32(68).s);

  MemServer t;
  t.conn->start(&t.io);
  rdr::MemInStream in(state.data(), state.length());
  t.conn->unserialize(in);
  // The reader must take exactly what the writer wrote; leftover bytes would mean that the two
  // disagree on the format.
  EXPECT_TRUE(in.atEnd());
  rfb::SConnection& c = *t.conn;
  EXPECT_EQ(c.getState(), rfb::SConnection::kNormal);
  EXPECT_EQ(c.majorVersion, 4);
  EXPECT_EQ(c.minorVersion, 1);
  EXPECT_EQ(c.viewRect, rfb::Rect(10, 20, 74, 68));
  EXPECT_STREQ(c.desktopName.get(), "moved desktop");
  EXPECT_STREQ(c.peerUserAgent.get(), "agent/1");
  EXPECT_EQ(c.peerEncs, (std::vector<int32_t>{5, -239, -223}));
  EXPECT_EQ(c.peerExts.count("PeerExt"), 1u);
  EXPECT_TRUE(c.supportsLocalCursor);
  EXPECT_TRUE(c.supportsDesktopResize);
  EXPECT_EQ(c.currentEncoding, 5);
  EXPECT_EQ(c.losslessEncoding, 5);
  EXPECT_TRUE(c.clientPF == s.conn->clientPF);
  EXPECT_EQ(c.extensionPhase(), 2);
  ASSERT_TRUE(c.proto());
  EXPECT_TRUE(c.proto()->writer());
  EXPECT_EQ(c.keepAliveIntervalMs(), 60000);

  // It reads and writes as the old one did.
  t.feed(Bytes::framed(Bytes().u16(4).u8(1).u16(0).u32(0x41).s));
  // The key event arrives framed, so it is understood only if the restored connection has its
  // generation 4 reader in place; the bell checks the writer in the same way.
  ASSERT_EQ(t.conn->keys.size(), 1u);
  t.conn->bell();
  EXPECT_EQ(t.out(), Bytes::framed(Bytes().u16(2).s));
}

TEST(ConnectionTransfer, Generation3WithoutWriterBeforeAuthentication) {
  MemServer s({40});
  s.secTypes.setBehaviour(40, SecBehaviour::kAskOneByte);
  s.start();
  s.feed(versionText(3, 8));
  // 0x28 picks security type 40 and the 1 is the byte that type asks for. ClientInit has not come
  // yet, so the state is captured between authentication and initialisation.
  s.feed("\x28\1");
  ASSERT_EQ(s.conn->getState(), rfb::SConnection::kAuthenticated);
  rdr::MemOutStream state;
  s.conn->serialize(state);
  MemServer t({40});
  t.conn->start(&t.io);
  rdr::MemInStream in(state.data(), state.length());
  t.conn->unserialize(in);
  EXPECT_EQ(t.conn->getState(), rfb::SConnection::kAuthenticated);
  ASSERT_TRUE(t.conn->currentSecurity());
  EXPECT_EQ(t.conn->currentSecurity()->number(), 40u);
  // This byte is ClientInit, which completes the handshake on the new server.
  t.feed("\1");
  EXPECT_EQ(t.conn->getState(), rfb::SConnection::kNormal);
}

TEST(ConnectionTransfer, UnknownSecurityTypeIsRefused) {
  MemServer s({40});
  s.start();
  s.feed(versionText(3, 8));
  // Type 40 is chosen but not completed, so its number is part of the state that moves.
  s.feed("\x28");
  rdr::MemOutStream state;
  s.conn->serialize(state);
  // The receiving server knows no security types at all.
  MemServer t;
  t.conn->start(&t.io);
  rdr::MemInStream in(state.data(), state.length());
  TestSecTypes none;
  TestServerConn receiver(none.manager());
  receiver.start(&t.io);
  try {
    receiver.unserialize(in);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    // The message names the type's number, so a mismatch between the two servers' settings can be
    // told from the text.
    EXPECT_STREQ(e.message(), "Security type 40 not supported");
  }
}

}  // namespace
}  // namespace rfbtest
