/*
 * Pins down how the text helpers treat separators, null texts, letter case, wrapping, variables
 * and quoting. Most tests walk a table of inputs and expected results and name the current row
 * with SCOPED_TRACE, so a failure tells which row broke. The tokeniser tests share one helper that
 * drives a cursor to its end and collects the pieces. Variable expansion runs in a fixture because
 * it reads the process environment, and quoting is checked by splitting the quoted text again.
 */
#include "plat/textUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs a tokeniser over a copy of text until the cursor runs out.
template <typename Split>
std::vector<std::string> tokens(const char* text, Split split) {
  // The tokenisers write NULs over the separators, so they need a writable copy and not the
  // literal.
  std::string buf(text);
  char* cursor = buf.data();
  std::vector<std::string> out;
  // A null cursor is the end signal, not a null token. With \",,,\" and skipping, the first call
  // returns null and ends the cursor at once, which is recorded as one \"<null>\". A tokeniser
  // that left the cursor set at the end would keep this loop running.
  while (cursor) {
    char* tok = split(&cursor);
    out.push_back(tok ? tok : "<null>");
  }
  return out;
}

using Tokens = std::vector<std::string>;

TEST(StrSplit, Tokens) {
  struct Case {
    const char* text;
    bool skip;
    Tokens expected;
  };
  // An empty text without skipping is still one empty token. In \",,a,,\" with skipping, the call
  // that returns \"a\" also eats the trailing commas and ends the cursor, so no \"<null>\"
  // follows.
  const Case cases[] = {
      {"a,,b", false, {"a", "", "b"}}, {"a,,b", true, {"a", "b"}}, {",,,", true, {"<null>"}},
      {",a,", false, {"", "a", ""}},   {",,a,,", true, {"a"}},     {"", false, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.skip ? " skip" : ""));
    EXPECT_EQ(tokens(c.text, [&](char** cur) { return plat::strSplit(cur, ',', c.skip); }),
              c.expected);
  }
  // Calling again after the last token has to be harmless: a null cursor gives null.
  char* none = nullptr;
  EXPECT_EQ(plat::strSplit(&none, ','), nullptr);
}

TEST(StrSplitAny, ReportsSeparator) {
  std::string buf = "k=v;x";
  char* cursor = buf.data();
  // The start value is neither a separator nor NUL, so the checks below show that each call writes
  // it.
  char sep = 'X';
  EXPECT_STREQ(plat::strSplitAny(&cursor, "=;", &sep, false), "k");
  EXPECT_EQ(sep, '=');
  EXPECT_STREQ(plat::strSplitAny(&cursor, "=;", &sep, false), "v");
  EXPECT_EQ(sep, ';');
  EXPECT_STREQ(plat::strSplitAny(&cursor, "=;", &sep, false), "x");
  // The last token ends at the terminator, not at a separator, and this is reported as NUL in
  // place of the earlier ';'.
  EXPECT_EQ(sep, '\0');
  EXPECT_EQ(cursor, nullptr);
  // A null third argument means the separator is not wanted. Blanks and tabs mix freely within one
  // skipped run.
  EXPECT_EQ(
      tokens(" \t a \t b ", [](char** c) { return plat::strSplitAny(c, " \t", nullptr, true); }),
      (Tokens{"a", "b"}));
}

TEST(StrSplitStr, Tokens) {
  // The four colons after \"b\" are two separators back to back, hence the empty token between
  // \"b\" and \"c\".
  EXPECT_EQ(tokens("a::b::::c", [](char** c) { return plat::strSplitStr(c, "::", false); }),
            (Tokens{"a", "b", "", "c"}));
  EXPECT_EQ(tokens("::a::::c::", [](char** c) { return plat::strSplitStr(c, "::", true); }),
            (Tokens{"a", "c"}));
}

TEST(StrSplitLast, CutsAtLastOccurrence) {
  std::string buf = "archive.tar.gz";
  char* cursor = buf.data();
  EXPECT_STREQ(plat::strSplitLast(&cursor, '.'), "gz");
  // The head stays at the cursor, so a further call would cut \"tar\" from it.
  EXPECT_STREQ(cursor, "archive.tar");
  std::string plain = "README";
  cursor = plain.data();
  EXPECT_STREQ(plat::strSplitLast(&cursor, '.'), "README");
  EXPECT_EQ(cursor, nullptr);
}

TEST(TextCompare, NullTextsAndCases) {
  EXPECT_EQ(plat::compareStrings(nullptr, nullptr), 0);
  EXPECT_LT(plat::compareStrings(nullptr, ""), 0);
  EXPECT_GT(plat::compareStrings("", nullptr), 0);
  EXPECT_EQ(plat::compareStrings("ab", "ab"), 0);
  EXPECT_EQ(plat::compareStrings("a\xFF", "a\x01"), 0xFF - 0x01);  // unsigned bytes
  EXPECT_LT(plat::compareStrings("ab", "abc"), 0);

  struct Case {
    const char* text;
    const char* affix;
    bool starts, startsNoCase, ends, endsNoCase;
  };
  // A null text acts like an empty one, and a null affix matches like an empty one. \"abc\"
  // against \"ab\" covers an affix longer than the text, where a suffix check must not step in
  // front of the text.
  const Case cases[] = {
      {"Logfile.txt", "Log", true, true, false, false},
      {"Logfile.txt", "log", false, true, false, false},
      {"Logfile.txt", ".TXT", false, false, false, true},
      {"Logfile.txt", ".txt", false, false, true, true},
      {"ab", "abc", false, false, false, false},
      {nullptr, "", true, true, true, true},
      {nullptr, "a", false, false, false, false},
      {"x", nullptr, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "<null>") + " / " + (c.affix ? c.affix : "<null>"));
    EXPECT_EQ(plat::strStartsWith(c.text, c.affix), c.starts);
    EXPECT_EQ(plat::strStartsWithNoCase(c.text, c.affix), c.startsNoCase);
    EXPECT_EQ(plat::strEndsWith(c.text, c.affix), c.ends);
    EXPECT_EQ(plat::strEndsWithNoCase(c.text, c.affix), c.endsNoCase);
  }
}

TEST(TextSearch, CaseStrAndHasChar) {
  const char* text = "Content-Type: Text";
  // \"Content-\" has eight characters, so the match starts at offset 8.
  EXPECT_EQ(plat::strCaseStr(text, "type"), text + 8);
  EXPECT_EQ(plat::strCaseStr(text, "none"), nullptr);
  EXPECT_EQ(plat::strCaseStr(text, ""), text);
  EXPECT_EQ(plat::strCaseStr(text, nullptr), text);
  // The cast picks the const overload; a bare nullptr would fit both and not compile.
  EXPECT_EQ(plat::strCaseStr(static_cast<const char*>(nullptr), "x"), nullptr);
  EXPECT_TRUE(plat::strHasChar(text, nullptr, ':'));
  // The colon sits at offset 12, and the end of the range is exclusive, so it is just outside.
  EXPECT_FALSE(plat::strHasChar(text, text + 12, ':'));
  EXPECT_FALSE(plat::strHasChar(nullptr, nullptr, 'a'));
}

TEST(WildcardMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool caseSensitive;
    bool match;
  };
  // \"a*b*c\" against \"aXbYbZc\" needs the second star to take \"YbZ\", past a 'b' that could
  // have matched earlier. Without the final 'c' the same walk has to fail.
  const Case cases[] = {
      {"*", "anything", true, true},    {"*", "", true, true},
      {"Log*", "logdest", false, true}, {"Log*", "logdest", true, false},
      {"a*", "a", true, true},          {"ab", "a", true, false},
      {"a", "ab", true, false},         {"*dest", "LogDest", false, true},
      {"a*b*c", "aXbYbZc", true, true}, {"a*b*c", "aXbYbZ", true, false},
      {"a**", "a", true, true},         {"?", "x", true, false},  // no single-character wildcard
      {nullptr, "x", true, false},      {"*", nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern ? c.pattern : "<null>") + " ~ " +
                 (c.text ? c.text : "<null>"));
    EXPECT_EQ(plat::wildcardMatch(c.pattern, c.text, c.caseSensitive), c.match);
  }
}

TEST(TextInPlace, CaseSpaceAndRemoval) {
  struct Case {
    const char* name;
    void (*fn)(char*);
    const char* in;
    const char* out;
  };
  // The ASCII row holds a two-byte character whose bytes must come through unchanged. Vertical tab
  // is not in the set of spaces, so it stops the skipping although a blank follows it. A text of
  // blanks only is trimmed to nothing.
  const Case cases[] = {
      {"upper ascii", plat::strToUpperAscii, "abZ\xC3\xA9", "ABZ\xC3\xA9"},
      {"lower ascii", plat::strToLowerAscii, "ABz", "abz"},
      {"upper", plat::strToUpper, "abc", "ABC"},
      {"lower", plat::strToLower, "ABC", "abc"},
      {"skip space", plat::strSkipSpace, " \t\r\n x y ", "x y "},
      {"skip keeps other control", plat::strSkipSpace, "\v x", "\v x"},
      {"trim right", plat::strTrimRight, " x y \t\r\n", " x y"},
      {"trim all", plat::strTrimRight, "  ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf = c.in;
    c.fn(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out);
  }
  EXPECT_FALSE(plat::strHasNonSpace(" \t\r\n"));
  EXPECT_TRUE(plat::strHasNonSpace(" \v"));
  EXPECT_FALSE(plat::strHasNonSpace(nullptr));
  std::string digits = "0a-1b:2c";
  plat::strRemoveChars(digits.data(), "-:");
  EXPECT_STREQ(digits.c_str(), "0a1b2c");
  plat::DString d("0a1b2c");
  // The separator goes between groups of two, with none after the last group.
  plat::strInsertEvery(d, '-', 2);
  EXPECT_STREQ(d.str(), "0a-1b-2c");
}

TEST(TextCopies, MallocCopyVolatileCopyAndHash) {
  char* m = plat::strDupMalloc("abc");
  EXPECT_STREQ(m, "abc");
  // The copy comes from malloc, so it is released with free and not delete.
  free(m);
  EXPECT_EQ(plat::strDupMalloc(nullptr), nullptr);
  char dst[4] = {};
  // Four bytes are the three letters and the terminator.
  plat::memCopyVolatile(dst, "key", 4);
  EXPECT_STREQ(dst, "key");
  // Exact values fix the hash itself: another start value, multiplier or order of steps would show
  // here. The empty text gives the bare start value, as no byte is mixed in.
  EXPECT_EQ(plat::strHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(plat::strHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(plat::strHash("foobar"), 0x85944171f73967e8ull);
}

TEST(WrapText, Cases) {
  struct Case {
    const char* in;
    int width, indent;
    const char* out;
  };
  // In \"aa bb cc\" the first two words take 2 + 1 + 2 = 5 columns and just fit, while the third
  // would need 8. In \"one\\ntwo three\" the second line would need 3 + 1 + 5 = 9 of 8 columns, so
  // \"three\" moves down behind an indent of one. A word wider than the limit is left whole.
  const Case cases[] = {
      {"aaa bbb", 5, 2, "aaa\n  bbb"},
      {"averyveryverylongword", 5, 2, "averyveryverylongword"},
      {"aa bb cc", 5, 0, "aa bb\ncc"},
      {"  lead  x", 20, 0, "  lead  x"},
      {"a b   ", 20, 0, "a b"},
      {"one\ntwo three", 8, 1, "one\ntwo\n three"},
      {"x \xE4\xB8\xAD\xE4\xB8\xAD", 4, 0, "x\n\xE4\xB8\xAD\xE4\xB8\xAD"},
  };
  const char* old = setlocale(LC_CTYPE, nullptr);
  // A later setlocale call may overwrite the text behind the returned pointer, so it is copied
  // before the locale changes.
  std::string saved = old ? old : "C";
  bool utf8Locale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Column widths of these characters depend on a UTF-8 locale; the ASCII rows run without one.
    if (!utf8Locale && std::string(c.in).find('\xE4') != std::string::npos) continue;
    plat::DString d(c.in);
    plat::wrapText(d, c.width, c.indent);
    EXPECT_STREQ(d.str(), c.out);
  }
  setlocale(LC_CTYPE, saved.c_str());
  plat::DString none;
  plat::wrapText(none, 5, 1);
  // A DString without a buffer must stay so and not turn into an empty text.
  EXPECT_EQ(none.buf(), nullptr);
}

class ExpandEnvVars : public testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so the one variable is set before each test
    // and removed after it, and the other is made sure to be absent.
    setenv("ZEL_TEST_HOME", "/home/u", 1);
    unsetenv("ZEL_TEST_MISSING");
  }
  void TearDown() override { unsetenv("ZEL_TEST_HOME"); }
};

TEST_F(ExpandEnvVars, References) {
  plat::StrMap vars;
  // The map gives the name another value than the environment does, so the result tells which one
  // was asked.
  vars.set("ZEL_TEST_HOME", "/from/map");
  vars.set("V", "val");
  struct Case {
    const char* in;
    bool useVars;
    bool useEnv;
    const char* out;
  };
  // The slash ends an unbraced name, while braces let a letter follow directly. In \"$V_$V\" the
  // first name is \"V_\", which is unknown and gives nothing, and the second gives \"val\".
  const Case cases[] = {
      {"$ZEL_TEST_HOME/x", false, true, "/home/u/x"},
      {"${ZEL_TEST_HOME}x", false, true, "/home/ux"},
      {"$ZEL_TEST_HOME/x", true, true, "/from/map/x"},  // the map is asked first
      {"a$$b", false, true, "a$b"},
      {"a$-b", false, true, "a-b"},
      {"a${}b", false, true, "a$b"},
      {"end$", false, true, "end"},
      {"${V", true, false, "val"},  // unclosed brace runs to the end
      {"$ZEL_TEST_MISSING/y", false, true, "/y"},
      {"$ZEL_TEST_HOME", false, false, ""},  // environment not consulted
      {"$V_$V", true, false, "val"},         // '_' belongs to the name V_
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The old content must be gone afterwards: this function replaces its output and does not
    // append.
    plat::DString out("old");
    plat::expandEnvVars(out, c.in, c.useVars ? &vars : nullptr, false, c.useEnv);
    EXPECT_STREQ(out.str(), c.out);
  }
}

TEST_F(ExpandEnvVars, StrictRaisesForUnknownName) {
  plat::DString out("old");
  try {
    plat::expandEnvVars(out, "a$ZEL_TEST_MISSING", nullptr, true, true);
    FAIL() << "not raised";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "unknown environment variable: ZEL_TEST_MISSING");
  }
  // Neither the old content nor the \"a\" already expanded may be left after the exception.
  EXPECT_STREQ(out.str(), "");
}

TEST(SplitCommandLine, Cases) {
  struct Case {
    const char* name;
    const char* in;
    Tokens args;
  };
  // The texts are escaped for C++ as well: the second row is an 'a', three backslashes, a quote
  // and a 'b'. Three backslashes give one backslash and a literal quote; two give one backslash
  // and a quote that opens a group.
  const Case cases[] = {
      {"quoted group", "a \"b c\" d", {"a", "b c", "d"}},
      {"odd backslashes before quote", "a\\\\\\\"b", {"a\\\"b"}},
      {"even backslashes before quote", "a\\\\\"b c\"", {"a\\b c"}},
      {"backslashes alone literal", "c:\\dir\\ x", {"c:\\dir\\", "x"}},
      {"empty quotes", "\"\"", {""}},
      {"tabs only", "\t\t", {}},
      {"line feed belongs to arg", "a\nb c", {"a\nb", "c"}},
      {"leading separators", "  \t x", {"x"}},
      {"unterminated quote", "\"a b", {"a b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::StringList list = plat::splitCommandLine(c.in);
    Tokens got;
    for (const auto& s : list)
      got.push_back(s.str());
    EXPECT_EQ(got, c.args);
  }
  EXPECT_TRUE(plat::splitCommandLine(nullptr).empty());
}

TEST(AppendQuotedArg, QuotesAndRoundTrips) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  // The trailing backslash of \"c:\\my dir\\\" is doubled, or it would escape the closing quote.
  // Backslashes alone need no quotes and stay as they are.
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"c:\\my dir\\", "\"c:\\my dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"back\\slash", "back\\slash"},
      {"x\\\\", "x\\\\"},
  };
  plat::DString all;
  Tokens args;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    plat::DString one;
    plat::appendQuotedArg(one, c.arg);
    EXPECT_STREQ(one.str(), c.quoted);
    plat::StringList back = plat::splitCommandLine(one.str());
    // Stops the test here, as the next line reads the first element.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_STREQ(back[0].str(), c.arg);
    plat::appendQuotedArg(all, c.arg);
    args.push_back(c.arg);
  }
  // All arguments together form one command line, which shows that the blanks put between them
  // separate them and that the empty first argument is not lost.
  plat::StringList back = plat::splitCommandLine(all.str());
  Tokens got;
  for (const auto& s : back)
    got.push_back(s.str());
  EXPECT_EQ(got, args);
}

}  // namespace
