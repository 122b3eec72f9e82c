// The message writers of generations 5 and 6, byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RfbTestUtil.h"
#include "rdr/MemOutStream.h"
#include "rfb/ColourMap.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/Region.h"
#include "rfb/SMsgWriterV4.h"
#include "rfb/SMsgWriterV5.h"
#include "rfb/SMsgWriterV6.h"
#include "rfb/UpdateInfo.h"
#include "rfb/WriteSetCursorCallback.h"
#include "support/RfbTestClientV6.h"

namespace rfbtest {
namespace {

// A generation-6 writer over memory, its connection never started.
struct V6Writer {
  // No handshake runs here to register the encoders or settle a version, so both are done by hand.
  V6Writer() {
    registerAll();
    conn.majorVersion = 6;
  }
  std::vector<std::string> messages() {
    // The bytes are copied before the stream is reset, and the reset makes the next call return
    // only newer messages.
    std::string out(out_.data(), size_t(out_.length()));
    out_.reset();
    return RfbTestClientV6::framedMessages(out);
  }

  // The writer holds pointers to the connection and the stream. Members are built in the order
  // they are declared and destroyed in reverse, so the writer has to stay last.
  TestServerConn conn{nullptr};
  rdr::MemOutStream out_;
  rfb::SMsgWriterV6 writer{&conn, &out_};
};

TEST(SMsgWriterV6, ServerInitCarriesNameFlagAndAnswer) {
  struct Case {
    const char* what;
    std::string name;
    bool flag;
    std::string sdp;
    std::string body;  // after the type
  };
  const std::string longName(300, 'n');
  // A description of 10240 bytes passes whole. One with "tail" added is cut back to the same 10240
  // bytes, and the length on the wire is that of the cut text.
  const std::string fullSdp(10240, 's');
  const Case cases[] = {
      {"plain", "desk", false, "v=0\r\n", Bytes().str8("desk").u8(0).str32("v=0\r\n").s},
      {"flag set", "desk", true, "", Bytes().str8("desk").u8(1).u32(0).s},
      {"name cut at 255", longName, false, "x",
       Bytes().str8(longName.substr(0, 255)).u8(0).str32("x").s},
      // The name is not converted, whatever the viewer's version.
      {"name unconverted", "\xc3\xa9t\xc3\xa9", false, "x",
       Bytes().str8("\xc3\xa9t\xc3\xa9").u8(0).str32("x").s},
      {"answer at the limit", "d", false, fullSdp, Bytes().str8("d").u8(0).str32(fullSdp).s},
      {"answer cut at the limit", "d", false, fullSdp + "tail",
       Bytes().str8("d").u8(0).str32(fullSdp).s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V6Writer w;
    w.conn.desktopName = plat::String(c.name.c_str());
    w.writer.writeServerInitV6(c.sdp.c_str(), c.flag);
    // Flushed: the framed output holds nothing back.
    EXPECT_EQ(w.writer.getOutStream()->unflushedBytes(), 0);
    // Comparing with a list of one element also shows that a single message was sent. Its body has
    // the name before the flag, although the call takes the description first.
    EXPECT_EQ(w.messages(), std::vector<std::string>{Bytes().u16(16).raw(c.body).s});
  }
}

TEST(SMsgWriterV6, MediaDescriptionForms) {
  struct Case {
    bool isOffer;
    bool provisional;
    std::string sdp;
    std::string body;
  };
  const std::string fullSdp(10240, 'o');
  // The first byte is 1 for an offer and 0 for an answer, and an answer has a second byte that
  // says whether it is provisional. In the last case the "!" falls beyond the limit of 10240 bytes
  // and is dropped.
  const Case cases[] = {
      // An offer has no provisional byte, whatever is passed.
      {true, false, "offer", Bytes().u8(1).str32("offer").s},
      {true, true, "offer", Bytes().u8(1).str32("offer").s},
      {false, false, "answer", Bytes().u8(0).u8(0).str32("answer").s},
      {false, true, "answer", Bytes().u8(0).u8(1).str32("answer").s},
      {true, false, fullSdp + "!", Bytes().u8(1).str32(fullSdp).s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.isOffer) + std::to_string(c.provisional) +
                 std::to_string(c.sdp.size()));
    V6Writer w;
    w.writer.writeMediaDescription(c.isOffer, c.sdp.c_str(), c.provisional);
    EXPECT_EQ(w.writer.getOutStream()->unflushedBytes(), 0);
    EXPECT_EQ(w.messages(), std::vector<std::string>{Bytes().u16(25).raw(c.body).s});
  }
}

// Hands its cursor to the writer when asked, as the server's connection
// does.
class CursorOwner : public rfb::WriteSetCursorCallback {
 public:
  CursorOwner(rfb::SMsgWriter& writer, const rfb::Cursor& cursor)
      : writer_(writer), cursor_(cursor) {}
  // Called from within setPendingCursor(), so it enters the same writer again while that call is
  // still running.
  void writePendingCursor() override {
    calls++;
    writer_.writeSetCursor(&cursor_, nullptr);
  }
  int calls = 0;

 private:
  // The writer and the cursor are held by reference and must outlive this object, so the test
  // declares both before it.
  rfb::SMsgWriter& writer_;
  const rfb::Cursor& cursor_;
};

TEST(SMsgWriterV6, PendingCursorGoesOutAtOnceAsMessage26) {
  struct Case {
    rfb::Rect rect;  // hotspot at the origin
  };
  const Case cases[] = {
      {rfb::Rect(-1, -2, 2, 1)},  // hotspot (1, 2) inside a 3 x 3 image
      {rfb::Rect(0, 0, 2, 1)},    // hotspot at the top-left corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.tl.x) + "," + std::to_string(c.rect.tl.y));
    V6Writer w;
    // Raw makes the image predictable: the message can be compared with the cursor's pixels
    // instead of with compressed data.
    w.conn.losslessEncoding = 0;  // Raw
    rfb::CursorWithAlpha cursor(rfb::PixelFormat::rgba32(), c.rect);
    // Premultiplied opaque red, little-endian RGBA.
    cursor.image().fillRect(cursor.getRect(), 0xff0000ffu);
    CursorOwner owner(w.writer, cursor);
    w.writer.setPendingCursor(&owner);
    EXPECT_EQ(owner.calls, 1);
    // Nothing is kept for an update.
    EXPECT_FALSE(w.writer.needsPseudoRects());
    // The image goes as Raw: the cursor's own RGBA bytes, row by row.
    std::string pixels;
    // Fetching one row at a time keeps padding between rows out of the expected bytes, whatever
    // the stride is.
    for (int y = c.rect.tl.y; y < c.rect.br.y; y++) {
      int stride = 0;
      const uint8_t* row =
          cursor.image().getPixelsR(rfb::Rect(c.rect.tl.x, y, c.rect.br.x, y + 1), &stride);
      pixels.append(reinterpret_cast<const char*>(row), size_t(c.rect.width()) * 4);
    }
    // The message carries the corners of the rectangle as signed numbers, so the hotspot needs no
    // field of its own: (-1, -2) as top-left means one pixel across and two down. Then come the
    // encoding, 0, and 3 x 3 x 4 = 36 bytes of pixels for the first case.
    std::string expected = Bytes()
                               .u16(26)
                               .s32(c.rect.tl.x)
                               .s32(c.rect.tl.y)
                               .s32(c.rect.br.x)
                               .s32(c.rect.br.y)
                               .u32(0)
                               .s;
    std::vector<std::string> got = w.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], expected + pixels);
  }
}

TEST(SMsgWriterV6, MessagesOfGeneration4StayTheSame) {
  // Close, sync, bell, clipboard and extension messages keep the forms of
  // the older framed generations.
  const std::function<void(rfb::SMsgWriter&)> sequence = [](rfb::SMsgWriter& w) {
    w.writeBell();
    w.writeServerCutText(5, "hello");
    w.writeSync(0xCEEBA117, false);
    w.writeEnableExtension("Ext", true);
    w.writeDesktopName();
    w.writeClose(rfb::ConnClose("bye", "Bye", 13));
  };
  V6Writer v6;
  sequence(v6.writer);
  std::vector<std::string> fromV6 = v6.messages();
  struct Older {
    const char* what;
    int major;
  };
  for (const Older& o : {Older{"5", 5}, Older{"4", 4}}) {
    SCOPED_TRACE(o.what);
    TestServerConn conn(nullptr);
    conn.majorVersion = o.major;
    conn.minorVersion = o.major == 4 ? 1 : 0;
    rdr::MemOutStream out;
    std::unique_ptr<rfb::SMsgWriter> w;
    if (o.major == 5)
      w = std::make_unique<rfb::SMsgWriterV5>(&conn, &out);
    else
      w = std::make_unique<rfb::SMsgWriterV4>(&conn, &out);
    sequence(*w);
    EXPECT_EQ(RfbTestClientV6::framedMessages(std::string(out.data(), size_t(out.length()))),
              fromV6);
  }
  // One message for each of the six calls; without this check, writers that all sent nothing would
  // pass as equal.
  EXPECT_EQ(fromV6.size(), 6u);
}

TEST(SMsgWriterV6, Generation5UpdatesAreThoseOfGeneration4) {
  std::string outputs[2];
  for (int major : {4, 5}) {
    MemServer s;
    // The connection is not started, so the version is set by hand and the writer is built
    // directly over a separate stream.
    s.conn->majorVersion = major;
    rdr::MemOutStream out;
    std::unique_ptr<rfb::SMsgWriter> w;
    if (major == 5)
      w = std::make_unique<rfb::SMsgWriterV5>(s.conn.get(), &out);
    else
      w = std::make_unique<rfb::SMsgWriterV4>(s.conn.get(), &out);
    rfb::UpdateInfo ui;
    // Changed pixels, a copy and a pending desktop size together put three kinds of rectangle into
    // one update.
    ui.changed = rfb::Region(rfb::Rect(0, 0, 3, 2));
    ui.copied = rfb::Region(rfb::Rect(10, 10, 12, 12));
    ui.copyDelta = plat::Point(1, 1);
    w->pendingDesktopSize = true;
    // The pending size can be written only if the viewer supports it, and no SetEncodings message
    // has been read here to settle that.
    s.conn->supportsDesktopResize = true;
    w->writeFramebufferUpdateStart(ui, 0);
    rfb::Region sent;
    w->writeRects(ui, s.conn->desktop(), s.conn->desktop(), &sent);
    w->writeFramebufferUpdateEnd();
    outputs[major - 4] = std::string(out.data(), size_t(out.length()));
  }
  // Two empty outputs would be equal as well, so the comparison below needs this one to hold data.
  EXPECT_FALSE(outputs[0].empty());
  EXPECT_EQ(outputs[1], outputs[0]);
}

TEST(SMsgWriterV6, AlignRegionLeavesTheRegion) {
  V6Writer w;
  // No encoder is chosen: the media path aligns nothing.
  w.conn.currentEncoding = 12345;
  // The edges are not multiples of any common block size, so rounding to blocks would change the
  // region and be noticed.
  rfb::Region r(rfb::Rect(1, 2, 5, 7));
  w.writer.alignRegion(r, plat::Point(0, 0));
  EXPECT_TRUE(r.equals(rfb::Region(rfb::Rect(1, 2, 5, 7))));
}

using WriterV6DeathTest = ::testing::Test;

TEST_F(WriterV6DeathTest, FramebufferAndColourMapMessagesStopTheProcess) {
  // In this style the child process starts the test program afresh instead of carrying on from a
  // bare fork, which does not depend on what other threads were doing at that moment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(rfb::SMsgWriterV6&, TestServerConn&)> call;
  };
  const Case cases[] = {
      {"ServerInit", [](rfb::SMsgWriterV6& w, TestServerConn&) { w.writeServerInit(); }},
      {"SetColourMapEntries",
       [](rfb::SMsgWriterV6& w, TestServerConn&) {
         // A map with room for the requested entry, so that the stop comes from the writer and not
         // from a bad index.
         rfb::ManagedColourMap cm(256);
         w.writeSetColourMapEntries(0, 1, cm);
       }},
      {"update start",
       [](rfb::SMsgWriterV6& w, TestServerConn&) { w.writeFramebufferUpdateStart({}, 0); }},
      {"update start uncounted",
       [](rfb::SMsgWriterV6& w, TestServerConn&) { w.writeFramebufferUpdateStartUncounted(); }},
      {"update end", [](rfb::SMsgWriterV6& w, TestServerConn&) { w.writeFramebufferUpdateEnd(); }},
      {"rect",
       [](rfb::SMsgWriterV6& w, TestServerConn& c) {
         w.writeRect(rfb::Rect(0, 0, 1, 1), c.desktop(), c.desktop());
       }},
      {"copy", [](rfb::SMsgWriterV6& w,
                  TestServerConn&) { w.writeCopyRect(rfb::Rect(0, 0, 1, 1), plat::Point(1, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block runs in a child process, which is expected to die while the test itself goes on to
    // the next case. The writer is built inside the block, so each call meets a fresh one. The
    // pattern is matched against the child's error output, so dying for another reason does not
    // count.
    EXPECT_DEATH(
        {
          V6Writer w;
          c.call(w.writer, w.conn);
        },
        "Assertion 'false' failed.*unsupported");
  }
}

}  // namespace
}  // namespace rfbtest
