/*
 * Tests decoding, encoding, repair, conversion, escaping and measuring of UTF-8 with hand-written
 * byte sequences. The inputs centre on the edges: sequences cut short, overlong forms, code points
 * just inside or outside the permitted range, and output that outgrows its input. Functions that
 * return an allocated text go through one helper that takes ownership. The width test changes the
 * process locale and puts it back; the death test changes a global switch only inside its child
 * process.
 */
#include "plat/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <string>

#include "Skip.h"

namespace {

// Adopts the returned buffer, so it is released when this function ends, and hands back a copy
// that can be compared.
std::string owned(char* text) {
  plat::String s = plat::String::adopt(text);
  return s.str();
}

TEST(Utf8, ValidityOfSequences) {
  struct Case {
    const char* name;
    const char* bytes;
    bool valid;
  };
  // Noncharacters such as U+FDD0 and U+FFFE are refused although their bytes are well formed,
  // while U+10FFFD, close to the upper limit, is accepted. In \"truncated by NUL\" the terminator
  // stands where the third byte belongs.
  const Case cases[] = {
      {"overlong NUL", "\xC0\x80", false},
      {"overlong 3-byte", "\xE0\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"U+FDD0", "\xEF\xB7\x90", false},
      {"U+FFFE", "\xEF\xBF\xBE", false},
      {"U+1FFFF", "\xF0\x9F\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated by NUL", "\xE2\x82", false},
      {"U+FFFD", "\xEF\xBF\xBD", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFD", "\xF4\x8F\xBF\xBD", true},
      {"mixed", "a\xC3\xA9z\xE2\x82\xAC", true},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::isValidUtf8(c.bytes), c.valid);
  }
}

TEST(Utf8, RangeEndCutsSequence) {
  const char euro[] = "\xE2\x82\xAC";
  // The missing third byte does lie in memory behind the range, so a check that read past its end
  // would wrongly accept this.
  EXPECT_FALSE(plat::isValidUtf8(euro, euro + 2));
  EXPECT_TRUE(plat::isValidUtf8(euro, euro + 3));
  const char withNul[] = "ab\0\x80";
  EXPECT_TRUE(plat::isValidUtf8(withNul, withNul + 4));  // the NUL ends the text

  // Long ASCII runs: the bad byte or the NUL may sit anywhere in a word.
  for (size_t at = 0; at < 20; at++) {
    SCOPED_TRACE(at);
    std::string text(20, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(plat::isValidUtf8(text.data(), text.data() + text.size()));
    text[at] = '\0';
    text.back() = '\x80';
    // The NUL hides the bad last byte at each position but 19: there the bad byte has overwritten
    // the NUL itself, so nothing ends the text before it.
    EXPECT_EQ(plat::isValidUtf8(text.data(), text.data() + text.size()), at != 19);
  }
}

TEST(Utf8, DecodeLeavesCursorBehindAcceptedBytes) {
  const char bytes[] =
      "\xE2\x82"
      "b";
  // The lead byte is passed by value and the cursor starts behind it.
  const char* cursor = bytes + 1;
  EXPECT_EQ(plat::utf8Decode(0xE2, cursor, 4), -1);
  EXPECT_EQ(cursor, bytes + 2);  // 'b' starts the next character
  const char ascii[] = "a";
  cursor = ascii + 1;
  // An ASCII byte starts no multi-byte sequence, so it is refused here as a lead byte.
  EXPECT_EQ(plat::utf8Decode('a', cursor, 4), -1);
  const char e[] = "\xC3\xA9";
  cursor = e + 1;
  // 0xC3 gives the bits 00011 and 0xA9 the bits 101001, together 0xE9.
  EXPECT_EQ(plat::utf8Decode(0xC3, cursor, 2), 0xE9);
  EXPECT_EQ(cursor, e + 2);
}

TEST(Utf8, EncodeForms) {
  struct Case {
    int cp;
    const char* bytes;
  };
  // These include the smallest and largest two-byte code points and the last code point of all.
  const Case cases[] = {{0x80, "\xC2\x80"},
                        {0x7FF, "\xDF\xBF"},
                        {0x20AC, "\xE2\x82\xAC"},
                        {0x1F600, "\xF0\x9F\x98\x80"},
                        {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    // Zeroed, with room for four bytes and a terminator, so the result can be compared as a C
    // string.
    char out[5] = {};
    char* p = out;
    plat::utf8Encode(c.cp, p);
    EXPECT_STREQ(out, c.bytes);
    // The pointer is advanced by reference and must end right behind the bytes written.
    EXPECT_EQ(p - out, static_cast<long>(strlen(c.bytes)));
  }
  char out[5];
  char* p = out;
  // One above the highest code point, 0x10FFFF.
  EXPECT_THROW(plat::utf8Encode(0x110000, p), plat::Exception);
}

TEST(Utf8, Repair) {
  struct Case {
    const char* name;
    std::string in;
    int max;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The maximum counts output bytes, and -1 means none. \"a\" and one replacement take 1 + 3 = 4
  // bytes: a limit of 4 keeps both, while 3 keeps only the \"a\" and does not cut the replacement.
  // The overlong pair becomes one replacement, but the five-byte lead and its tail become two.
  const Case cases[] = {
      {"cut sequence",
       "a\xE2\x82"
       "b",
       -1, "a" + fffd + "b"},
      {"maximum stops before char",
       "a\xE2\x82"
       "b",
       3, "a"},
      {"maximum fits",
       "a\xE2\x82"
       "b",
       4, "a" + fffd},
      {"valid kept", "x\xC3\xA9\xF0\x9F\x98\x80", -1, "x\xC3\xA9\xF0\x9F\x98\x80"},
      {"overlong as one", "\xC0\x80", -1, fffd},
      {"five-byte lead and its tail", "\xF8\x88", -1, fffd + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(owned(plat::utf8Repair(c.in.c_str(), nullptr, c.max)), c.expected);
  }
}

// Every bad byte grows to three: the output must grow with it.
TEST(Utf8, RepairOfAllBadInputGrowsToFit) {
  // The largest count turns 1000 bytes into 3000.
  for (int n : {1, 5, 11, 1000}) {
    SCOPED_TRACE(n);
    std::string bad(n, '\xFF');
    std::string expected;
    for (int i = 0; i < n; i++)
      expected += "\xEF\xBF\xBD";
    EXPECT_EQ(owned(plat::utf8Repair(bad.data(), bad.data() + n)), expected);
    EXPECT_TRUE(plat::isValidUtf8(expected.c_str()));
  }
}

TEST(Utf8, Latin1Conversions) {
  struct Case {
    const char* name;
    const char* utf8;
    const char* latin1;
  };
  // The euro goes to 0x80, its place in Windows-1252; ISO 8859-1 has no euro. A character without
  // a place and a bad byte both become '?'.
  const Case cases[] = {
      {"euro", "\xE2\x82\xAC", "\x80"},
      {"U+0100", "\xC4\x80", "?"},
      {"e acute", "\xC3\xA9", "\xE9"},
      {"ASCII", "abc", "abc"},
      {"bad byte",
       "a\xFF"
       "b",
       "a?b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no length can have, so a length left unset would show.
    int len = -1;
    EXPECT_EQ(owned(plat::utf8ToLatin1(c.utf8, -1, &len)), c.latin1);
    EXPECT_EQ(len, static_cast<int>(strlen(c.latin1)));
  }
  int len = -1;
  EXPECT_EQ(owned(plat::latin1ToUtf8("\x80", -1, &len)), "\xE2\x82\xAC");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(owned(plat::latin1ToUtf8("\xE9", -1, &len)), "\xC3\xA9");
  EXPECT_EQ(owned(plat::latin1ToUtf8("ab\0cd", 5, &len)), "ab");  // NUL ends the input
  EXPECT_EQ(len, 2);
  // Only two of the three bytes are converted, and each grows to two, hence 4.
  auto [n, text] = plat::latin1ToUtf8Copy(2, "\xE9\xE9\xE9");
  EXPECT_EQ(n, 4);
  EXPECT_STREQ(text.get(), "\xC3\xA9\xC3\xA9");
  auto [m, back] = plat::utf8ToLatin1Copy(-1, "\xC3\xA9");
  EXPECT_EQ(m, 1);
  EXPECT_STREQ(back.get(), "\xE9");
}

// 0x80 becomes three bytes and 0x81-0xFF two: far more than length x 1.5 + 1.
TEST(Utf8, Latin1ToUtf8GrowsToFit) {
  struct Case {
    char byte;
    const char* utf8;
  };
  const Case cases[] = {{'\x80', "\xE2\x82\xAC"}, {'\xFF', "\xC3\xBF"}};
  for (const auto& c : cases) {
    // At 1001 bytes the output is 3003 bytes for 0x80 and 2002 for 0xFF.
    for (int n : {1, 2, 3, 1001}) {
      SCOPED_TRACE(n);
      std::string in(n, c.byte);
      std::string expected;
      for (int i = 0; i < n; i++)
        expected += c.utf8;
      int len = -1;
      EXPECT_EQ(owned(plat::latin1ToUtf8(in.data(), n, &len)), expected);
      EXPECT_EQ(len, static_cast<int>(expected.size()));
    }
  }
}

TEST(Utf8, Escape) {
  struct Case {
    const char* name;
    const char* in;
    char esc;
    const char* out;
  };
  // Control bytes use caret notation: tab is 9, and 9 + 0x40 is 'I'. Bytes of a broken sequence
  // get \"M\" and lose their top bit: 0xC3 - 0x80 = 0x43 gives \"M-C\", and 0x82 - 0x80 = 2 gives
  // \"M^B\". An escape character in the text is doubled.
  const Case cases[] = {
      {"tab and escape char", "a\t~b", '~', "a~^I~~b"},
      {"DEL and SOH", "\x7F\x01", '~', "~^?~^A"},
      {"bad lead byte", "\xC3", '~', "~M-C"},
      {"lone continuation", "\x80", '~', "~M^@"},
      {"valid multibyte kept", "\xC3\xA9", '~', "\xC3\xA9"},
      {"backslash escape", "x\\\n", '\\', "x\\\\\\^J"},
      {"cut sequence bytes each",
       "\xE2\x82"
       "z",
       '~', "~M-b~M^Bz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(owned(plat::utf8Escape(c.in, c.esc)), c.out);
  }
}

TEST(Utf8, DisplayWidthUnderUtf8Locale) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  // Copied because the next setlocale call may overwrite the returned text.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) ZEL_SKIP_MISSING() << "no C.UTF-8 locale";
  EXPECT_EQ(plat::utf8DisplayWidth("\xE4\xB8\xAD"), 2);  // one CJK character
  EXPECT_EQ(plat::utf8DisplayWidth("ab\xC3\xA9"), 3);
  EXPECT_EQ(plat::utf8DisplayWidth("ab\x01"), 3);  // no width counts 1
  EXPECT_EQ(plat::utf8DisplayWidth("ab\xFF"
                                   "cd"),
            2);  // stops at the bad byte
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(Utf8, PrevCharStartAndClampRange) {
  const char text[] =
      "a\xE2\x82\xAC"
      "b";
  // Offset 4 is the 'b'; the step back passes two continuation bytes and lands on the euro's lead
  // byte at 1.
  EXPECT_EQ(plat::utf8PrevCharStart(text + 4), text + 1);
  // The second argument is a lower limit, and it wins even when it lies inside a character.
  EXPECT_EQ(plat::utf8PrevCharStart(text + 4, text + 2), text + 2);
  EXPECT_EQ(plat::utf8PrevCharStart(text + 1, text), text);
  EXPECT_EQ(plat::utf8PrevCharStart(text, text), text);

  struct Case {
    int start;
    int count;
    int expectedStart;
    int expectedCount;
  };
  // The text has 5 bytes, with the euro at 1 to 3. In the first row the start moves from 2 to 4,
  // and these two skipped bytes use up the count of 1. In the second row the end moves from 2 to
  // 4, so the euro is kept whole.
  const Case cases[] = {
      {2, 1, 4, 0},   // start inside the euro moves forward; the skip eats the count
      {0, 2, 0, 4},   // count ending inside the euro is extended
      {1, -1, 1, 4},  // to the end
      {9, 3, 5, 0},   // past the end
      {-2, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // Both are changed in place, so the table's values are copied.
    int start = c.start, count = c.count;
    EXPECT_EQ(plat::utf8ClampRange(text, start, &count), 5);
    EXPECT_EQ(start, c.expectedStart);
    EXPECT_EQ(count, c.expectedCount);
  }
}

TEST(BadUtf8DeathTest, DebugSwitchTurnsItIntoAssertion) {
  // The statement runs in a child process, so the switch stays off in this one and the exception
  // built below can be created normally.
  EXPECT_EXIT(
      {
        plat::setBadUtf8Assert(true);
        plat::BadUtf8 e(plat::kFmt, "Bad UTF-8 string for %s", "Desktop");
      },
      testing::KilledBySignal(SIGABRT),
      "^Assertion '0' failed at [^\n]*utf8.cxx:[0-9]+: Bad UTF-8 string for Desktop\n");
  plat::BadUtf8 e("survives while off");
  EXPECT_STREQ(e.message(), "survives while off");
}

}  // namespace
