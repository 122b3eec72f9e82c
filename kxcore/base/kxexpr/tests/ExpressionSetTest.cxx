/*
 * Tests the encoding of answer sets in both directions, the refusal of malformed input and the
 * resuming of a read that ran short of data. Small helpers build the expected bytes by hand,
 * independently of the writer, and describe() turns a set into text so that two sets can be
 * compared by value. One table of cases drives both writer and reader; the resume tests use the
 * writer's output as input and feed it to the reader in pieces.
 */
#include "kxexpr/ExpressionSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "rdr/CircularInStream.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using kxexpr::ExpressionBool;
using kxexpr::ExpressionNum;
using kxexpr::ExpressionRegex;
using kxexpr::ExpressionSet;
using kxexpr::ExpressionStr;
using kxexpr::ExpressionType;
using Value = plat::SharedPtr<ExpressionType>;

// Makes a fresh instance on purpose, not the shared one, so that a Bool set by a caller is covered
// as well as one that was read.
Value boolV(bool v) {
  return Value(new ExpressionBool(v));
}
Value numV(int32_t v) {
  return Value(new ExpressionNum(v));
}
Value strV(const std::string& v) {
  return Value(new ExpressionStr(v.c_str()));
}

// High byte first: 4097 gives the bytes 0x10 0x01.
std::string u16(int v) {
  return {char(v >> 8), char(v & 0xff)};
}
// Goes through uint32_t so that the shifts work on the two's complement bits: -2 becomes ff ff ff
// fe.
std::string s32(int32_t v) {
  uint32_t u = uint32_t(v);
  return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
// The length must fit one byte, so id may have at most 255 bytes. Its content is not checked,
// which lets the refusal cases build bad identifiers.
std::string id8(const std::string& id) {
  return char(id.size()) + id;
}
// Zero bytes need a string with an explicit length; a literal appended with + would end at its
// first NUL.
std::string zeros(int n) {
  return std::string(size_t(n), '\0');
}
// The caller gives the padding as a number, so the tests do not lean on the rounding they check.
// For "x" it is 31: one byte of text and 31 zeros make 32.
std::string textAnswer(const std::string& id, const std::string& text, int pad) {
  return id8(id) + '\3' + u16(int(text.size())) + text + zeros(pad);
}

struct Answer {
  std::string id;
  Value value;
};

// Goes through set(), so a repeated identifier would replace the earlier answer, and the order of
// the vector does not matter.
void fill(ExpressionSet& set, const std::vector<Answer>& answers) {
  for (const Answer& a : answers)
    set.set(a.id.c_str(), a.value);
}

// Built from pointer and length, because the encoding contains NUL bytes.
std::string encode(const ExpressionSet& set) {
  rdr::MemOutStream out(-1);
  set.write(out);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

// One line per answer: id, type code and value, so failures show the set.
std::string describe(const ExpressionSet::Map& map) {
  // Every value in the map must be non-null here. A text that is absent shows as (none), apart
  // from an empty one, which shows as ''.
  std::string s;
  for (const auto& [id, value] : map) {
    s += id.str();
    s += " " + std::to_string(value->type()) + " ";
    if (value->type() == ExpressionType::kStr) {
      const char* text = static_cast<const ExpressionStr&>(*value).value();
      s += text ? "'" + std::string(text) + "'" : "(none)";
    } else {
      s += std::to_string(value->toNumber());
    }
    s += "\n";
  }
  return s;
}
// Passing the expected answers through a set puts them in the same identifier order as the set
// under test, so the two descriptions can be compared directly.
std::string describe(const std::vector<Answer>& answers) {
  ExpressionSet set;
  fill(set, answers);
  return describe(set.answers());
}

// Repeats a to z, so 32 characters end in f. A lost or shifted byte changes the text, and since it
// is all letters it also serves as a valid identifier.
std::string longText(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += char('a' + i % 26);
  return s;
}

// Answers and the exact bytes that stand for them, usable in either direction.
struct CodecCase {
  const char* name;
  std::vector<Answer> answers;
  std::string wire;
};

// The text lengths sit on the edges of the padding: 0 and 1 fill one unit of 32, 32 needs no
// padding, and 33 starts a second unit. The UTF-8 name counts in bytes, not characters: 7 bytes
// and 25 of padding. In the ordering case B comes before a because capitals have lower byte
// values, and a comes before a_1 because it is a prefix of it.
std::vector<CodecCase> codecCases() {
  return {
      {"no answers", {}, u16(0)},
      {"bool true", {{"ok", boolV(true)}}, u16(1) + id8("ok") + "\1\1"},
      {"bool false", {{"ok", boolV(false)}}, u16(1) + id8("ok") + "\1" + zeros(1)},
      {"num", {{"n", numV(-2)}}, u16(1) + id8("n") + "\2" + s32(-2)},
      {"num extremes",
       {{"hi", numV(INT32_MAX)}, {"lo", numV(INT32_MIN)}},
       u16(2) + id8("hi") + "\2" + s32(INT32_MAX) + id8("lo") + "\2" + s32(INT32_MIN)},
      {"empty text pads to 32", {{"pw", strV("")}}, u16(1) + textAnswer("pw", "", 32)},
      {"one byte pads to 32", {{"pw", strV("x")}}, u16(1) + textAnswer("pw", "x", 31)},
      {"32 bytes take 32",
       {{"pw", strV(longText(32))}},
       u16(1) + textAnswer("pw", longText(32), 0)},
      {"33 bytes take 64",
       {{"pw", strV(longText(33))}},
       u16(1) + textAnswer("pw", longText(33), 31)},
      {"4096 bytes", {{"pw", strV(longText(4096))}}, u16(1) + textAnswer("pw", longText(4096), 0)},
      {"utf-8 text",
       {{"name", strV("J\xc3\xbcrgen")}},
       u16(1) + textAnswer("name", "J\xc3\xbcrgen", 25)},
      {"identifiers in byte order",
       {{"b", numV(1)}, {"B", numV(2)}, {"a_1", boolV(true)}, {"a", strV("t")}},
       u16(4) + id8("B") + "\2" + s32(2) + id8("a") + '\3' + u16(1) + "t" + zeros(31) + id8("a_1") +
           "\1\1" + id8("b") + "\2" + s32(1)},
      {"longest identifier", {{longText(255), boolV(true)}}, u16(1) + id8(longText(255)) + "\1\1"},
  };
}

TEST(ExpressionSetCodec, WritesTheEncoding) {
  for (const CodecCase& c : codecCases()) {
    SCOPED_TRACE(c.name);
    ExpressionSet set;
    fill(set, c.answers);
    EXPECT_EQ(encode(set), c.wire);
  }
}

// Besides the values, this checks that the reader consumes the padding of the last answer and
// returns to its idle state.
TEST(ExpressionSetCodec, ReadsTheEncoding) {
  for (const CodecCase& c : codecCases()) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    ExpressionSet set;
    set.read(in, 100);
    EXPECT_EQ(describe(set.answers()), describe(c.answers));
    EXPECT_EQ(in.nUnread(), 0);
    EXPECT_EQ(set.answersLeft(), -1);
  }
}

// Input the writer never makes, and what the reader makes of it.
TEST(ExpressionSetCodec, ReadsWhatOnlyPeersSend) {
  // rewritten is what the writer makes of the set just read, which differs from wire wherever the
  // reader normalised something. In the repair case the 3 bytes received carry 29 of padding; the
  // bad byte becomes the three bytes of U+FFFD, so the 5 bytes written carry 27.
  struct Case {
    const char* name;
    std::string wire;
    std::vector<Answer> answers;
    std::string rewritten;
  } cases[] = {
      {"bool byte 7 is true",
       u16(1) + id8("ok") + "\1\7",
       {{"ok", boolV(true)}},
       u16(1) + id8("ok") + "\1\1"},
      {"bool byte 255 is true",
       u16(1) + id8("ok") + "\1\xff",
       {{"ok", boolV(true)}},
       u16(1) + id8("ok") + "\1\1"},
      {"ill-formed text is repaired",
       u16(1) + textAnswer("pw",
                           "a\xff"
                           "b",
                           29),
       {{"pw", strV("a\xef\xbf\xbd"
                    "b")}},
       u16(1) + textAnswer("pw",
                           "a\xef\xbf\xbd"
                           "b",
                           27)},
      {"padding bytes are not checked",
       u16(1) + id8("pw") + '\3' + u16(1) + "x" + std::string(31, '\x55'),
       {{"pw", strV("x")}},
       u16(1) + textAnswer("pw", "x", 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    ExpressionSet set;
    set.read(in, 10);
    EXPECT_EQ(describe(set.answers()), describe(c.answers));
    EXPECT_EQ(encode(set), c.rewritten);
  }
}

// Compares pointers, since the description of a set shows equal values and would not reveal a
// separate instance. The byte 5 must lead to the same true instance as 1 would.
TEST(ExpressionSetCodec, BoolAnswersAreTheSharedInstances) {
  std::string wire = u16(2) + id8("a") + "\1\5" + id8("b") + "\1" + zeros(1);
  rdr::MemInStream in(wire.data(), int(wire.size()));
  ExpressionSet set;
  set.read(in, 2);
  EXPECT_EQ(set.get("a").get(), ExpressionBool::shared(true).get());
  EXPECT_EQ(set.get("b").get(), ExpressionBool::shared(false).get());
}

// set() takes the 300-byte identifier as it is; the cut to 255 shows only in the encoding. The
// text is cut from 5000 to 4096 bytes, a multiple of 32, so no padding follows.
TEST(ExpressionSetCodec, WriterCutsOverlongContent) {
  ExpressionSet set;
  set.set(longText(300).c_str(), strV(longText(5000)));
  EXPECT_EQ(encode(set), u16(1) + textAnswer(longText(255), longText(4096), 0));
}

// A null text has no encoding of its own: it gets length 0 and a full unit of padding, so a reader
// sees an empty text.
TEST(ExpressionSetCodec, NoTextIsWrittenAsEmpty) {
  ExpressionSet set;
  set.set("pw", Value(new ExpressionStr(static_cast<const char*>(nullptr))));
  EXPECT_EQ(encode(set), u16(1) + textAnswer("pw", "", 32));
}

// A value that must never be sent is refused with an exception the caller
// can catch, not by stopping the process.
TEST(ExpressionSetCodec, UnsendableValuesRaiseCatchably) {
  struct Case {
    const char* name;
    Value value;
  } cases[] = {
      {"regex", Value(new ExpressionRegex("a.*"))},
      {"no value", Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpressionSet set;
    // Sorts before x, so the writer has already put out a good answer when it meets the bad value.
    set.set("ok", boolV(true));
    set.set("x", c.value);
    rdr::MemOutStream out(-1);
    EXPECT_THROW(set.write(out), plat::AssertionFail);
  }
}

// Each case gives the exception's exact type and message along with the state it leaves behind. In
// the dash case the count is 2 and the first answer is good, so one answer is kept and one is
// still to read. The 4097-byte case ends right after the length: a reader that asked for the bytes
// first would fail with a different exception.
TEST(ExpressionSetRead, RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string wire;
    int maxCount;
    const char* type;
    const char* message;
    int kept;  // answers held after the failure
    int left;  // answers still to read after it
  } cases[] = {
      {"count above maximum", u16(3) + id8("a") + "\1\1", 2, "ProtocolError",
       "Protocol error: too many responses", 1, -1},
      {"count with no room", u16(1), 0, "ProtocolError", "Protocol error: too many responses", 1,
       -1},
      {"empty id", u16(1) + id8("") + "\1\1", 5, "ProtocolError", "Protocol error: invalid id", 0,
       1},
      {"id starts with digit", u16(1) + id8("1a") + "\1\1", 5, "ProtocolError",
       "Protocol error: invalid id", 0, 1},
      {"id with dash", u16(2) + id8("a") + "\1\1" + id8("a-b") + "\1\1", 5, "ProtocolError",
       "Protocol error: invalid id", 1, 1},
      {"id with NUL", u16(1) + id8(std::string("a\0b", 3)) + "\1\1", 5, "ProtocolError",
       "Protocol error: invalid id", 0, 1},
      {"id not UTF-8", u16(1) + id8("a\xff") + "\1\1", 5, "ProtocolError",
       "Protocol error: invalid id", 0, 1},
      {"code 0", u16(1) + id8("a") + zeros(1) + "\1", 5, "ProtocolError",
       "Protocol error: unexpected Expression response code 0", 0, 1},
      {"code 4 is not sent", u16(1) + id8("a") + "\4" + id8("x"), 5, "ProtocolError",
       "Protocol error: unexpected Expression response code 4", 0, 1},
      {"code 200 as signed", u16(1) + id8("a") + "\xc8", 5, "ProtocolError",
       "Protocol error: unexpected Expression response code -56", 0, 1},
      {"duplicate id", u16(2) + id8("pw") + "\1\1" + id8("pw") + "\2" + s32(1), 5, "ProtocolError",
       "Protocol error: duplicate id 'pw'", 1, 1},
      {"text of 4097 bytes before its bytes", u16(1) + id8("pw") + '\3' + u16(4097), 5,
       "StringTooLongException", "String exceeds maximum length", 0, 1},
      {"text of 65535 bytes", u16(1) + id8("pw") + '\3' + u16(65535) + "abc", 5,
       "StringTooLongException", "String exceeds maximum length", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    ExpressionSet set;
    // Tells a refused count from a refused answer: this entry survives the first, and is gone once
    // a count has been accepted.
    set.set("old", boolV(true));
    try {
      set.read(in, c.maxCount);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.type(), c.type);
      EXPECT_STREQ(e.message(), c.message);
    }
    // A refused count drops nothing; a refused answer keeps those before it.
    EXPECT_EQ(set.size(), c.kept) << describe(set.answers());
    // Stays at -1 when the count itself was refused, as no answer was begun; otherwise the failing
    // answer is still counted.
    EXPECT_EQ(set.answersLeft(), c.left);
  }
}

// The maximum is inclusive: two answers pass with a limit of 2.
TEST(ExpressionSetRead, CountEqualToTheMaximumReads) {
  std::string wire = u16(2) + id8("a") + "\1\1" + id8("b") + "\2" + s32(9);
  rdr::MemInStream in(wire.data(), int(wire.size()));
  ExpressionSet set;
  set.read(in, 2);
  EXPECT_EQ(set.size(), 2);
  EXPECT_EQ(set.get("b")->toNumber(), 9);
  EXPECT_TRUE(set.get("c").isNull());
}

TEST(ExpressionSetRead, ANewSetReplacesTheAnswersHeld) {
  ExpressionSet set;
  set.set("old", boolV(true));
  std::string wire = u16(1) + id8("new") + "\2" + s32(4);
  rdr::MemInStream in(wire.data(), int(wire.size()));
  set.read(in, 1);
  EXPECT_EQ(describe(set.answers()), "new 2 4\n");
}

// The map returned must stay usable on its own while the set it came from reports no answers.
TEST(ExpressionSet, TakeHandsOverTheWholeMap) {
  ExpressionSet set;
  set.set("a", numV(1));
  set.set("b", strV("x"));
  ExpressionSet::Map taken = set.take();
  EXPECT_EQ(set.size(), 0);
  EXPECT_EQ(describe(taken), "a 2 1\nb 3 'x'\n");
}

// The reader on a stream that receives the encoding in two parts, split at
// every byte: it blocks until the set is whole, then holds exactly the set.
TEST(ExpressionSetRead, ResumesAtEverySplit) {
  // Covers all three types that can be sent, with texts that need padding. The writer sorts them,
  // so user comes last and the set ends in padding bytes.
  std::vector<Answer> answers = {{"user", strV("alice")},
                                 {"pw", strV(longText(40))},
                                 {"remember", boolV(false)},
                                 {"choice", numV(-3)},
                                 {"empty", strV("")}};
  ExpressionSet source;
  fill(source, answers);
  // The tail stands for whatever follows the set on the stream. The set takes 176 bytes: 2 for the
  // count, then 12, 41, 70, 11 and 40 for choice, empty, pw, remember and user.
  std::string wire = encode(source) + "tail";
  const int body = int(wire.size()) - 4;
  for (int split = 0; split <= body; split++) {
    SCOPED_TRACE("split at " + std::to_string(split));
    rdr::CircularInStream in(512);
    ExpressionSet set;
    in.writeBounded(wire.data(), split);
    if (split < body) {
      // Even a split one byte before the end, inside the last padding, must block: an answer is
      // not complete without its padding.
      EXPECT_THROW(set.read(in, 5), rdr::BlockException);
      in.writeBounded(wire.data() + split, int(wire.size()) - split);
    } else {
      in.writeBounded(wire.data() + split, 4);
    }
    // The same set object has to be used again, since it remembers how many answers are left. At
    // the last split this is the first call, with the whole set at hand.
    set.read(in, 5);
    EXPECT_EQ(describe(set.answers()), describe(answers));
    EXPECT_EQ(set.answersLeft(), -1);
    char tail[4];
    // Reading too much or too little would show here as a shifted tail.
    EXPECT_EQ(std::string(static_cast<const char*>(in.readBytes(tail, 4)), 4), "tail");
  }
}

// Resumes many times within one answer, where the split test resumes once. The text answer takes
// 133 bytes with its 28 of padding and is reread from its start on each call until it is whole, so
// the stream's buffer must hold all of it.
TEST(ExpressionSetRead, ResumesWhenFedByteByByte) {
  std::vector<Answer> answers = {{"a", strV(longText(100))}, {"b", numV(7)}, {"c", boolV(true)}};
  ExpressionSet source;
  fill(source, answers);
  std::string wire = encode(source);
  rdr::CircularInStream in(256);
  ExpressionSet set;
  int blocks = 0;
  for (size_t i = 0; i < wire.size(); i++) {
    in.writeBounded(&wire[i], 1);
    try {
      set.read(in, 3);
      // Only the call after the last byte may return; a return before that would mean an answer
      // was accepted incomplete.
      EXPECT_EQ(i, wire.size() - 1) << "finished early";
    } catch (const rdr::BlockException&) {
      blocks++;
    }
  }
  // Every byte but the last leaves the reader short: 145 blocks for the 146 bytes here.
  EXPECT_EQ(blocks, int(wire.size()) - 1);
  EXPECT_EQ(describe(set.answers()), describe(answers));
}

// Peer bytes, whatever they are, end in an answer set or an exception the
// caller can catch; none reaches an assertion that stops the process.
TEST(ExpressionSetRead, ArbitraryInputNeverStopsTheProcess) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  std::string valid = u16(2) + textAnswer("pw", "secret", 26) + id8("n") + "\2" + s32(1);
  for (int round = 0; round < 3000; round++) {
    std::string wire = valid;
    int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; f++)
      wire[rng() % wire.size()] = char(rng());
    // Every third round is also cut to between 0 and 46 of the 47 bytes, to reach the end of the
    // input at arbitrary places.
    if (round % 3 == 0) wire.resize(rng() % wire.size());
    rdr::MemInStream in(wire.data(), int(wire.size()));
    ExpressionSet set;
    try {
      // The limit runs from 0 to 3, so an unchanged count of 2 is refused in some rounds and read
      // in others. Either outcome passes; an exception outside plat::Exception would fail the
      // test.
      set.read(in, int(rng() % 4));
    } catch (const plat::Exception&) {
    }
  }
}

}  // namespace
