/*
 * Checks the helpers for plain char arrays and plat::String, the owner of a heap text. Helpers
 * that return new memory leave it to the caller, so the tests pass the result to String::adopt,
 * which frees it later. The appending helpers get the size of the whole array, must stay within it
 * and must not leave half a UTF-8 character at the cut.
 */
#include "plat/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "plat/Exception.h"

namespace {

TEST(PlainText, LengthsAndCopiesAcceptNull) {
  EXPECT_EQ(plat::strLen(nullptr), 0);
  EXPECT_EQ(plat::strLen("abc"), 3);
  EXPECT_EQ(plat::strLenMax(nullptr, 5), 0);
  EXPECT_EQ(plat::strLenMax("abcdef", 4), 4);
  EXPECT_EQ(plat::strLenMax("ab", 4), 2);
  // A negative maximum means no limit.
  EXPECT_EQ(plat::strLenMax("abcdef", -1), 6);
  EXPECT_EQ(plat::strDup(nullptr), nullptr);
  plat::String cut = plat::String::adopt(plat::strDup("abcdef", 3));
  EXPECT_STREQ(cut.get(), "abc");
  plat::String f = plat::String::adopt(plat::strFormat("%s=%d", "n", 42));
  EXPECT_STREQ(f.get(), "n=42");
  EXPECT_TRUE(plat::strIsEmpty(nullptr));
  EXPECT_TRUE(plat::strIsEmpty(""));
  EXPECT_FALSE(plat::strIsEmpty("x"));
}

TEST(PlainText, SecureZeroAndConstantTimeCompare) {
  char secret[] = "hunter2";
  // sizeof includes the terminator, so the loop below checks all 8 bytes.
  plat::secureZero(secret, sizeof(secret));
  for (char c : secret)
    EXPECT_EQ(c, 0);
  EXPECT_TRUE(plat::memEqualConstTime("abcd", "abcd", 4));
  EXPECT_FALSE(plat::memEqualConstTime("abcd", "abce", 4));
  // With length 0 nothing is compared, so different texts count as equal.
  EXPECT_TRUE(plat::memEqualConstTime("x", "y", 0));
}

struct CatCase {
  const char* name;
  // Size of the whole array, terminator included: 8 leaves room for 7 bytes.
  int size;
  const char* start;
  const char* text;
  // Bytes of text to use at most; -1 takes all of it.
  int len;
  const char* expected;
};
// With size 16, 13 letters and a 2-byte character fill 15 bytes plus the terminator, so a second
// such character is dropped. With size 8 and 5 letters, 2 bytes are free, too few for a 3-byte
// character, so none of it is written.
const CatCase kCatCases[] = {
    {"fits whole", 16, "abcdefghijklm", "\xC3\xA9", -1, "abcdefghijklm\xC3\xA9"},
    {"second char cut away", 16, "abcdefghijklm", "\xC3\xA9\xC3\xA9", -1, "abcdefghijklm\xC3\xA9"},
    {"lead byte alone is dropped", 8, "abcdef", "\xC3\xA9", -1, "abcdef"},
    {"3-byte char cut", 8, "abcde", "\xE2\x82\xAC", -1, "abcde"},
    {"4-byte char cut", 8, "abcd", "\xF0\x9F\x98\x80", -1, "abcd"},
    {"ASCII cut", 8, "abc", "defghijk", -1, "abcdefg"},
    {"array already full", 4, "abc", "x", -1, "abc"},
    {"length limits text", 16, "abc", "defg", 2, "abcde"},
    {"null text", 8, "abc", nullptr, -1, "abc"},
    {"continuation run left alone", 6, "", "\x80\x80\x80\x80\x80\x80", -1, "\x80\x80\x80\x80\x80"},
};

TEST(StrCatSafe, CutsNeverInsideCharacter) {
  for (const auto& c : kCatCases) {
    SCOPED_TRACE(c.name);
    char array[32];
    // The array is larger than any size in the table, and the filler at index size shows a write
    // past the stated end.
    memset(array, 'Z', sizeof(array));
    strcpy(array, c.start);
    plat::strCatSafe(array, c.size, c.text, c.len);
    EXPECT_STREQ(array, c.expected);
    EXPECT_EQ(array[c.size], 'Z') << "wrote past the array";
  }
}

TEST(StrCatFmtSafe, CutsFormattedTextTheSameWay) {
  char a8[8] = "ab";
  plat::strCatFmtSafe(a8, sizeof(a8), "%s%s", "cdef", "\xC3\xA9");
  EXPECT_STREQ(a8, "abcdef");  // only the lead byte of the 'é' would fit
  char a16[16] = "";
  plat::strCatFmt16(a16, "%d-%s", 12345, "abcdefghijk");
  // 5 digits, the dash and 9 letters make 15 bytes, the most a 16-byte array holds.
  EXPECT_STREQ(a16, "12345-abcdefghi");
  char a64[64] = "System-";
  plat::strCatFmt64(a64, "%d", 4);
  EXPECT_STREQ(a64, "System-4");
  char a128[128] = "";
  plat::strCatFmt128(a128, "%s", std::string(200, 'p').c_str());
  EXPECT_EQ(strlen(a128), 127u);
  char a256[256] = "x";
  plat::strCatFmt256(a256, "%c", 'y');
  EXPECT_STREQ(a256, "xy");
}

TEST(StrCopySafe, CopiesAtMostSizeMinusOne) {
  char a[4] = "zzz";
  plat::strCopySafe(a, "abcdef", sizeof(a));
  EXPECT_STREQ(a, "abc");
  // Null empties the array instead of leaving the old text in it.
  plat::strCopySafe(a, nullptr, sizeof(a));
  EXPECT_STREQ(a, "");
}

TEST(StrAppendCodepoint, LowersCountToFit) {
  char a[8] = "ab";
  // The character takes 3 bytes and 5 are free, so the count drops from 3 to 1. That leaves 2
  // bytes, so of the five 'x' below two are written.
  plat::strAppendCodepoint(a, sizeof(a), 0x20AC, 3);  // room for one copy only
  EXPECT_STREQ(a, "ab\xE2\x82\xAC");
  plat::strAppendCodepoint(a, sizeof(a), 'x', 5);
  EXPECT_STREQ(a,
               "ab\xE2\x82\xAC"
               "xx");
  plat::strAppendCodepoint(a, sizeof(a), 0x20AC, 1);  // not one copy fits
  EXPECT_STREQ(a,
               "ab\xE2\x82\xAC"
               "xx");
  // The last Unicode code point is 0x10FFFF; a value beyond it throws even though the array is
  // already full.
  EXPECT_THROW(plat::strAppendCodepoint(a, sizeof(a), 0x110000, 1), plat::Exception);
}

TEST(String, OwnsCopiesAndHandsOver) {
  plat::String s("secret");
  plat::String copy(s);
  EXPECT_NE(copy.get(), s.get());
  EXPECT_STREQ(copy.get(), "secret");
  s.assign("other", 3);
  EXPECT_STREQ(s.get(), "oth");
  s.take(nullptr);
  EXPECT_TRUE(s.isNull());
  // str() gives "" for a null String, so its result can be used as a text without a check.
  EXPECT_STREQ(s.str(), "");
  s.take(plat::strDup("owned"));
  plat::String moved(std::move(s));
  EXPECT_STREQ(moved.get(), "owned");
  EXPECT_TRUE(s.isNull());
  s = moved;
  EXPECT_STREQ(s.get(), "owned");
  // The source lies in the buffer being replaced, so it must be copied before that buffer is
  // freed.
  s.assign(s.get() + 1);  // from its own text
  EXPECT_STREQ(s.get(), "wned");
  char* raw = s.release();
  EXPECT_TRUE(s.isNull());
  // release() leaves the caller as owner, and the memory came from new[].
  delete[] raw;
}

}  // namespace
