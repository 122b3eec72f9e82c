// Every reader is a resumable step machine: a message fed in two pieces at
// every split point, or one byte at a time, has exactly the effect of the
// whole message, and the next message is read normally after it.

#include <gtest/gtest.h>

#include "RfbTestUtil.h"
#include "rdr/InStream.h"
#include "rfb/Extension.h"

namespace rfbtest {
namespace {

struct MessageCase {
  const char* name;
  std::string body;   // the message as a classic viewer sends it (type byte first)
  std::string body4;  // the same in generation 4 (u16 type first), unframed; empty: none
};

std::vector<MessageCase> cases() {
  WirePixelFormat pf;
  pf.bpp = 16;
  pf.depth = 16;
  pf.redMax = 31;
  pf.greenMax = 63;
  pf.blueMax = 31;
  pf.redShift = 11;
  pf.greenShift = 5;
  pf.blueShift = 0;
  const std::string pfBytes = pf.encode();
  std::vector<MessageCase> list = {
      {"SetPixelFormat", Bytes().u8(0).u8(0).u16(0).raw(pfBytes).s,
       Bytes().u16(0).u8(0).u16(0).raw(pfBytes).s},
      {"SetEncodings", Bytes().u8(2).u8(0).u16(5).s32(5).s32(0).s32(1).s32(-239).s32(-223).s,
       Bytes().u16(2).u8(0).u16(5).s32(5).s32(0).s32(1).s32(-239).s32(-223).s},
      {"SetEncodingsCursorFlag", "", Bytes().u16(2).u8(0).u16(1).s32(0).u8(1).s},
      {"FramebufferUpdateRequest", Bytes().u8(3).u8(1).u16(1).u16(2).u16(30).u16(40).s,
       Bytes().u16(3).u16(1).u16(2).u16(30).u16(40).u8(1).u8(1).s},
      {"KeyEvent", Bytes().u8(4).u8(1).u16(0).u32(0x61).s, Bytes().u16(4).u8(1).u16(0).u32(0x61).s},
      {"PointerEvent", Bytes().u8(5).u8(3).u16(7).u16(9).s, Bytes().u16(5).u8(3).u16(7).u16(9).s},
      {"ClientCutText", Bytes().u8(6).u8(0).u16(0).str32("clip board").s,
       Bytes().u16(6).u8(0).u16(0).str32("clip board").s},
      {"EnableExtension", "", Bytes().u16(17).str8("Viewer").u8(1).s},
      {"ExtensionMessage", "", Bytes().u16(18).str8("Count").u16(7).u32(99).s},
      {"UnknownExtensionMessage", "", Bytes().u16(18).str8("Nobody").u32(1).u32(2).u32(3).s},
      {"Sync", "", Bytes().u16(20).u32(0xabcdef).u8(0).s},
      {"Close", "", Bytes().u16(19).str8("done").u8(1).s},
  };
  return list;
}

// The next message after each case: a key event.
std::string trailer(bool v4) {
  return v4 ? Bytes::framed(Bytes().u16(4).u8(0).u16(0).u32(0x7a).s)
            : Bytes().u8(4).u8(0).u16(0).u32(0x7a).s;
}

struct Outcome {
  std::string summary;
  std::string output;
  std::vector<uint32_t> extension;
};

// Runs one session fed with the pieces of message + trailer.
Outcome run(int major, int minor, const std::string& bytes, const std::vector<size_t>& cuts) {
  MemServer s;
  s.startNormal(major, minor);
  CountingExtension ext;
  s.conn->enableExtension(&ext, true);
  s.out();
  size_t pos = 0;
  for (size_t cut : cuts) {
    s.feed(bytes.substr(pos, cut - pos));
    pos = cut;
  }
  s.feed(bytes.substr(pos));
  Outcome o{s.conn->summary(), s.out(), ext.values};
  s.conn->disableExtensions();
  return o;
}

void checkAllSplits(int major, int minor, const std::string& bytes) {
  const Outcome whole = run(major, minor, bytes, {});
  EXPECT_EQ(whole.summary.find("error"), std::string::npos) << whole.summary;
  for (size_t k = 1; k < bytes.size(); k++) {
    SCOPED_TRACE("split at " + std::to_string(k));
    Outcome o = run(major, minor, bytes, {k});
    EXPECT_EQ(o.summary, whole.summary);
    EXPECT_EQ(o.output, whole.output);
    EXPECT_EQ(o.extension, whole.extension);
  }
  std::vector<size_t> everyByte;
  for (size_t k = 1; k < bytes.size(); k++)
    everyByte.push_back(k);
  Outcome o = run(major, minor, bytes, everyByte);
  EXPECT_EQ(o.summary, whole.summary) << "one byte at a time";
  EXPECT_EQ(o.output, whole.output);
}

TEST(ReaderSplit, ClassicMessagesAtEverySplitPoint) {
  for (const MessageCase& c : cases()) {
    if (c.body.empty()) continue;
    for (int minor : {3, 8}) {
      SCOPED_TRACE(std::string(c.name) + " 3." + std::to_string(minor));
      checkAllSplits(3, minor, c.body + trailer(false));
    }
  }
}

TEST(ReaderSplit, Generation4MessagesAtEverySplitPoint) {
  for (const MessageCase& c : cases()) {
    if (c.body4.empty()) continue;
    SCOPED_TRACE(c.name);
    std::string bytes = Bytes::framed(c.body4);
    // Close ends the connection; nothing follows it.
    if (std::string(c.name) != "Close") bytes += trailer(true);
    checkAllSplits(4, 1, bytes);
  }
}

TEST(ReaderSplit, Generation4MessagesInOneByteFrames) {
  for (const MessageCase& c : cases()) {
    if (c.body4.empty() || std::string(c.name) == "Close") continue;
    SCOPED_TRACE(c.name);
    Outcome whole = run(4, 1, Bytes::framed(c.body4) + trailer(true), {});
    Outcome tiny = run(4, 1, Bytes::framed(c.body4, 1) + trailer(true), {});
    EXPECT_EQ(tiny.summary, whole.summary);
    EXPECT_EQ(tiny.output, whole.output);
    EXPECT_EQ(tiny.extension, whole.extension);
  }
}

// The handshake itself, one byte at a time and at every split point.
TEST(ReaderSplit, HandshakeAtEverySplitPoint) {
  struct Case {
    int major, minor;
    std::string bytes;
  };
  // Type 40 reads a byte of its own from the viewer.
  const Case handshakes[] = {
      {3, 3, versionText(3, 3) + "\1"},
      {3, 7, versionText(3, 7) + "\1\1"},
      {3, 8, versionText(3, 8) + "\1\1"},
      {3, 8, versionText(3, 8) + "\x28\1\1"},
      {4, 1, versionText(4, 1) + "\1" + Bytes::framed(Bytes().u16(16).u8(1).s)},
      {4, 0, versionText(4, 0) + "\x28\1" + Bytes::framed(Bytes().u16(16).u8(1).s, 1)},
  };
  for (const Case& h : handshakes) {
    SCOPED_TRACE(h.bytes.substr(0, 11));
    auto runHandshake = [&](const std::vector<size_t>& cuts) {
      MemServer s({1, 40});
      s.secTypes.setBehaviour(40, SecBehaviour::kAskOneByte);
      s.start();
      size_t pos = 0;
      for (size_t cut : cuts) {
        s.feed(h.bytes.substr(pos, cut - pos));
        pos = cut;
      }
      s.feed(h.bytes.substr(pos));
      return std::make_pair(s.conn->summary(), s.out());
    };
    auto whole = runHandshake({});
    EXPECT_EQ(whole.first.substr(0, 7), "state 6");
    for (size_t k = 1; k < h.bytes.size(); k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(runHandshake({k}), whole);
    }
    std::vector<size_t> every;
    for (size_t k = 1; k < h.bytes.size(); k++)
      every.push_back(k);
    EXPECT_EQ(runHandshake(every), whole);
  }
}

}  // namespace
}  // namespace rfbtest
