/*
 * Checks the text buffer through its C-string view, its array, its length and its capacity. Each
 * test builds a text with appends, formats or edits, then compares the whole result, so a lost
 * terminator or a stale length shows up as a wrong string. The array appears with the first
 * appended text, grows in powers of two and belongs to the object until release() hands it over.
 * The last two tests pin the kept length: it must make appends cheap and still follow edits made
 * directly in the array.
 */
#include "plat/DString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(DString, CapacityForRoundsToPowerOfTwo) {
  // The argument counts the terminator too: the appends in the next test show that 8 characters
  // need 9 bytes and so get 16. The smallest array is 8 bytes, even for 0.
  const std::pair<int, int> cases[] = {{0, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {1000, 1024}};
  for (const auto& [n, cap] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(plat::DString::capacityFor(n), cap);
  }
}

TEST(DString, FirstAppendCreatesArrayNullAppendsNothing) {
  plat::DString d;
  EXPECT_EQ(d.buf(), nullptr);
  // A null text must not create the array, and str() still gives "" while buf() is null.
  d += nullptr;
  EXPECT_EQ(d.buf(), nullptr);
  EXPECT_STREQ(d.str(), "");
  d += "abc";
  ASSERT_NE(d.buf(), nullptr);
  EXPECT_STREQ(d.buf(), "abc");
  EXPECT_EQ(d.capacity(), 8);
  // Takes only the first 5 bytes, "defgh". Together with "abc" that is 8 characters plus the
  // terminator, 9 bytes, which no longer fit in 8.
  d.append("defghijk", 5);
  EXPECT_STREQ(d.str(), "abcdefgh");
  EXPECT_EQ(d.capacity(), 16);
  // The result needs 17 bytes and the array has 16, so the source text must stay readable until it
  // has been copied into the larger array.
  d += d.str();  // from its own array while it grows
  EXPECT_STREQ(d.str(), "abcdefghabcdefgh");
}

TEST(DString, AppendfGrowsToWholeResult) {
  std::string arg(100, 'q');
  plat::DString d;
  d.appendf("%s", arg.c_str());
  EXPECT_EQ(std::string(d.str()), arg);
  // 100 characters and the terminator make 101 bytes, rounded up to 128.
  EXPECT_EQ(d.capacity(), 128);
  d.appendf("-%d", 7);
  EXPECT_EQ(std::string(d.str()), arg + "-7");
  plat::DString f(plat::kFmt, "[unknown encoding %d]", -3);
  EXPECT_STREQ(f.str(), "[unknown encoding -3]");
  plat::DString empty;
  empty.appendf("%s", "");
  EXPECT_STREQ(empty.str(), "");
}

TEST(DString, AppendCodepoint) {
  plat::DString d;
  // The second argument is a repeat count: U+20AC takes three bytes in UTF-8, so two of them add
  // six.
  d.appendCodepoint(0x20AC, 2);
  EXPECT_STREQ(d.str(), "\xE2\x82\xAC\xE2\x82\xAC");
  d.appendCodepoint('a', 0);
  EXPECT_STREQ(d.str(), "\xE2\x82\xAC\xE2\x82\xAC");
  try {
    // 0x10FFFF is the last Unicode code point. The range check has to come before any write, as
    // the text is compared again after the exception.
    d.appendCodepoint(0x110000, 1);
    FAIL() << "not raised";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Unicode out of range");
  }
  EXPECT_STREQ(d.str(), "\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(DString, ReplaceRange) {
  struct Case {
    const char* start;
    int from, to;
    const char* text;
    const char* expected;
  };
  // The range is half open: 1 to 4 of "hello" removes "ell" and leaves "ho". An empty range at the
  // end, 5 to 5, works as an append, and a null text just deletes. An invalid range leaves the
  // text as it was, without an exception.
  const Case cases[] = {
      {"hello world", 0, 5, "bye", "bye world"},
      {"hello", 5, 5, " there, a long tail", "hello there, a long tail"},
      {"hello", 1, 4, nullptr, "ho"},
      {"hello", 3, 2, "x", "hello"},   // from > to
      {"hello", 2, 9, "x", "hello"},   // to past the end
      {"hello", -1, 2, "x", "hello"},  // negative from
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    plat::DString d(c.start);
    d.replaceRange(c.from, c.to, c.text);
    EXPECT_STREQ(d.str(), c.expected);
  }
}

TEST(DString, ReplaceAll) {
  struct Case {
    const char* source;
    const char* pattern;
    const char* replacement;
    const char* expected;
  };
  // Matches don't overlap, and the scan goes on after each one: in "aaa" the pair at 0 becomes "b"
  // and the single "a" left over is copied, giving "ba". A null replacement removes the matches.
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"a.b.c", ".", nullptr, "abc"},
      {"none", "x", "y", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The starting ">" proves that the static form appends to its output instead of overwriting
    // it.
    plat::DString out(">");
    plat::DString::replaceAll(out, c.source, c.pattern, c.replacement);
    EXPECT_EQ(std::string(out.str()), std::string(">") + c.expected);
    plat::DString inPlace(c.source);
    // Unlike the static form, this one changes the object's own text.
    inPlace.replaceAllCopy(c.pattern, c.replacement);
    EXPECT_STREQ(inPlace.str(), c.expected);
  }
  plat::DString untouched;
  untouched.replaceAllCopy("a", "b");
  EXPECT_EQ(untouched.buf(), nullptr);
}

TEST(DStringDeathTest, ReplaceAllOfEmptyPatternStops) {
  plat::DString out;
  // An empty pattern matches without consuming anything, so a scan could not advance. The
  // assertion ends the process, which is why this runs as a death test.
  EXPECT_DEATH(plat::DString::replaceAll(out, "abc", "", "x"), "Assertion 'findLen' failed at");
}

TEST(DString, InsertEvery) {
  plat::DString d("0a1b2c");
  // The separator goes between groups and not after the last one, so six characters in pairs get
  // two separators, and a short last group gets nothing after it.
  d.insertEvery('-', 2);
  EXPECT_STREQ(d.str(), "0a-1b-2c");
  plat::DString odd("0a1b2");
  odd.insertEvery('-', 2);
  EXPECT_STREQ(odd.str(), "0a-1b-2");
}

TEST(DString, MakeValidUtf8) {
  plat::DString good("caf\xC3\xA9");
  EXPECT_FALSE(good.makeValidUtf8());
  EXPECT_STREQ(good.str(), "caf\xC3\xA9");
  // The literal is split because a hex escape takes every hex digit that follows: "\x82b" would be
  // read as one escape.
  plat::DString bad(
      "a\xE2\x82"
      "b\x80");
  // The result tells whether anything was replaced. The cut-off sequence E2 82 becomes one U+FFFD,
  // not one per byte, and the stray 80 becomes another.
  EXPECT_TRUE(bad.makeValidUtf8());
  EXPECT_STREQ(bad.str(),
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD");
  // The repaired text is 8 bytes in an array of exactly 9, which is no power of two. The append
  // below checks that growth copes with such a capacity.
  EXPECT_EQ(bad.capacity(), bad.length() + 1);
  bad += "more text to grow";
  EXPECT_STREQ(bad.str(),
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBDmore text to grow");
}

TEST(DString, CopiesAreIndependent) {
  plat::DString a("abc");
  plat::DString b(a);
  b += "d";
  a = b;
  b += "e";
  EXPECT_STREQ(a.str(), "abcd");
  EXPECT_STREQ(b.str(), "abcde");
  EXPECT_EQ(a.capacity(), b.capacity());
  plat::DString c(std::move(b));
  EXPECT_STREQ(c.str(), "abcde");
  // After release() the caller owns the array and must free it with delete[].
  char* owned = c.release();
  EXPECT_EQ(c.buf(), nullptr);
  delete[] owned;
}

// The length is kept: a long run of small appends costs the appended text,
// not a scan of what is already there each time (a 3.2 MB text built from
// 16-byte pieces took seconds while every append measured the text).
TEST(DString, ManySmallAppendsStayLinear) {
  const int n = 200000;
  auto begin = std::chrono::steady_clock::now();
  plat::DString d;
  for (int i = 0; i < n / 2; i++) {
    d += "Encoding";
    d.appendf("(%06d)", i);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  begin)
                .count();
  // Each round adds 8 bytes of "Encoding" and 8 of "(000000)" form, since i stays below 100000 and
  // fits six digits.
  EXPECT_EQ(d.length(), n / 2 * 16);
  EXPECT_LT(ms, 500);
}

// Whatever changes the text keeps the length right, including writes into
// the array handed out.
TEST(DString, LengthFollowsEveryChange) {
  plat::DString d("hello world");
  d.truncate(5);
  EXPECT_EQ(d.length(), 5);
  d += "!";
  EXPECT_STREQ(d.str(), "hello!");
  // The length known so far was 6. A terminator written through buf() must shorten it to 2, and
  // the next append must start there, giving "hep".
  d.buf()[2] = '\0';
  EXPECT_EQ(d.length(), 2);
  d += "p";
  EXPECT_STREQ(d.str(), "hep");
  d.replaceRange(1, 2, "ell");
  EXPECT_EQ(d.length(), 5);
  d.replaceAll("l", "LL");
  EXPECT_STREQ(d.str(), "heLLLLp");
  EXPECT_EQ(d.length(), 7);
  plat::DString copy(d);
  // U+00E9 is two bytes in UTF-8, so two of them take the length from 7 to 11: length() counts
  // bytes.
  copy.appendCodepoint(0xe9, 2);
  EXPECT_EQ(copy.length(), 11);
  plat::DString moved(std::move(copy));
  EXPECT_EQ(moved.length(), 11);
  // Groups are counted in characters, not bytes: the 9 characters make three groups and get two
  // separators, 11 + 2 = 13 bytes. Counting bytes would have split off the last character.
  moved.insertEvery('-', 3);
  EXPECT_STREQ(moved.str(), "heL-LLL-p\xc3\xa9\xc3\xa9");
  EXPECT_EQ(moved.length(), 13);
  // Releasing also resets the length, and the object can be filled again afterwards.
  delete[] moved.release();
  EXPECT_EQ(moved.length(), 0);
  moved += "again";
  EXPECT_EQ(moved.length(), 5);
}

}  // namespace
