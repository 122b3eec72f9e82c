// The message writers of generations 3 and 4.

#include <gtest/gtest.h>

#include "RfbTestUtil.h"
#include "rdr/BufferedOutStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/PieceList.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/ManagedColourMap.h"
#include "rfb/RectRecorder.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SMsgWriterV3.h"
#include "rfb/SProto.h"
#include "rfb/UpdateInfo.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfbtest {
namespace {

// Checks the bytes and statistics that the writers of generations 3 and 4 produce for updates,
// cursors, resizes, clipboard text and extension messages. Most tests bring a MemServer to the
// normal state, set the viewer's encodings, trigger a write through the connection or its writer
// and compare the output. The writer is reached through the connection's protocol object, which
// depends on the viewer's version, so startNormal() has to come before this call. Two tests
// instead build generation 3 writers over streams of their own, to reach large offsets and to
// compare two ways of replaying a recording.
rfb::SMsgWriter& writerOf(MemServer& s) {
  return *s.conn->proto()->writer();
}

// Announces every box but writes only the first, filling the rest with
// empty rectangles as size-limited encoders do.
class FirstBoxEncoder : public rfb::Encoder {
 public:
  using Encoder::Encoder;
  static std::unique_ptr<rfb::Encoder> create(rfb::EncoderCallback* w, int e) {
    return std::unique_ptr<rfb::Encoder>(new FirstBoxEncoder(w, e));
  }
  bool writeRects(const rfb::Region& region, rfb::PixelBuffer& pb, rfb::PixelBuffer& native,
                  rfb::Region*) override {
    auto boxes = writer->getRects(region);
    // Each announced box gets exactly one rectangle, so the count sent ahead stays right. For two
    // boxes that is one writeRect(), which ends up in writeRectData() below, and one empty
    // rectangle.
    for (size_t i = 0; i < boxes.size(); i++) {
      if (i == 0)
        writeRect(rfb::Rect(boxes[i]), pb, native);
      else
        writer->writeEmptyRect();
    }
    return true;
  }
  void writeRectData(const rfb::Rect&, rdr::OutStream& os, rfb::PixelBuffer&,
                     rfb::PixelBuffer&) override {
    // A single recognisable byte as the body, so a test can predict the rectangle to the byte.
    os.writeU8(0xEE);
  }
};

// Sets the viewer's encodings in the version's own form.
void setEncodings(MemServer& s, const std::vector<int32_t>& list) {
  bool v4 = s.conn->majorVersion == 4;
  Bytes b;
  if (v4)
    b.u16(2);
  else
    b.u8(2);
  b.u8(0).u16(unsigned(list.size()));
  for (int32_t e : list)
    b.s32(e);
  // Feeding also runs the connection, so the encodings are in force when this returns and the
  // caller can queue a cursor or a resize right away.
  s.feed(v4 ? Bytes::framed(b.s) : b.s);
}

TEST(SMsgWriter, Generation4RectangleTypes) {
  // Built-in encoders first, so that ours replaces theirs for this test.
  rfb::registerEncoders();
  rfb::registerEncoder(16, &FirstBoxEncoder::create, true);
  MemServer s;
  s.startNormal(4, 1);
  setEncodings(s, {16, -314, -223});
  // A 2 x 2 image whose rectangle starts at (-1, -1), which puts the hotspot at the origin one
  // pixel in from the top-left corner.
  rfb::CursorWithAlpha cursor(rfb::PixelFormat::rgba32(), rfb::Rect(-1, -1, 1, 1));
  s.conn->setCursor(cursor.clone());
  // The cursor and the new size are only queued at this point. They go out with the update below,
  // which is why the expected types show them between its start and its end.
  ASSERT_TRUE(s.conn->resizeDesktop(64, 48));
  s.conn->writeUpdate(rfb::Region(rfb::Rect(0, 0, 4, 4)));
  std::string out = s.out();
  // Start (type 4), cursor 0xFEC6, ZRLE 0x8010, DesktopSize 0xFF21, end (type 5).
  std::vector<unsigned> types;
  size_t pos = 0;
  // Walks the frames: two bytes of length, whose top bit is not part of the number, then the
  // payload, which opens with a 16-bit type. A length of 5 moves the position on by 7. Encodings
  // appear cut to 16 bits, so -314 reads as 0xFEC6 and -223 as 0xFF21.
  while (pos + 4 <= out.size()) {
    unsigned header = uint8_t(out[pos]) << 8 | uint8_t(out[pos + 1]);
    types.push_back(uint8_t(out[pos + 2]) << 8 | uint8_t(out[pos + 3]));
    pos += 2 + (header & 0x7fff);
  }
  EXPECT_EQ(types, (std::vector<unsigned>{4, 0xFEC6, 0x8010, 0xFF21, 5}));
  rfb::registerEncoder(16, nullptr, false);
}

TEST(SMsgWriter, Generation3CountStaysTrueWithEmptyRects) {
  // Built-in encoders first, so that ours replaces theirs for this test.
  rfb::registerEncoders();
  rfb::registerEncoder(16, &FirstBoxEncoder::create, true);
  MemServer s;
  s.startNormal(3, 8);
  setEncodings(s, {16});
  rfb::Region two(rfb::Rect(0, 0, 4, 4));
  two.assignUnion(rfb::Region(rfb::Rect(10, 10, 12, 12)));
  s.conn->writeUpdate(two);
  std::string rect = Bytes().u16(0).u16(0).u16(4).u16(4).s32(16).u8(0xEE).s;
  std::string empty = Bytes().u16(0).u16(0).u16(0).u16(0).s32(0).s;
  // The header promises two rectangles and two follow: one of 12 + 1 bytes and an empty one, which
  // is still a full 12-byte header. If the second were left out, the viewer would take the next
  // message for a rectangle.
  EXPECT_EQ(s.out(), Bytes().u8(0).u8(0).u16(2).raw(rect).raw(empty).s);
  rfb::registerEncoder(16, nullptr, false);
}

TEST(SMsgWriter, CopiesNeverOverwriteTheirSource) {
  struct Case {
    // How far the content moves: with (5, 3) the box at (30, 20) is read from (25, 17). Moving
    // right or down, the boxes go out last to first, and moving left or up first to last, so that
    // no box is overwritten before it has been read.
    plat::Point delta;
    std::vector<std::pair<int, int>> order;  // (x, y) of each CopyRect
  };
  // Two bands, two boxes each.
  const Case cases[] = {
      {{5, 3}, {{30, 20}, {0, 20}, {30, 0}, {0, 0}}},
      {{-5, 0}, {{0, 0}, {30, 0}, {0, 20}, {30, 20}}},
      {{0, -3}, {{0, 0}, {30, 0}, {0, 20}, {30, 20}}},
      {{5, 0}, {{30, 20}, {0, 20}, {30, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.delta.x) + "," + std::to_string(c.delta.y));
    MemServer s;
    s.startNormal(3, 8);
    rfb::Region copied;
    for (auto [x, y] : {std::pair{0, 0}, {30, 0}, {0, 20}, {30, 20}})
      copied.assignUnion(rfb::Region(rfb::Rect(x, y, x + 10, y + 10)));
    s.conn->writeUpdate(rfb::Region(), copied, c.delta);
    std::string out = s.out();
    // A 4-byte update header, then for each box 12 bytes of rectangle header and 4 bytes of source
    // position.
    ASSERT_EQ(out.size(), 4u + 4u * 16u);
    for (size_t i = 0; i < 4; i++) {
      const char* r = out.data() + 4 + i * 16;
      // The header starts with the destination, which is enough to tell the boxes apart; the
      // source position after the header is not compared.
      int x = uint8_t(r[0]) << 8 | uint8_t(r[1]);
      int y = uint8_t(r[2]) << 8 | uint8_t(r[3]);
      EXPECT_EQ(std::make_pair(x, y), c.order[i]) << i;
    }
  }
}

TEST(SMsgWriter, DesktopSizeIsTheViewSize) {
  MemServer s;
  s.startNormal(3, 8);
  setEncodings(s, {0, -223});
  // The view is 900 - 100 = 800 wide and 650 - 50 = 600 high. Its offset within the desktop must
  // not reach the viewer, so the rectangle is placed at 0, 0.
  s.conn->viewRect = rfb::Rect(100, 50, 900, 650);
  writerOf(s).pendingDesktopSize = true;
  // Nothing has changed on the screen, yet the pending size is reason enough for an update with
  // one rectangle.
  s.conn->writeUpdate(rfb::Region());
  EXPECT_EQ(s.out(), Bytes().u8(0).u8(0).u16(1).u16(0).u16(0).u16(800).u16(600).s32(-223).s);
  // Writing the size clears the flag; otherwise the next update would announce it again.
  EXPECT_FALSE(writerOf(s).pendingDesktopSize);
}

// A resize queued for a viewer that then withdrew DesktopSize closes that
// connection instead of stopping the process.
TEST(SMsgWriter, WithdrawnDesktopSizeClosesTheConnection) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    MemServer s;
    s.startNormal(major, major == 3 ? 8 : 1);
    setEncodings(s, {0, -223});
    ASSERT_TRUE(s.conn->resizeDesktop(32, 32));
    // The new list replaces the old one and lacks -223, while the resize queued before it is still
    // waiting to be sent.
    setEncodings(s, {0});
    s.out();
    s.conn->writeUpdate(rfb::Region(rfb::Rect(0, 0, 8, 8)));
    EXPECT_TRUE(s.conn->isClosed());
    EXPECT_STREQ(s.conn->getCloseReason().type(), "NoDesktopResize");
    EXPECT_STREQ(s.conn->getCloseReason().message(), "Client does not support desktop resize");
    // Nothing of the update was written; generation 4 says why.
    std::string out = s.out();
    if (major == 3)
      EXPECT_EQ(out, "");
    else
      EXPECT_EQ(out.substr(2, 2), Bytes().u16(19).s);
  }
}

TEST(SMsgWriter, ServerCutTextAndNamesOnTheWire) {
  struct Case {
    int major, minor;
    const char* wireAlways;
    std::string cut;    // ServerCutText payload for "é"
    size_t nameLength;  // of a 300-byte name
  };
  // The clipboard goes out as Latin-1 before 4.1, even with the setting at 1 for 3.8, and as UTF-8
  // in 4.1 with the setting at 0. Generation 4 gives the name a one-byte length, so 300 bytes are
  // cut to 255; generation 3 has a u32 length and sends them whole.
  const Case cases[] = {
      {3, 8, "1", "\xe9", 300},
      {4, 0, "0", "\xe9", 255},
      {4, 1, "0", "\xc3\xa9", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    ScopedParam p("Utf8WireAlways", c.wireAlways);
    MemServer s;
    s.startNormal(c.major, c.minor);
    s.conn->serverCutText("\xc3\xa9");
    std::string out = s.out();
    // Skips the frame length and the 16-bit type in generation 4, and the single type byte in
    // generation 3, so that one expected body serves both.
    std::string body = c.major == 4 ? out.substr(4) : out.substr(1);
    EXPECT_EQ(body, Bytes().u8(0).u16(0).str32(c.cut).s);

    s.conn->desktopName = plat::String(std::string(300, 'n').c_str());
    writerOf(s).writeServerInit();
    out = s.out();
    // ServerInit: width, height, pixel format, then the name.
    size_t at = (c.major == 4 ? 4 : 0) + 4 + 16;
    // In generation 3 the name length is worked out from the bytes that remain: 324 in all, less
    // 20 before the name and 4 for its length field, gives 300. Generation 4 has the length in one
    // byte at this position.
    size_t len = c.major == 4 ? uint8_t(out[at]) : size_t(out.size() - at - 4);
    EXPECT_EQ(len, c.nameLength);
  }
}

TEST(SMsgWriter, MaxRectV3TilesBoxes) {
  struct Case {
    const char* setting;
    std::vector<rfb::Rect> tiles;
  };
  // An 800x32 limit cuts the 1000 x 40 box into columns of 800 and 200 and rows of 32 and 8,
  // listed row by row. A setting that does not parse, or that has zero sizes, leaves the box
  // whole.
  const Case cases[] = {
      {"800x32",
       {rfb::Rect(0, 0, 800, 32), rfb::Rect(800, 0, 1000, 32), rfb::Rect(0, 32, 800, 40),
        rfb::Rect(800, 32, 1000, 40)}},
      {"nonsense", {rfb::Rect(0, 0, 1000, 40)}},
      {"0x0", {rfb::Rect(0, 0, 1000, 40)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ScopedParam p("MaxRectV3", c.setting);
    MemServer s;
    s.startNormal(3, 8);
    auto boxes = writerOf(s).getRects(rfb::Region(rfb::Rect(0, 0, 1000, 40)));
    std::vector<rfb::Rect> got;
    for (const rfb::RgnRect& b : boxes)
      got.push_back(rfb::Rect(b));
    EXPECT_EQ(got, c.tiles);
  }
}

TEST(SMsgWriter, ColourMapEntriesAreSixteenBit) {
  MemServer s;
  s.startNormal(3, 8);
  rfb::ManagedColourMap cm(2);
  cm.set(0, rfb::Rgb{255, 0, 1});
  cm.set(1, rfb::Rgb{0, 128, 255});
  // Eight-bit components are widened by multiplying by 257, which maps 0 to 0 and 255 to exactly
  // 65535; 1 becomes 257.
  writerOf(s).writeSetColourMapEntries(0, 2, cm);
  EXPECT_EQ(s.out(), Bytes()
                         .u8(1)
                         .u8(0)
                         .u16(0)
                         .u16(2)
                         .u16(0xFFFF)
                         .u16(0)
                         .u16(257)
                         .u16(0)
                         .u16(128 * 257)
                         .u16(0xFFFF)
                         .s);
}

TEST(SMsgWriter, ExtensionsCloseAndSyncAreDroppedInGeneration3) {
  MemServer s;
  s.startNormal(3, 8);
  rfb::SMsgWriter& w = writerOf(s);
  w.writeEnableExtension("X", true);
  w.writeSync(1, false);
  w.writeClose(rfb::ConnClose("bye", "T", 13));
  // The caller still gets a stream to write to and can finish the message as usual, so it needs no
  // version check of its own. A maximum payload of 0 is how it can learn that nothing would be
  // sent.
  w.startExtensionMsg("X")->writeU32(5);
  w.endMsg(true);
  w.writeDesktopName();
  EXPECT_EQ(s.out(), "");
  EXPECT_EQ(w.maxExtensionPayload("X"), 0);
}

TEST(SMsgWriter, Generation4ExtensionMessages) {
  MemServer s;
  s.startNormal(4, 1);
  rfb::SMsgWriter& w = writerOf(s);
  EXPECT_GT(w.maxExtensionPayload("X"), 1 << 20);
  w.writeDesktopName();
  // The name travels as an extension message: type 18, the extension's name, then the text.
  EXPECT_EQ(s.out(), Bytes::framed(Bytes().u16(18).str8("DesktopName").str8("test desktop").s));
}

TEST(SMsgWriter, StatisticsPerEncoding) {
  MemServer s;
  s.startNormal(3, 8);
  setEncodings(s, {0});
  s.conn->writeUpdate(rfb::Region(rfb::Rect(0, 0, 3, 2)));
  rfb::SMsgWriter& w = writerOf(s);
  EXPECT_EQ(w.getUpdatesSent(), 1u);
  EXPECT_EQ(w.rectsFor(0), 1u);
  EXPECT_EQ(w.pixelsFor(0), 6u);
  // The 12-byte header counts towards the encoding, plus 3 x 2 pixels of 4 bytes each. As the
  // rectangle is Raw, the raw equivalent below comes to the same 36 bytes.
  EXPECT_EQ(w.bytesFor(0), 12u + 24u);
  EXPECT_EQ(w.getRawBytesEquivalent(), 6u * 4u + 12u);
}

// A connection's stream that has already carried nearly 2 GiB and drops
// what follows.
class LongRunStream : public rdr::BufferedOutStream {
 public:
  // Sixteen bytes short of 2 GiB: the first 12-byte header still fits below the limit and the body
  // after it crosses it, so the count for that rectangle spans the boundary.
  static constexpr uint64_t kSentBefore = (1ull << 31) - 16;
  LongRunStream() : BufferedOutStream(-1, -1) { offset = kSentBefore; }

 protected:
  // Claims that everything was written, so the offset advances without any data being kept.
  int writeData(const void*, int len, bool) override { return len; }
};

// The byte counts per encoding of a connection that lives long enough to
// send more than 2 GiB.
TEST(SMsgWriter, StatisticsPast2GiB) {
  MemServer s;
  s.startNormal(3, 8);
  LongRunStream os;
  rfb::SMsgWriterV3 w(s.conn.get(), &os);
  const std::string body(100, 'x');
  for (int i = 0; i < 3; i++) {
    rdr::OutStream* rect = w.startRect(rfb::Rect(0, 0, 5, 5), 0, false);
    rect->writeBytes(body.data(), int(body.size()));
    w.endRect(false);
  }
  EXPECT_EQ(uint64_t(w.bytesWritten()), LongRunStream::kSentBefore + 3 * (12 + body.size()));
  // Three rectangles of 12 + 100 bytes make 336. The count must hold just these, and none of the
  // bytes the stream carried before.
  EXPECT_EQ(w.bytesFor(0), 3 * (12 + body.size()));
  EXPECT_EQ(w.rectsFor(0), 3u);
}

// Takes piece lists whole, as a socket whose writes are offloaded does.
class ListTakingStream : public rdr::MemOutStream {
 public:
  bool writeSharedList(const std::shared_ptr<const void>& owner,
                       const rdr::PieceList& list) override {
    // The position counts bytes over the whole list. Each call gives a pointer and how many bytes
    // are contiguous from there, so the loop goes piece by piece.
    for (size_t at = 0; at < list.size();) {
      size_t n = 0;
      const char* p = list.at(at, &n);
      writeBytes(p, int(n));
      at += n;
    }
    lists++;
    // Shares ownership of the recording whose memory the pieces point into, and lets the test
    // check who was passed as owner.
    kept = owner;
    return true;
  }
  int lists = 0;
  std::shared_ptr<const void> kept;
};

// A recording replayed as one list gives the bytes and statistics of its
// rectangles written one by one: headers relative to the view where they
// were recorded so, empty bodies, appended parts, twice in a row.
TEST(SMsgWriter, ARecordingAsOneListIsItsRectanglesOneByOne) {
  MemServer s;
  s.startNormal(3, 8);
  s.conn->viewRect = rfb::Rect(100, 50, 900, 650);
  auto rec = std::make_shared<rfb::RectRecorder>(4096, 12, 3);
  const std::string body(800, 'a'), later(300, 'b');
  // Recorded as relative to the view at (100, 50), so the header says x 10, y 10, width 20, height
  // 10, which is checked below against the first 12 bytes.
  rec->startRect(rfb::Rect(110, 60, 130, 70), 0, true)->writeBytes(body.data(), 800);
  rec->endRect(true);
  rec->startRect(rfb::Rect(1, 2, 3, 4), -239, false);
  rec->endRect(false);
  // A part is filled separately and then moved to the end of the recording, so its rectangle is
  // replayed last.
  std::unique_ptr<rfb::RectRecorder> part = rec->makePart();
  part->startRect(rfb::Rect(200, 60, 210, 90), 5, true)->writeBytes(later.data(), 300);
  part->endRect(false);
  rec->append(std::move(part));
  rdr::MemOutStream plain;
  ListTakingStream listed;
  rfb::SMsgWriterV3 one(s.conn.get(), &plain), whole(s.conn.get(), &listed);
  // Replaying twice shows that a recording is not used up and that the statistics add up over both
  // runs.
  for (int i = 0; i < 2; i++) {
    one.replay(rec);
    whole.replay(rec);
  }
  EXPECT_EQ(listed.lists, 2);
  EXPECT_EQ(listed.kept, rec);
  ASSERT_EQ(listed.length(), plain.length());
  EXPECT_EQ(std::string(static_cast<const char*>(listed.data()), listed.length()),
            std::string(static_cast<const char*>(plain.data()), plain.length()));
  EXPECT_EQ(std::string(static_cast<const char*>(plain.data()), 12),
            Bytes().u16(10).u16(10).u16(20).u16(10).s32(0).s);
  for (int enc : {0, 5, -239}) {
    SCOPED_TRACE(enc);
    EXPECT_EQ(whole.bytesFor(enc), one.bytesFor(enc));
    EXPECT_EQ(whole.rectsFor(enc), one.rectsFor(enc));
    EXPECT_EQ(whole.pixelsFor(enc), one.pixelsFor(enc));
  }
  EXPECT_EQ(whole.getRawBytesEquivalent(), one.getRawBytesEquivalent());
  EXPECT_EQ(one.rectsFor(0), 2u);
}

}  // namespace
}  // namespace rfbtest
