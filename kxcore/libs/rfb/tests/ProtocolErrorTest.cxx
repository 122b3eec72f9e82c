// Malformed viewer input closes the connection with a protocol error of an
// exact text (not shown to the viewer); nothing stops the process.

#include <gtest/gtest.h>

#include "RfbTestUtil.h"
#include "rfb/Extension.h"

namespace rfbtest {
namespace {

// Keeps the connection in the initialising state.
class NeverReady : public rfb::Extension {
 public:
  const char* name() const override { return "NeverReady"; }
  bool readMessage(rdr::InStream&, rfb::Connection&) override { return true; }
  void enableOn(rfb::Connection&, bool) override {}
};

TEST(ProtocolErrors, ExactTexts) {
  struct Case {
    int major, minor;       // 0: the version text is the input itself
    bool toNormal;          // security and ClientInit first
    bool holdInitialising;  // an extension that never gets ready
    std::string input;
    const char* message;
  };
  WirePixelFormat bad;
  bad.redShift = 24;
  bad.redMax = 0xFFFF;  // 24 + 16 bits do not fit 32
  const Case cases[] = {
      {0, 0, false, false, "RFB 003.0x8\n",
       "Protocol error: reading version failed: not an RFB client?"},
      {0, 0, false, false, versionText(7, 0), "Protocol error: bad major version 7 requested"},
      {0, 0, false, false, versionText(1, 9), "Protocol error: bad protocol version 1.9"},
      {0, 0, false, false, versionText(4, 5), "Protocol error: bad protocol version"},
      {3, 8, false, false, "\7", "Protocol error: Requested security type 7 not offered"},
      {3, 8, true, false, "\x7f", "Protocol error: invalid message type 127"},
      {3, 8, true, true, std::string(1, '\0'), "Protocol error: invalid RFB 3 init exts message"},
      {4, 1, false, false, "\1" + Bytes::framed(Bytes().u16(3).s),
       "Protocol error: invalid init message type 3"},
      {4, 1, true, true, Bytes::framed(Bytes().u16(4).s),
       "Protocol error: invalid init exts message type 4"},
      {4, 1, true, false, Bytes::framed(Bytes().u16(99).s),
       "Protocol error: invalid message type 99"},
      {3, 8, true, false, Bytes().u8(6).u8(0).u16(0).u32(0xFFFFFFFF).s,
       "Protocol error: CutText too long"},
      {3, 8, true, false, Bytes().u8(0).u8(0).u16(0).raw(bad.encode()).s,
       "Protocol error: bad pixel format: depth 24 (32 bpp) little-endian rgb max 65535,255,255 "
       "shift 24,8,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    NeverReady never;  // outlives the connection
    MemServer s;
    if (c.holdInitialising) s.conn->enableExtension(&never, true);
    if (c.major == 0) {
      s.start();
      s.feed(c.input);
    } else if (c.toNormal) {
      s.start();
      s.feed(versionText(c.major, c.minor));
      s.feed("\1");
      s.feed(c.major == 4 ? Bytes::framed(Bytes().u16(16).u8(1).s) : std::string(1, '\1'));
      s.feed(c.input);
    } else {
      s.start();
      s.feed(versionText(c.major, c.minor));
      s.feed(c.input);
    }
    EXPECT_TRUE(s.conn->isClosed());
    ASSERT_EQ(s.conn->closeErrors.size(), 1u) << s.conn->summary();
    EXPECT_EQ(s.conn->closeErrors[0], std::string("ProtocolError: ") + c.message);
    EXPECT_STREQ(s.conn->getCloseReason().message(), c.message);
    EXPECT_STREQ(s.conn->getCloseReason().type(), "ProtocolError");
    EXPECT_EQ(s.conn->getCloseReason().code(), 3);
    s.conn->disableExtensions();
  }
}

TEST(ProtocolErrors, UpdateRequestsAreOffsetByTheView) {
  struct Case {
    int major, minor;
    std::string body;
  };
  const Case cases[] = {
      {3, 8, Bytes().u8(3).u8(1).u16(0).u16(0).u16(0x400).u16(0x300).s},
      {4, 1, Bytes::framed(Bytes().u16(3).u16(0).u16(0).u16(0x400).u16(0x300).u8(1).u8(0).s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    MemServer s;
    s.startNormal(c.major, c.minor);
    s.conn->viewRect = rfb::Rect(100, 50, 1124, 818);
    s.feed(c.body);
    ASSERT_EQ(s.conn->requests.size(), 1u);
    EXPECT_EQ(s.conn->requests[0].rect, rfb::Rect(100, 50, 1124, 818));
    EXPECT_TRUE(s.conn->requests[0].incremental);
  }
}

}  // namespace
}  // namespace rfbtest
