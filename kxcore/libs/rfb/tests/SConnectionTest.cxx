// The server connection: version handshake, security negotiation of
// generations 3 and 4, states, SetEncodings, close.

#include <gtest/gtest.h>

#include "RfbTestUtil.h"
#include "loc/LocaleSetter.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/SProtoV4Down.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfbtest {
namespace {

// Plays the viewer against a server connection held in memory, and checks what the server sends,
// which state it reaches and why it closes. Tables of cases get a fresh MemServer per entry:
// start() makes the server send its version, feed() hands over viewer bytes and runs the
// connection, and out() takes and empties the output. An out() whose result is dropped discards
// earlier bytes, so the next comparison sees just the latest step. Parameters are set before the
// MemServer is built. The helper here searches the recorded close errors for a piece of text, so a
// test need not spell out the whole message.
bool hasError(const TestServerConn& conn, const std::string& text) {
  for (const std::string& e : conn.closeErrors)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

TEST(SConnectionVersion, ProtocolVersionCanOnlyLowerTheOffer) {
  struct Case {
    const char* setting;
    std::string sent;
  };
  // With no setting the server offers 4.1. Settings of 3.7 and 4.0 lie below that and are sent as
  // they are, while 5.0 and 6.0 lie above it and leave 4.1 in place.
  const Case cases[] = {{"", versionText(4, 1)},
                        {"3.7", versionText(3, 7)},
                        {"4.0", versionText(4, 0)},
                        {"5.0", versionText(4, 1)},
                        {"6.0", versionText(4, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ScopedParam p("ProtocolVersion", c.setting);
    EXPECT_TRUE(p.ok());
    MemServer s;
    s.start();
    EXPECT_EQ(s.out(), c.sent);
    // Sending our version does not move the state on; the connection stays here until the viewer's
    // version has arrived.
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kVersion);
  }
}

TEST(SConnectionVersion, ViewerVersionChoosesTheGeneration) {
  struct Case {
    const char* setting;
    std::string viewer;
    int major, minor;  // in use; 0 when refused
    const char* error;
    bool adjusted;
  };
  // Within generation 3 an unknown minor is rounded down and flagged as adjusted: 3.5 becomes 3.3
  // and 3.9 becomes 3.8. Generation 4 does not round, so 4.2 is refused. The setting limits the
  // major version but not the minor: with 3.7 set, a 3.8 viewer still gets 3.8, whereas with 3.8
  // set a 4.1 viewer is refused. The case ending in a NUL passes its length of 12 explicitly,
  // because a string built from the bare literal would stop before that byte.
  const Case cases[] = {
      {"", versionText(3, 3), 3, 3, nullptr, false},
      {"", versionText(3, 5), 3, 3, nullptr, true},
      {"", versionText(3, 7), 3, 7, nullptr, false},
      {"", versionText(3, 9), 3, 8, nullptr, true},
      {"", versionText(4, 0), 4, 0, nullptr, false},
      {"3.7", versionText(3, 8), 3, 8, nullptr, false},
      {"", versionText(4, 2), 0, 0, "bad protocol version", false},
      {"", versionText(5, 0), 0, 0, "bad major version 5 requested", false},
      {"3.8", versionText(4, 1), 0, 0, "bad major version 4 requested", false},
      {"", versionText(2, 0), 0, 0, "bad protocol version 2.0", false},
      {"", "GET / HTTP/1.1\r\n", 0, 0, "reading version failed: not an RFB client?", false},
      {"", "RFB 0003.08\n", 0, 0, "not an RFB client?", false},
      // Only three decimal digits each and the newline.
      {"", "RFB 003.008x", 0, 0, "not an RFB client?", false},
      {"", std::string("RFB 003.008\0", 12), 0, 0, "not an RFB client?", false},
      {"", "RFB 004.-01\n", 0, 0, "not an RFB client?", false},
      {"", "RFB 004.+01\n", 0, 0, "not an RFB client?", false},
      {"", "RFB 004. 01\n", 0, 0, "not an RFB client?", false},
      {"", "RFB +03.008\n", 0, 0, "not an RFB client?", false},
      {"", "RFB  03.008\n", 0, 0, "not an RFB client?", false},
      {"", "RFB 0x3.008\n", 0, 0, "not an RFB client?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.viewer);
    ScopedParam p("ProtocolVersion", c.setting);
    MemServer s;
    s.start();
    // Drops the server's own version line, so that the check for empty output below covers only
    // the reaction to the viewer.
    s.out();
    s.feed(c.viewer);
    if (c.error) {
      EXPECT_TRUE(s.conn->isClosed());
      EXPECT_TRUE(hasError(*s.conn, c.error)) << s.conn->summary();
      // Protocol errors are not reported to the viewer.
      EXPECT_EQ(s.out(), "");
      EXPECT_EQ(s.conn->getCloseReason().code(), 3);
      // A refused viewer has no version in use, so the zeros in its table entry are not compared
      // with anything.
      continue;
    }
    // 3.3 with None needs nothing more from the viewer before ClientInit.
    EXPECT_EQ(s.conn->getState(),
              c.minor == 3 ? rfb::SConnection::kAuthenticated : rfb::SConnection::kSecurity)
        << s.conn->summary();
    EXPECT_EQ(s.conn->majorVersion, c.major);
    EXPECT_EQ(s.conn->minorVersion, c.minor);
    EXPECT_EQ(s.conn->versionAdjusted, c.adjusted);
  }
}

TEST(SConnectionVersion, WaitsForTwelveBytes) {
  MemServer s;
  s.start();
  // Eleven of the twelve bytes must neither be judged nor lost. The single newline fed next
  // completes the text, which works only if the first part is still there to be read.
  s.feed(versionText(3, 8).substr(0, 11));
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kVersion);
  s.feed("\n");
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kSecurity);
}

TEST(SConnectionSecurity, ThreeThreeServerChoosesNoneFirst) {
  // The refusal is compared word for word with English text, so the language is fixed for the
  // length of the test.
  loc::LocaleSetter english("en_US");
  struct Case {
    std::vector<uint32_t> offered;
    std::string reply;
  };
  const std::string refusal = "No configured security type is supported for RFB protocol 3.3";
  // In 3.3 the server picks the type and sends it as a u32. Offered {2, 1} it answers 1, although
  // 2 is listed first. When none of the configured types will do, the u32 is 0 and a reason with
  // its length follows.
  const Case cases[] = {{{2, 1}, Bytes().u32(1).s},
                        // The test type accepts at once: the security result follows.
                        {{2}, Bytes().u32(2).u32(0).s},
                        {{5, 6}, Bytes().u32(0).str32(refusal).s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.size());
    MemServer s(c.offered);
    s.start();
    s.out();
    s.feed(versionText(3, 3));
    EXPECT_EQ(s.out(), c.reply);
  }
}

TEST(SConnectionSecurity, OfferListAndChoice) {
  MemServer s({1, 30, 2});
  s.start();
  s.out();
  s.feed(versionText(3, 8));
  // The offer is a count byte and then one byte per type, in the configured order: 3, then 1, 30,
  // 2.
  EXPECT_EQ(s.out(), Bytes().u8(3).u8(1).u8(30).u8(2).s);
  // A type that was not offered: a protocol error, nothing written.
  s.feed("\5");
  EXPECT_TRUE(s.conn->isClosed());
  EXPECT_TRUE(hasError(*s.conn, "Requested security type 5 not offered"));
  EXPECT_EQ(s.out(), "");
}

// Configuration that the wire cannot carry is refused, never asserted.
TEST(SConnectionSecurity, UnrepresentableConfigurationIsRefused) {
  std::vector<uint32_t> many;
  // The count on the wire is one byte and can say at most 255, so 256 types are one too many. Type
  // 256 would not fit its own byte either, but the count is what gets reported.
  for (uint32_t i = 1; i <= 256; i++)
    many.push_back(i);
  struct Case {
    std::vector<uint32_t> offered;
    std::string reason;
  };
  // The second list is short enough, but 300 does not fit the single byte that each type has in
  // the offer.
  const Case cases[] = {{many, "Too many security types configured (256)"},
                        {{1, 300}, "Security type 300 cannot be offered to this viewer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    MemServer s(c.offered);
    s.start();
    s.out();
    s.feed(versionText(3, 8));
    EXPECT_TRUE(s.conn->isClosed());
    EXPECT_STREQ(s.conn->getCloseReason().message(), c.reason.c_str());
    EXPECT_EQ(s.conn->getCloseReason().code(), 13);
    // The refusal takes the place of the offer: a count of zero, then the reason as a string with
    // a u32 length.
    EXPECT_EQ(s.out(), Bytes().u8(0).str32(c.reason).s);
  }
}

TEST(SConnectionSecurity, PskConnectionsNeedGenerationFive) {
  loc::LocaleSetter english("en_US");
  ScopedParam p("ProtocolVersion", "");
  // The empty list has to be given explicitly, since a MemServer without an argument offers type
  // 1.
  MemServer s(std::vector<uint32_t>{});
  s.io.addFlag("requiresPsk");
  s.start();
  s.out();
  s.feed(versionText(3, 8));
  // Only a server that sent 5.0 or later says so; this one sent 4.1.
  EXPECT_STREQ(s.conn->getCloseReason().message(),
               "This device has no security types configured.  Please check the configuration "
               "and try again.");
}

TEST(SConnectionSecurity, NothingIsWrittenDuringAnExchange) {
  MemServer s({40});
  // Makes type 40 wait for a byte from the viewer, which keeps the exchange open while the test
  // closes the connection.
  s.secTypes.setBehaviour(40, SecBehaviour::kAskOneByte);
  s.start();
  s.feed(versionText(3, 8));
  s.feed("\x28");  // type 40: it now waits for its byte
  s.out();
  // In other states a close with code 13 sends its reason to the viewer. Here the viewer is in the
  // middle of the security type's own exchange and would take those bytes for part of it, so the
  // close has to stay silent.
  s.conn->close(rfb::ConnClose("Refused", "AuthDenied", 13));
  EXPECT_EQ(s.out(), "");
  EXPECT_TRUE(s.conn->isClosed());
}

TEST(SConnectionSecurity, ExchangeThatReadsFromTheViewer) {
  struct Case {
    char answer;
    bool accepted;
  };
  for (const Case& c : {Case{'\1', true}, Case{'\0', false}}) {
    SCOPED_TRACE(c.accepted);
    MemServer s({40});
    s.secTypes.setBehaviour(40, SecBehaviour::kAskOneByte);
    s.start();
    s.feed(versionText(3, 8));
    s.feed("\x28");
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kSecurity);
    s.out();
    // Built from a count and a character because the refusing answer is a zero byte, which a plain
    // string literal would turn into an empty string.
    s.feed(std::string(1, c.answer));
    if (c.accepted) {
      EXPECT_EQ(s.out(), Bytes().u32(0).s);
      EXPECT_EQ(s.conn->getState(), rfb::SConnection::kAuthenticated);
    } else {
      std::string out = s.out();
      // Only the result word, 1 for failure, is compared; whatever follows it is left open.
      EXPECT_EQ(out.substr(0, 4), Bytes().u32(1).s);
      EXPECT_TRUE(s.conn->isClosed());
    }
  }
}

TEST(SConnectionQuery, OwnerDecidesLater) {
  struct Case {
    int minor;
    std::string early;  // sent while querying
    const char* error;
  };
  // With type 1, a 3.7 viewer is sent no security result, so it may send its ClientInit byte while
  // the owner is still deciding. That one byte is left waiting, but a second one is an error. A
  // 3.8 viewer has to wait for the result first, so for it even one byte is too early.
  const Case cases[] = {{7, "\1", nullptr},
                        {7, "\1\1", "Bogus data from client while querying"},
                        {8, "\1", "Bogus data from client while querying"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minor) + " " + std::to_string(c.early.size()));
    MemServer s;
    // Must be set before the viewer picks its type, because the query is raised as soon as
    // security is done. The test then gives the answer itself through queryAccepted().
    s.conn->answerQuery = false;
    s.start();
    s.feed(versionText(3, c.minor));
    s.feed("\1");
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kQuerying);
    EXPECT_EQ(s.conn->queries, 1);
    s.feed(c.early);
    if (c.error) {
      EXPECT_TRUE(hasError(*s.conn, c.error));
      continue;
    }
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kQuerying);
    s.conn->queryAccepted();
    // The early ClientInit is processed once reading resumes.
    EXPECT_TRUE(s.io.readableMarked);
    // Accepting the query marks the stream as readable but does not read from it, so the
    // connection is run by hand here.
    s.conn->drive();
    EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
    EXPECT_EQ(s.conn->clientInits, 1);
  }
}

TEST(SConnectionState, ClosedConnectionReadsNothingAndClosesOnce) {
  MemServer s;
  s.startNormal(3, 8);
  s.conn->close(rfb::ConnClose("first", "One", 3));
  // The first reason has to stand; a later close must not replace it.
  s.conn->close(rfb::ConnClose("second", "Two", 13));
  EXPECT_STREQ(s.conn->getCloseReason().message(), "first");
  // A key press, put straight into the stream instead of through the fixture's feed(), so that the
  // connection does not run until processMsg() is called. It must then return false and report no
  // key.
  s.io.feed(Bytes().u8(4).u8(1).u16(0).u32(1).s);
  EXPECT_FALSE(s.conn->processMsg());
  EXPECT_TRUE(s.conn->keys.empty());
}

TEST(SConnectionState, RefusalBeforeTheHandshake) {
  struct Case {
    int code;
    std::string written;
  };
  // Code 3 writes nothing. Code 13 is told to the viewer, and as no version has been agreed it
  // goes out in the 3.3 form: a version line, a zero security type and the reason.
  const Case cases[] = {{3, ""},
                        {13, "RFB 003.003\n" + Bytes().u32(0).str32("Server is in use").s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    MemServer s;
    // Calls start() on the connection instead of the fixture's, which would already have sent the
    // version line and so spoilt the expected output.
    s.conn->start(&s.io);
    s.conn->close(rfb::ConnClose("Server is in use", "ServerInUse", c.code));
    EXPECT_EQ(s.out(), c.written);
  }
}

TEST(SConnectionState, Generation4RefusesMessagesBeforeClientInit) {
  MemServer s;
  s.start();
  s.feed(versionText(4, 1));
  s.feed("\1");
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kAuthenticated);
  // A well-formed frame of type 0 where the init message, type 16, is due. The error names the
  // type, which shows that the frame was understood and refused for coming too early.
  s.feed(Bytes::framed(Bytes().u16(0).u8(0).u16(0).raw(std::string(16, '\0')).s));
  EXPECT_TRUE(hasError(*s.conn, "invalid init message type 0"));
}

TEST(SConnectionState, Generation3RefusesUnknownMessages) {
  MemServer s;
  s.startNormal(3, 8);
  s.feed("\x11");
  EXPECT_TRUE(hasError(*s.conn, "invalid message type 17"));
}

TEST(SConnectionState, InvalidPixelFormatClosesTheConnection) {
  MemServer s;
  s.startNormal(3, 8);
  // Everything but bpp keeps its default, so the 12 bits per pixel are what makes the format
  // invalid.
  WirePixelFormat bad;
  bad.bpp = 12;
  s.feed(Bytes().u8(0).u8(0).u16(0).raw(bad.encode()).s);
  EXPECT_TRUE(s.conn->isClosed());
  EXPECT_TRUE(hasError(*s.conn, "Protocol error: bad pixel format: "));
}

// Stands in for encoders that are registered by number only.
class NullEncoder : public rfb::Encoder {
 public:
  using Encoder::Encoder;
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* w, int e) {
    return std::unique_ptr<rfb::Encoder>(new NullEncoder(w, e));
  }
  // Writes nothing, as the test looks at which encoding is chosen and sends no pixels.
  void writeRectData(const rfb::Rect&, rdr::OutStream&, rfb::PixelBuffer&,
                     rfb::PixelBuffer&) override {}
};

TEST(SConnectionEncodings, EarliestEntryWins) {
  // Built-in encoders first, so that ours replaces theirs for this test.
  rfb::registerEncoders();
  rfb::registerEncoder(16, &NullEncoder::create, true);
  rfb::registerEncoder(21, &NullEncoder::create, true);
  struct Case {
    int major, minor;
    std::vector<int32_t> list;
    int current, lossless, cursor;
    bool localCursor, copyRect, resize;
  };
  // The first usable entry becomes the current encoding, and the lossless one is tracked
  // separately: {21, 0} gives 21 and 0. The cursor encodings -314 and -311 count in 4.1, where the
  // earlier one wins, but -311 is ignored in 3.8. In the last list 1, -239 and -223 switch on
  // features without being picked as the current encoding, which stays 0.
  const Case cases[] = {
      {3, 8, {16, 5, 0}, 16, 16, 0, false, false, false},
      {3, 8, {21, 0}, 21, 0, 0, false, false, false},
      {4, 1, {-314, -311}, 0, 0, -314, true, false, false},
      {4, 1, {-311}, 0, 0, -311, true, false, false},
      {3, 8, {-311}, 0, 0, 0, false, false, false},
      {3, 8, {1, -239, -223, 7}, 0, 0, 0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    MemServer s;
    s.startNormal(c.major, c.minor);
    EXPECT_TRUE(s.conn->supportsDesktopResize);  // until the first SetEncodings
    Bytes b;
    if (c.major == 4)
      b.u16(2);
    else
      b.u8(2);
    b.u8(0).u16(unsigned(c.list.size()));
    for (int32_t e : c.list)
      b.s32(e);
    s.feed(c.major == 4 ? Bytes::framed(b.s) : b.s);
    EXPECT_EQ(s.conn->currentEncoding, c.current);
    EXPECT_EQ(s.conn->losslessEncoding, c.lossless);
    EXPECT_EQ(s.conn->cursorEncoding, c.cursor);
    EXPECT_EQ(s.conn->supportsLocalCursor, c.localCursor);
    EXPECT_EQ(s.conn->supportsCopyRect, c.copyRect);
    EXPECT_EQ(s.conn->supportsDesktopResize, c.resize);
    // The viewer's list is kept as sent, including entries that had no effect, such as -311 in
    // 3.8.
    EXPECT_EQ(s.conn->peerEncs, c.list);
  }
  rfb::registerEncoder(16, nullptr, false);
  rfb::registerEncoder(21, nullptr, false);
}

TEST(SConnectionCutText, OversizedTextIsDroppedAndTheNextMessageRead) {
  MemServer s;
  s.startNormal(3, 8);
  std::string big(262145, 'x');
  s.feed(Bytes().u8(6).u8(0).u16(0).str32(big).s);
  // The desktop's clipboard is left alone.
  EXPECT_TRUE(s.conn->cutTexts.empty());
  EXPECT_FALSE(s.conn->isClosed());
  // This parses only if exactly 262145 bytes of the dropped text were consumed. One byte fewer,
  // and an 'x' would be read as the next message type.
  s.feed(Bytes().u8(6).u8(0).u16(0).str32("small").s);
  ASSERT_EQ(s.conn->cutTexts.size(), 1u);
  EXPECT_EQ(s.conn->cutTexts[0], "small");
}

TEST(SConnectionCutText, LengthWithTheTopBitIsAProtocolError) {
  MemServer s;
  s.startNormal(3, 8);
  // No text follows, so the length itself must trigger the error. That differs from the merely
  // oversized text above, which is skipped while the connection stays open.
  s.feed(Bytes().u8(6).u8(0).u16(0).u32(0x80000000u).s);
  EXPECT_TRUE(hasError(*s.conn, "CutText too long"));
}

TEST(SConnectionCutText, LatinOneBeforeFourOneUnlessConfigured) {
  struct Case {
    int major, minor;
    const char* setting;
    std::string wire;
    std::string seen;
  };
  // Byte E9 is é in Latin-1 and reaches the desktop as C3 A9. With the setting at 1, a 3.8
  // viewer's text is taken as UTF-8 already and must not be converted twice. FF cannot occur in
  // UTF-8, so it is replaced by U+FFFD, which is EF BF BD.
  const Case cases[] = {{3, 8, "0", "\xe9", "\xc3\xa9"},
                        {3, 8, "1", "\xc3\xa9", "\xc3\xa9"},
                        {4, 1, "0", "\xc3\xa9", "\xc3\xa9"},
                        // Bad UTF-8 is repaired.
                        {4, 1, "0", "a\xff", "a\xef\xbf\xbd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.setting);
    ScopedParam p("Utf8CutTextAlways", c.setting);
    MemServer s;
    s.startNormal(c.major, c.minor);
    Bytes b;
    if (c.major == 4)
      b.u16(6);
    else
      b.u8(6);
    b.u8(0).u16(0).str32(c.wire);
    s.feed(c.major == 4 ? Bytes::framed(b.s) : b.s);
    ASSERT_EQ(s.conn->cutTexts.size(), 1u);
    EXPECT_EQ(s.conn->cutTexts[0], c.seen);
  }
}

}  // namespace
}  // namespace rfbtest
