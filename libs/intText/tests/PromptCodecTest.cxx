/*
 * Checks the codec for prompt element lists from both sides: sample lists are written and read
 * back, and hand-built bytes go straight to the reader. Elements are compared through describe(),
 * which turns each into a line of text, so a mismatch shows the field that differs. Tables of
 * accepted and refused encodings hold the limits. The refused table is used three times: whole,
 * ahead of a good list on the same reader, and cut at each position. Other tests deliver bytes in
 * pieces and expect the reader to go on after rdr::BlockException.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeedStream.h"
#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiElementReader.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "intText/writePrompt.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

using intText::UiElement;
using intText::UiElementList;
using intText::UiOptions;
using plat::String;

// Hand-made encodings, so that the reader is tested against the format and
// not against the writer.
struct Bytes {
  std::string s;
  // Keeps the low eight bits of v. Returning *this lets a whole encoding be one expression that
  // ends in .s.
  Bytes& u8(int v) {
    s += char(v);
    return *this;
  }
  // High byte first: 5000 (0x1388) becomes 0x13 0x88.
  Bytes& u16(int v) { return u8(v >> 8).u8(v & 0xff); }
  Bytes& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xffff)); }
  // The text must be at most 255 bytes long, since a length of 256 would be announced as 0.
  Bytes& t8(const std::string& t) {
    u8(int(t.size()));
    s += t;
    return *this;
  }
  // The text has no terminator, so the length alone marks its end. Some oversized cases write just
  // the length with u32() and leave the text out.
  Bytes& t32(const std::string& t) {
    u32(uint32_t(t.size()));
    s += t;
    return *this;
  }
  // Code, identifier and empty auxiliary texts.
  Bytes& head(int code, const std::string& id) { return u8(code).t8(id).t32("").t32(""); }
  Bytes& message(const std::string& id, const std::string& text = "hi") {
    return head(5, id).t32(text);
  }
  Bytes& options(const std::vector<std::string>& opts) {
    u16(int(opts.size()));
    for (const auto& o : opts)
      t32(o);
    return *this;
  }
  // The selection travels as two's complement: -1, for none selected, goes out as 0xffffffff and
  // must come back negative.
  Bytes& choice(const std::string& id, const std::vector<std::string>& opts, int editable,
                int32_t selected) {
    return head(2, id).t32("pick").options(opts).u8(editable).u32(uint32_t(selected));
  }
  // Unlike a choice, a list has no editable byte between its options and its selection.
  Bytes& list(const std::string& id, const std::vector<std::string>& opts, int32_t selected) {
    return head(3, id).t32("pick").options(opts).u32(uint32_t(selected));
  }
};

// Gives "o0", "o1" and so on: no option is empty, because the reader refuses an empty one.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; i++)
    v.push_back("o" + std::to_string(i));
  return v;
}

// None and the empty text travel alike.
std::string text(const char* t) {
  // The quotes keep an empty field visible, so a text that lands in the neighbouring field changes
  // the description.
  return std::string("'") + (t ? t : "") + "'";
}

// Every field of an element, for comparisons.
std::string describe(const UiElement& e) {
  std::string d = std::to_string(e.code()) + " " + text(e.id()) + " " + text(e.aux1()) + " " +
                  text(e.aux2());
  auto opts = [](const UiOptions& o) {
    std::string s = "[";
    for (const auto& t : o)
      s += text(t.get()) + ",";
    return s + "]";
  };
  // The casts rely on code() matching the concrete class. A new kind of element needs its own case
  // here, or its own fields drop out of the comparisons and only " ?" marks it.
  switch (e.code()) {
    case 1: {
      auto& x = static_cast<const intText::UiEdit&>(e);
      return d + " " + text(x.label()) + " echo=" + std::to_string(x.echo()) + " " +
             text(x.auxEntry()) + " " + text(x.value());
    }
    case 2: {
      auto& x = static_cast<const intText::UiChoice&>(e);
      return d + " " + text(x.label()) + " " + opts(x.options()) +
             " editable=" + std::to_string(x.editable()) + " sel=" + std::to_string(x.selected());
    }
    case 3: {
      auto& x = static_cast<const intText::UiList&>(e);
      return d + " " + text(x.label()) + " " + opts(x.options()) +
             " sel=" + std::to_string(x.selected());
    }
    case 4: {
      auto& x = static_cast<const intText::UiCheck&>(e);
      return d + " " + text(x.label()) + " checked=" + std::to_string(x.checked());
    }
    case 5:
      return d + " " + text(static_cast<const intText::UiMessage&>(e).text());
  }
  return d + " ?";
}

// Keeps the list's order, so comparing two results also catches missing, extra or swapped
// elements.
std::vector<std::string> describe(const UiElementList& list) {
  std::vector<std::string> v;
  for (const auto& e : list)
    v.push_back(describe(*e));
  return v;
}

UiOptions opts(std::initializer_list<const char*> l) {
  UiOptions o;
  for (const char* t : l)
    o.emplace_back(t);
  return o;
}

// One element of every kind, with the fields that matter to the encoding.
UiElementList sampleList() {
  // The order matters: the round trip test takes index 1, the password entry, for its auxiliary
  // text that was never set.
  UiElementList l;
  l.emplace_back(new intText::UiEdit(String("username"), String("a1"), String(), String("User"),
                                     true, String("hint"), String("alice")));
  l.emplace_back(new intText::UiEdit(String("password"), String(), String("a2"),
                                     String("Password"), false, String(), String("s3cret")));
  l.emplace_back(new intText::UiChoice(String("choice"), String(), String(), String("Device"),
                                       opts({"phone", "passcode"}), false, 1));
  // No options and no selection are valid together only because this choice is editable.
  l.emplace_back(new intText::UiChoice(String("free"), String(), String(), String("Any"),
                                       UiOptions(), true, -1));
  // The second option is UTF-8 with five bytes for three characters, so a length counted in
  // characters would not survive the round trip.
  l.emplace_back(new intText::UiList(String("realm"), String(), String(), String("Realm"),
                                     opts({"EXAMPLE", "\xC3\xA9t\xC3\xA9"}), 0));
  l.emplace_back(new intText::UiCheck(String("remember"), String(), String(), String("Keep me"),
                                      true));
  l.emplace_back(new intText::UiMessage(String("next_code"), String("choice=1"), String(),
                                        String("Enter the next code")));
  return l;
}

// Copies the bytes out by length, because the stream owns its buffer and the encoding holds zero
// bytes that would end a C string early.
std::string encode(const UiElementList& list) {
  rdr::MemOutStream out;
  intText::writePrompt(list, out);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

// Returns a copy of the list, whose shared pointers keep the elements alive after the reader is
// gone. Malformed bytes make read() throw through to the caller.
UiElementList decode(const std::string& bytes) {
  intText::UiElementReader reader;
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  reader.read(in);
  // The reader must stop exactly at the list's end: in a real message other fields may follow on
  // the same stream.
  EXPECT_EQ(in.pos(), bytes.size());
  return reader.elements();
}

TEST(PromptCodec, EveryElementKindSurvivesWriteAndRead) {
  UiElementList list = sampleList();
  EXPECT_EQ(describe(decode(encode(list))), describe(list));
  // None and the empty text are written alike, and read as the empty text.
  EXPECT_STREQ(decode(encode(list))[1]->aux1(), "");
}

// The check arrives as 7, is described as checked=1, and is written again as 1, so the second
// encoding differs from the first in that one byte.
TEST(PromptCodec, ReaderTakesTheFormatAsWritten) {
  std::string bytes = Bytes()
                          .u16(2)
                          .u8(1).t8("pin").t32("x").t32("y").t32("PIN").u8(0).t32("e").t32("1234")
                          .u8(4).t8("ok").t32("").t32("").t32("Agree").u8(7)  // any non-zero is true
                          .s;
  std::vector<std::string> expected = {"1 'pin' 'x' 'y' 'PIN' echo=0 'e' '1234'",
                                       "4 'ok' '' '' 'Agree' checked=1"};
  EXPECT_EQ(describe(decode(bytes)), expected);
  EXPECT_EQ(encode(decode(bytes)), Bytes()
                                       .u16(2)
                                       .u8(1).t8("pin").t32("x").t32("y").t32("PIN").u8(0)
                                       .t32("e").t32("1234")
                                       .u8(4).t8("ok").t32("").t32("").t32("Agree").u8(1)
                                       .s);
}

TEST(PromptCodec, CloneCopiesEveryField) {
  for (const auto& e : sampleList()) {
    std::unique_ptr<UiElement> copy(e->clone());
    EXPECT_EQ(describe(*copy), describe(*e));
    // Compares the two pointers, not the characters, which the line above has already found equal.
    EXPECT_NE(copy->id(), e->id());  // its own texts
  }
}

// Each text is longer than its limit, and the reader refuses oversized texts, so an uncut one
// would make decode() throw. The identifier's limit of 255 is also the most its one-byte length
// can hold: 300 bytes go in and 255 come back.
TEST(PromptCodec, WriterCutsTextsAtTheirLimits) {
  struct Case {
    const char* name;
    // Owned by nobody until the loop below wraps it in a SharedPtr.
    UiElement* element;
    size_t expected;
    // A plain function pointer, so the measuring lambdas must not capture anything.
    size_t (*measure)(const UiElement&);
  };
  auto label = [](const UiElement& e) { return strlen(static_cast<const intText::UiEdit&>(e).label()); };
  auto value = [](const UiElement& e) { return strlen(static_cast<const intText::UiEdit&>(e).value()); };
  auto id = [](const UiElement& e) { return strlen(e.id()); };
  auto aux = [](const UiElement& e) { return strlen(e.aux2()); };
  auto msg = [](const UiElement& e) { return strlen(static_cast<const intText::UiMessage&>(e).text()); };
  auto check = [](const UiElement& e) { return strlen(static_cast<const intText::UiCheck&>(e).label()); };
  std::string a(20000, 'a');
  const Case cases[] = {
      {"entry label", new intText::UiEdit(String("e"), String(), String(), String(a.c_str(), 2000), true), 1024, label},
      {"entry value", new intText::UiEdit(String("e"), String(), String(), String(), false, String(), String(a.c_str(), 5000)), 4096, value},
      {"identifier", new intText::UiMessage(String(a.c_str(), 300), String(), String(), String()), 255, id},
      {"aux text", new intText::UiMessage(String("m"), String(), String(a.c_str(), 9000), String()), 8192, aux},
      {"message", new intText::UiMessage(String("m"), String(), String(), String(a.c_str(), 11000)), 10240, msg},
      {"check label", new intText::UiCheck(String("c"), String(), String(), String(a.c_str(), 10241), true), 10240, check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiElementList list{plat::SharedPtr<UiElement>(c.element)};
    UiElementList back = decode(encode(list));
    // Stops here if the count is wrong, since the next line indexes the first element.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(c.measure(*back[0]), c.expected);
  }
}

// Numbers the identifiers m0, m1 and so on, because a repeated one within a list is refused. With
// n = 0 just the two count bytes remain.
std::string elementsOf(int n) {
  Bytes b;
  b.u16(n);
  for (int i = 0; i < n; i++)
    b.message("m" + std::to_string(i));
  return b.s;
}

struct Accepted {
  const char* name;
  std::string bytes;
  size_t elements;
};

// Several cases sit one step inside a refusal tested further down: 256 elements against 257, 5000
// options against 5001, a label of 1024 bytes against 1025. Index 4999 is the last of 5000
// options.
TEST(PromptCodec, AcceptsTheEdgesOfTheLimits) {
  const Accepted cases[] = {
      {"256 elements", elementsOf(256), 256},
      {"empty list", elementsOf(0), 0},
      {"5000 options", Bytes().u16(1).choice("c", numbered(5000), 0, 4999).s, 1},
      {"no options, editable, none selected", Bytes().u16(1).choice("c", {}, 1, -1).s, 1},
      {"options, editable, none selected", Bytes().u16(1).choice("c", {"a"}, 1, -1).s, 1},
      {"identifier with digit and underscore", Bytes().u16(1).message("user_name2").s, 1},
      {"list, last option", Bytes().u16(1).list("l", {"a", "b"}, 1).s, 1},
      {"label of 1024 bytes", Bytes().u16(1).head(1, "e").t32(std::string(1024, 'x')).u8(1).t32("").t32("").s, 1},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes).size(), c.elements);
  }
}

// The message is compared whole with what(), so a changed wording in the reader needs a change
// here too.
struct Refused {
  const char* name;
  std::string bytes;
  const char* message;
};

// Malformed lists from a peer, each with the text it is refused with.
std::vector<Refused> refusedCases() {
  // Several encodings stop right behind the faulty number: "257 elements" is two bytes long. A
  // reader that went on to the elements would run out of input and fail with something other than
  // the expected text. The selection cases mark the valid range: with two options 0 and 1 are good
  // and 2 is not, while -1 is accepted only for an editable choice and never for a list.
  return {
      {"257 elements", Bytes().u16(257).s, "Protocol error: too many elements"},
      {"65535 elements", Bytes().u16(65535).s, "Protocol error: too many elements"},
      {"5001 options", Bytes().u16(1).head(2, "c").t32("pick").u16(5001).s,
       "Protocol error: too many choices"},
      {"choice without options, not editable", Bytes().u16(1).choice("c", {}, 0, -1).s,
       "Protocol error: no choices"},
      {"choice, none selected, not editable", Bytes().u16(1).choice("c", {"a"}, 0, -1).s,
       "Protocol error: invalid choice"},
      {"choice, selected past the options", Bytes().u16(1).choice("c", {"a"}, 1, 1).s,
       "Protocol error: invalid choice"},
      {"choice, selected -2", Bytes().u16(1).choice("c", {"a"}, 1, -2).s,
       "Protocol error: invalid choice"},
      {"list without options", Bytes().u16(1).list("l", {}, 0).s, "Protocol error: no choices"},
      {"list, selected equals the count", Bytes().u16(1).list("l", {"a", "b"}, 2).s,
       "Protocol error: invalid choice"},
      {"list, selected negative", Bytes().u16(1).list("l", {"a"}, -1).s,
       "Protocol error: invalid choice"},
      {"list, selected most negative", Bytes().u16(1).list("l", {"a"}, INT32_MIN).s,
       "Protocol error: invalid choice"},
      {"empty option", Bytes().u16(1).choice("c", {"a", ""}, 0, 0).s,
       "Protocol error: invalid choice"},
      {"duplicate identifier", Bytes().u16(2).message("username").message("username").s,
       "Protocol error: duplicate id 'username'"},
      {"identifier starting with a digit", Bytes().u16(1).message("2fa").s,
       "Protocol error: invalid id"},
      {"empty identifier", Bytes().u16(1).message("").s, "Protocol error: invalid id"},
      {"identifier with a blank", Bytes().u16(1).message("a b").s, "Protocol error: invalid id"},
      {"element code 6", Bytes().u16(1).head(6, "x").t32("1").s,
       "Protocol error: unexpected interactive element code 6"},
      {"element code 0", Bytes().u16(1).head(0, "x").s,
       "Protocol error: unexpected interactive element code 0"},
      {"element code 255", Bytes().u16(1).head(255, "x").s,
       "Protocol error: unexpected interactive element code 255"},
      {"label of 1025 bytes", Bytes().u16(1).head(1, "e").t32(std::string(1025, 'x')).s,
       "String exceeds maximum length"},
      {"aux text of 8193 bytes", Bytes().u16(1).u8(5).t8("m").u32(8193).s,
       "String exceeds maximum length"},
      {"value of 4097 bytes", Bytes().u16(1).head(1, "e").t32("").u8(0).t32("").u32(4097).s,
       "String exceeds maximum length"},
      {"option of 1025 bytes", Bytes().u16(1).head(3, "l").t32("").u16(1).u32(1025).s,
       "String exceeds maximum length"},
      {"message of 10241 bytes", Bytes().u16(1).head(5, "m").u32(10241).s,
       "String exceeds maximum length"},
      {"text length 0xffffffff", Bytes().u16(1).head(4, "c").u32(0xffffffffu).s,
       "String exceeds maximum length"},
  };
}

// Each is refused with a catchable exception (never an assertion that stops
// the process), and before the reader asks for bytes past the fault.
TEST(PromptCodec, RefusesMalformedListsWithTheirTexts) {
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    intText::UiElementReader reader;
    rdr::MemInStream in(c.bytes.data(), int(c.bytes.size()));
    try {
      reader.read(in);
      ADD_FAILURE() << "read";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A refused list must not show the elements read before the fault, such as the first
    // "username" in the duplicate case.
    EXPECT_TRUE(reader.elements().empty());
  }
}

// The bytes end with the second auxiliary text. Reaching that position shows that both texts were
// consumed before the code was refused, and getting ProtocolError shows that nothing further was
// asked for.
TEST(PromptCodec, UnknownCodeIsRefusedAfterItsAuxiliaryTexts) {
  std::string bytes = Bytes().u16(1).u8(6).t8("x").t32("aux1").t32("aux2").s;
  intText::UiElementReader reader;
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  EXPECT_THROW(reader.read(in), plat::ProtocolError);
  EXPECT_EQ(in.pos(), bytes.size());
}

// A failed list leaves nothing behind that the next list on the same reader
// would be read into.
TEST(PromptCodec, ReaderStartsAfreshAfterARefusedList) {
  std::string good = encode(sampleList());
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    // One reader takes both streams, so a half-read element, a count or a remembered identifier
    // left from the bad list would spoil the good one.
    intText::UiElementReader reader;
    rdr::MemInStream bad(c.bytes.data(), int(c.bytes.size()));
    EXPECT_ANY_THROW(reader.read(bad));
    rdr::MemInStream in(good.data(), int(good.size()));
    reader.read(in);
    EXPECT_EQ(describe(reader.elements()), describe(sampleList()));
  }
}

// Both lists contain m0, so the check for duplicates must begin anew with each list. The second
// read must leave one element, not three.
TEST(PromptCodec, NextListReplacesThePrevious) {
  intText::UiElementReader reader;
  std::string two = elementsOf(2) + elementsOf(1);
  rdr::MemInStream in(two.data(), int(two.size()));
  reader.read(in);
  EXPECT_EQ(reader.elements().size(), 2u);
  reader.read(in);
  EXPECT_EQ(reader.elements().size(), 1u);
}

// The loop includes k equal to the full size, where the list arrives whole and the first read must
// not block. At each smaller k the first read must block, and the same reader then has to finish
// with the rest.
TEST(PromptCodec, ResumesAtEverySplit) {
  UiElementList list = sampleList();
  std::string bytes = encode(list);
  for (size_t k = 0; k <= bytes.size(); k++) {
    SCOPED_TRACE(k);
    rdrtest::FeedStream in;
    intText::UiElementReader reader;
    in.feed(bytes.substr(0, k));
    if (k < bytes.size()) {
      EXPECT_THROW(reader.read(in), rdr::BlockException);
      in.feed(bytes.substr(k));
    }
    reader.read(in);
    EXPECT_EQ(in.pos(), bytes.size());
    EXPECT_EQ(describe(reader.elements()), describe(list));
  }
}

// Two equal lists are sent one after the other through one reader, so the state kept between
// blocked reads must also be reset once a list is complete.
TEST(PromptCodec, ByteByByteYieldsTheSameList) {
  UiElementList list = sampleList();
  std::string bytes = encode(list) + encode(list);
  rdrtest::FeedStream in;
  intText::UiElementReader reader;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    bool done = false;
    while (!done) {
      try {
        reader.read(in);
        done = true;
      } catch (rdr::BlockException&) {
        // With all bytes consumed there would be nothing left to feed, and a reader that still
        // blocked would keep this loop running forever.
        ASSERT_LT(in.pos(), bytes.size());
        // The next byte to feed lies behind those consumed and those fed but still unread: with 10
        // consumed and 3 unread it is the one at index 13.
        in.feed(bytes.substr(size_t(in.pos()) + size_t(in.nUnread()), 1));
      }
    }
    EXPECT_EQ(describe(reader.elements()), describe(list));
  }
  EXPECT_EQ(in.pos(), bytes.size());
}

// Refusals found only late in a list, and the split search for them: a
// refusal is the same wherever the bytes broke.
TEST(PromptCodec, RefusalsAtEverySplit) {
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    // Stops short of the full size, since the uncut bytes are covered by the test of the refusal
    // texts.
    for (size_t k = 0; k < c.bytes.size(); k++) {
      rdrtest::FeedStream in;
      intText::UiElementReader reader;
      in.feed(c.bytes.substr(0, k));
      try {
        reader.read(in);
        ADD_FAILURE() << "read at " << k;
      } catch (rdr::BlockException&) {
        in.feed(c.bytes.substr(k));
        try {
          reader.read(in);
          ADD_FAILURE() << "read at " << k;
        } catch (const plat::Exception& e) {
          EXPECT_STREQ(e.what(), c.message) << k;
        }
      } catch (const plat::Exception& e) {
        // The first part can already be enough: code 6 is refused after its auxiliary texts, so a
        // cut within the five bytes that follow them ends here without a second read.
        EXPECT_STREQ(e.what(), c.message) << k;
      }
    }
  }
}

// Elements built directly fail with AssertionFail, whereas a peer's bytes with the same faults
// must give the reader's protocol errors. The cases are no selection in a choice that is not
// editable, no options at all, and index 1 where 0 is the only option.
TEST(PromptElements, InconsistentChoicesRaiseCatchableErrors) {
  EXPECT_THROW(intText::UiChoice(String("c"), String(), String(), String(), opts({"a"}), false, -1),
               plat::AssertionFail);
  EXPECT_THROW(intText::UiChoice(String("c"), String(), String(), String(), UiOptions(), false, 0),
               plat::AssertionFail);
  EXPECT_THROW(intText::UiList(String("l"), String(), String(), String(), opts({"a"}), 1),
               plat::AssertionFail);
  EXPECT_THROW(intText::UiList(String("l"), String(), String(), String(), UiOptions(), 0),
               plat::AssertionFail);
}

}  // namespace
