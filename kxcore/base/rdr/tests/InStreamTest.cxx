#include "rdr/InStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FeedInStream.h"
#include "rdr/MemInStream.h"

using rdr_test::bytes;
using rdr_test::FeedInStream;

namespace {

// Expects f to throw E with the given message.
template <typename E, typename F>
void expectThrow(F f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (E& e) {
    EXPECT_STREQ(e.message(), message);
  }
}

struct TypedReadCase {
  const char* name;
  std::string wire;
  int size;
  uint64_t value;
};
const TypedReadCase kTypedReads[] = {
    {"u8", bytes({0xA5}), 1, 0xA5},
    {"u16", bytes({0xBE, 0xEF}), 2, 0xBEEF},
    {"u32", bytes({0xDE, 0xAD, 0xBE, 0xEF}), 4, 0xDEADBEEF},
    {"u64", bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), 8, 0x0123456789ABCDEFull},
    {"u32 top bit", bytes({0x80, 0x00, 0x00, 0x01}), 4, 0x80000001},
};

uint64_t readTyped(rdr::InStream& in, int size) {
  switch (size) {
    case 1:
      return in.readU8();
    case 2:
      return in.readU16();
    case 4:
      return in.readU32();
    default:
      return in.readU64();
  }
}

// Typed reads are big-endian, whether the bytes sit in one window or arrive
// one refill at a time.
TEST(InStream, TypedReadsAreBigEndianAcrossRefills) {
  const int kWindows[] = {INT_MAX, 1, 3};
  for (const auto& c : kTypedReads) {
    for (int window : kWindows) {
      SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
      FeedInStream in(window, window);
      in.feed(c.wire);
      EXPECT_EQ(readTyped(in, c.size), c.value);
      EXPECT_EQ(in.pos(), c.size);
    }
  }
}

// Four bytes in two refills: the first attempt blocks and leaves the stream
// at its checkpoint; the second reads all four bytes.
TEST(InStream, ReadThatRunsOutRewindsToCheckpointAndBlocks) {
  FeedInStream in;
  in.feed(bytes({0x11}));
  in.readU8();
  in.setCheckpoint();
  in.feed(bytes({0x12, 0x34}));
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 1);
  EXPECT_FALSE(in.check(false, 4) && in.nUnread() >= 4);
  EXPECT_EQ(in.pos(), 1);
  in.feed(bytes({0x56, 0x78}));
  EXPECT_EQ(in.readU32(), 0x12345678u);
  EXPECT_EQ(in.pos(), 5);
}

TEST(InStream, BlockExceptionText) {
  FeedInStream in;
  expectThrow<rdr::BlockException>([&] { in.readU8(); }, "Reading from InStream would block");
  EXPECT_STREQ(rdr::BlockException().type(), "");
}

// Without rewinding, a failed refill leaves the position alone and moves
// the checkpoint to it.
TEST(InStream, NonRewindableCheckKeepsPositionAndCommits) {
  FeedInStream in(INT_MAX, INT_MAX, false);
  in.feed("abc");
  in.readU8();
  in.readU8();
  in.readU8();
  EXPECT_EQ(in.checkpoint(), 0);
  EXPECT_FALSE(in.check(false, 1));
  EXPECT_EQ(in.pos(), 3);
  EXPECT_EQ(in.checkpoint(), 3);
  EXPECT_THROW(in.check(true, 1), rdr::BlockException);
  EXPECT_EQ(in.pos(), 3);
  expectThrow<plat::Exception>([&] { in.rewind(); }, "Attempt to rewind a non-rewindable stream");
}

// A refill that reports success without making a byte readable means the
// buffer cannot take more.
class FullInStream : public rdr::InStream {
 public:
  uint64_t pos() override { return 0; }
  bool overrun(int) override { return true; }
};

TEST(InStream, RefillWithoutDataIsBufferOverrun) {
  FullInStream in;
  expectThrow<plat::Exception>([&] { in.readU8(); }, "InStream overrun: buffer size exceeded");
}

// End of data and other failures pass through check without a rewind.
TEST(InStream, EndOfStreamPassesThroughCheck) {
  FeedInStream in;
  in.feed("ab");
  in.feedEnd();
  in.readU8();
  expectThrow<rdr::EndOfStream>([&] { in.readU16(); }, "End of test stream");
  EXPECT_EQ(in.pos(), 1);
}

struct RepositionCase {
  const char* name;
  int checkpoint;  // bytes read before the checkpoint
  int readAfter;   // bytes read after it
  int target;
  int expectPos;  // -1: throws
};
const RepositionCase kRepositions[] = {
    {"back to checkpoint", 2, 3, 2, 2},
    {"between checkpoint and position", 2, 5, 4, 4},
    {"forward past position", 2, 1, 6, 6},
    {"before checkpoint", 3, 2, 2, -1},
};

TEST(InStream, RepositionRewindsAndSkips) {
  for (const auto& c : kRepositions) {
    SCOPED_TRACE(c.name);
    const char data[] = "0123456789";
    rdr::MemInStream in(data, 10);
    in.skip(c.checkpoint);
    in.setCheckpoint();
    in.skip(c.readAfter);
    if (c.expectPos < 0) {
      expectThrow<plat::Exception>([&] { in.reposition(c.target); },
                                   "Can't reposition before checkpoint");
      EXPECT_EQ(in.pos(), c.checkpoint + c.readAfter);
    } else {
      in.reposition(c.target);
      EXPECT_EQ(in.pos(), c.expectPos);
      EXPECT_EQ(in.readU8(), '0' + c.expectPos);
    }
  }
}

// readBytes hands out the buffer when the bytes are all there, and copies
// into dst when they straddle refills.
TEST(InStream, ReadBytesInPlaceOrCopied) {
  const std::string data = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    int window;
    bool inPlace;
  };
  const Case kCases[] = {{INT_MAX, true}, {5, false}, {1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.window);
    FeedInStream in(INT_MAX, c.window);
    in.feed(data);
    char dst[26];
    const void* p = in.readBytes(dst, 26);
    EXPECT_EQ(p == dst, !c.inPlace);
    EXPECT_EQ(std::string(static_cast<const char*>(p), 26), data);
    EXPECT_EQ(in.pos(), 26);
  }
}

TEST(InStream, SkipCrossesRefills) {
  FeedInStream in(2, 2);
  in.feed("abcdefg");
  in.skip(5);
  EXPECT_EQ(in.readU8(), 'f');
}

TEST(InStream, GetItemsLowersCountToWholeItemsInWindow) {
  struct Case {
    int window;
    int itemSize;
    int asked;
    int got;  // 0: null
  };
  const Case kCases[] = {
      {10, 4, 5, 2},   // window of 10 bytes holds two 4-byte items
      {10, 4, 1, 1},   //
      {3, 4, 5, 0},    // item larger than the window
      {100, 3, 2, 2},  //
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.window) + "/" + std::to_string(c.itemSize));
    FeedInStream in(INT_MAX, c.window);
    in.feed(std::string(20, 'x'));
    int n = c.asked;
    const void* p = in.getItems(c.itemSize, &n, true);
    if (c.got == 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(n, c.got);
      EXPECT_EQ(in.pos(), c.got * c.itemSize);
    }
  }
}

TEST(InStream, GetItemsWithoutWaitReturnsNullWhenNoData) {
  FeedInStream in;
  in.feed("ab");
  int n = 4;
  EXPECT_EQ(in.getItems(4, &n, false), nullptr);
  EXPECT_EQ(in.pos(), 0);
}

TEST(InStream, GetItemsOrCopyCopiesStraddlingItem) {
  FeedInStream in(INT_MAX, 3);
  in.feed("abcdefgh");
  char dst[4];
  int n = 2;
  const void* p = in.getItemsOrCopy(dst, 4, &n);
  EXPECT_EQ(p, dst);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::string(dst, 4), "abcd");
  EXPECT_EQ(in.pos(), 4);
}

TEST(InStream, ReadFixedReturnsIndexOfFirstNul) {
  struct Case {
    std::string wire;
    int nul;
  };
  const Case kCases[] = {
      {std::string("ab\0d\0", 5), 2}, {"abcde", -1}, {std::string("\0bcde", 5), 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nul);
    rdr::MemInStream in(c.wire.data(), 5);
    char buf[5];
    EXPECT_EQ(in.readFixed(buf, 5), c.nul);
    EXPECT_EQ(std::string(buf, 5), c.wire);
  }
}

struct LineCase {
  const char* name;
  std::string wire;
  std::vector<std::string> lines;  // then the end of the stream
  bool nul = false;                // of the last line
};

TEST(InStream, ReadLineSplitsAtLineFeedsUntilEndOfStream) {
  const LineCase kCases[] = {
      {"crlf then end", "abc\r\ndef", {"abc", "def"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"inner cr dropped", "a\rb\n", {"ab"}},
      {"nul stored", std::string("a\0b\n", 4), {"a"}, true},
      {"empty stream", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    plat::DString line;
    bool sawNul = false;
    for (const auto& expected : c.lines) {
      EXPECT_TRUE(in.readLine(line, 0, &sawNul));
      EXPECT_EQ(std::string(line.str()), expected);
    }
    EXPECT_EQ(sawNul, c.nul);
    expectThrow<rdr::EndOfStream>([&] { in.readLine(line, 0); }, "End of in-memory input stream");
  }
}

TEST(InStream, ReadLineEndsAtEndOfMessage) {
  // A framed message whose bytes run out.
  class MsgInStream : public FeedInStream {
   public:
    bool overrun(int itemSize) override {
      if (pending() == 0) throw rdr::EndOfMsg();
      return FeedInStream::overrun(itemSize);
    }
  };
  MsgInStream in;
  in.feed("last");
  plat::DString line;
  EXPECT_TRUE(in.readLine(line, 0));
  EXPECT_STREQ(line.str(), "last");
  expectThrow<rdr::EndOfMsg>([&] { in.readLine(line, 0); }, "End of message");
}

TEST(InStream, ReadLineLimit) {
  struct Case {
    int length;
    int maxLen;
    bool tooLong;
  };
  const Case kCases[] = {{262144, 0, false}, {262145, 0, true}, {10, 10, false}, {11, 10, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " max " + std::to_string(c.maxLen));
    std::string wire(c.length, 'x');
    wire += '\n';
    rdr::MemInStream in(wire.data(), int(wire.size()));
    plat::DString line("previous");
    if (c.tooLong) {
      expectThrow<rdr::StringTooLongException>([&] { in.readLine(line, c.maxLen); },
                                               "String exceeds maximum length");
      EXPECT_EQ(line.length(), 0);
    } else {
      EXPECT_TRUE(in.readLine(line, c.maxLen));
      EXPECT_EQ(line.length(), c.length);
    }
  }
}

// Texts read with the repair flag come out as well-formed UTF-8; without it
// the bytes are kept. Every reader of texts behaves alike.
struct TextCase {
  const char* name;
  std::string wire;
  std::string repaired;
};
const TextCase kTexts[] = {
    {"ascii", "hello", "hello"},
    {"valid utf8", "w\xC3\xB6rld", "w\xC3\xB6rld"},
    {"cut sequence",
     "a\xE2\x82"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"lone continuation", "\x80z", "\xEF\xBF\xBDz"},
    {"empty", "", ""},
};

TEST(InStream, TextReadersRepairUtf8OnRequest) {
  enum Form { kString, kString8, kShort, kString32, kInto, kStd, kStd8, kStd32, kLine };
  const Form kForms[] = {kString, kString8, kShort, kString32, kInto, kStd, kStd8, kStd32, kLine};
  for (const auto& c : kTexts) {
    for (Form form : kForms) {
      for (bool fix : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form) + (fix ? " fix" : ""));
        std::string wire;
        int n = int(c.wire.size());
        if (form == kString8 || form == kShort || form == kStd8) wire += char(n);
        if (form == kString32 || form == kStd32) wire += bytes({0, 0, 0, n});
        wire += c.wire;
        if (form == kLine) wire += '\n';
        wire += "!";  // the byte after the text stays unread
        rdr::MemInStream in(wire.data(), int(wire.size()));
        const std::string expected = fix ? c.repaired : c.wire;
        std::string got;
        plat::DString d;
        switch (form) {
          case kString:
            got = in.readString(n, fix).str();
            break;
          case kString8:
            got = in.readString8(fix).str();
            break;
          case kShort:
            got = in.readShortString(fix).str();
            break;
          case kString32:
            got = in.readString32(100, fix).str();
            break;
          case kInto:
            EXPECT_EQ(in.readStringInto(n, d, fix), fix && c.wire != c.repaired);
            got = d.str();
            break;
          case kStd:
            got = in.readStdString(n, fix);
            break;
          case kStd8:
            got = in.readStdString8(fix);
            break;
          case kStd32:
            got = in.readStdString32(100, fix);
            break;
          case kLine:
            if (n == 0) {
              EXPECT_TRUE(in.readLine(d, 0, nullptr, fix));
            } else {
              EXPECT_EQ(in.readLine(d, 0, nullptr, fix), !(fix && c.wire != c.repaired));
            }
            got = d.str();
            break;
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(in.readU8(), '!');
      }
    }
  }
}

TEST(InStream, String8OfMaximumLength) {
  std::string wire(1, char(255));
  wire += std::string(255, 'q');
  rdr::MemInStream in(wire.data(), int(wire.size()));
  plat::String s = in.readString8();
  EXPECT_EQ(s.length(), 255);
  EXPECT_TRUE(in.atEnd());
}

struct String32LimitCase {
  const char* name;
  uint32_t length;
  unsigned maxLen;
  bool tooLong;
};
const String32LimitCase kString32Limits[] = {
    {"at maximum", 5, 5, false},
    {"one above", 6, 5, true},
    {"maximum 0", 1, 0, true},
    {"huge length", 0xFFFFFFFF, 0xFFFFFFFF, true},  // cannot be held with its NUL
    {"top bit", 0x80000000, 0xFFFFFFFF, true},
};

// The length is refused before the text is read: the text's bytes need not
// have arrived, and nothing is allocated for them.
TEST(InStream, String32LengthCheckedBeforeText) {
  for (const auto& c : kString32Limits) {
    SCOPED_TRACE(c.name);
    for (bool std : {false, true}) {
      FeedInStream in;
      uint32_t n = c.length;
      in.feed(bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}));
      if (c.tooLong) {
        try {
          if (std)
            in.readStdString32(c.maxLen);
          else
            in.readString32(c.maxLen);
          ADD_FAILURE() << "no exception";
        } catch (rdr::StringTooLongException& e) {
          EXPECT_STREQ(e.message(), "String exceeds maximum length");
          EXPECT_STREQ(e.type(), "StringTooLongException");
        }
      } else {
        EXPECT_THROW(std ? (void)in.readStdString32(c.maxLen) : (void)in.readString32(c.maxLen),
                     rdr::BlockException);
        EXPECT_EQ(in.pos(), 0);
      }
    }
  }
}

TEST(InStream, NegativeTextLengthIsRefused) {
  rdr::MemInStream in("abc", 3);
  plat::DString d;
  EXPECT_THROW(in.readString(-1), rdr::StringTooLongException);
  EXPECT_THROW(in.readStdString(-1), rdr::StringTooLongException);
  EXPECT_THROW(in.readStringInto(-1, d), rdr::StringTooLongException);
}

struct CutTextCase {
  const char* name;
  int before;   // length of a text read whole first, sizing the buffer
  int len;      // length of the text that runs out
  int arrived;  // of its bytes, those there when the read runs out
  bool atEnd;   // the stream ends there (else more arrives later)
};
const CutTextCase kCutTexts[] = {
    {"into a fresh buffer", 0, 20, 7, false},
    {"one byte short in a used buffer", 100, 127, 126, true},
    {"half of a used buffer", 100, 127, 60, false},
    {"nothing of it in a used buffer", 100, 127, 0, false},
    {"over an older longer text", 120, 90, 80, true},
    {"longest name", 200, 255, 254, false},
};

// A text that runs out part-way leaves the destination a well-formed text,
// which the next read (after more data, or of something else) may measure.
TEST(InStream, TextIntoBufferCutShortStaysTerminated) {
  for (const auto& c : kCutTexts) {
    SCOPED_TRACE(c.name);
    // A small window, as a buffer below holding less than the text, so the
    // text is copied piece by piece.
    FeedInStream in(7, 7);
    plat::DString d;
    in.feed(std::string(c.before, 'a'));
    in.readStringInto(c.before, d);
    in.setCheckpoint();
    const std::string text(c.len, 'b');
    in.feed(text.substr(0, c.arrived));
    if (c.atEnd) {
      in.feedEnd();
      EXPECT_THROW(in.readStringInto(c.len, d), rdr::EndOfStream);
      EXPECT_LE(int(strlen(d.str())), d.capacity());
      EXPECT_LE(d.length(), c.len);
      in.rewind();
      in.readStringInto(c.arrived, d);
      EXPECT_EQ(d.str(), text.substr(0, c.arrived));
    } else {
      EXPECT_THROW(in.readStringInto(c.len, d), rdr::BlockException);
      EXPECT_LE(d.length(), c.len);
      in.feed(text.substr(c.arrived));
      in.readStringInto(c.len, d);
      EXPECT_EQ(d.str(), text);
    }
  }
}

struct RandomCase {
  const char* name;
  std::vector<uint32_t> draws;
  unsigned n;
  unsigned result;
  int consumed;  // values read
};
const RandomCase kRandom[] = {
    {"n 1", {0xFFFFFFFF}, 1, 0, 1},
    {"n 0 is raw", {0xDEADBEEF}, 0, 0xDEADBEEF, 1},
    {"n 3 rejects 0", {0, 5}, 3, 2, 2},
    {"n 3 accepts 1", {1}, 3, 1, 1},
    {"n 10", {12345}, 10, 5, 1},
    // threshold of 2^31 + 1 is 2^31 - 1: nine rejections return the ninth mod n
    {"ninth draw kept", {1, 2, 3, 4, 5, 6, 7, 8, 0x7FFFFFF0, 9}, 0x80000001u, 0x7FFFFFF0, 9},
};

TEST(InStream, ReadRandomBelowRejectsBiasedDraws) {
  for (const auto& c : kRandom) {
    SCOPED_TRACE(c.name);
    std::string wire;
    for (uint32_t v : c.draws)
      wire += bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
    rdr::MemInStream in(wire.data(), int(wire.size()));
    EXPECT_EQ(rdr::readRandomBelow(in, c.n), c.result);
    EXPECT_EQ(in.pos(), 4 * c.consumed);
  }
}

// Bounds of the window are our own invariants: a violation stops the process.
TEST(InStreamDeathTest, WindowBoundsAreViolatedInvariants) {
  struct Case {
    const char* name;
    void (*misuse)(rdr::MemInStream&);
    const char* text;
  };
  const Case kCases[] = {
      {"advance", [](rdr::MemInStream& in) { in.advance(4); }, "nUnread\\(\\) >= n"},
      {"setptr", [](rdr::MemInStream& in) { in.setptr(in.getEnd() + 1); }, "p >= ptr && p <= end"},
      {"getItems",
       [](rdr::MemInStream& in) {
         int n = 0;
         in.getItems(1, &n, true);
       },
       "\\*nItems > 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in("abc", 3);
    EXPECT_DEATH(c.misuse(in), c.text);
  }
}

}  // namespace
