/*
 * Checks plat::Regex from compiling patterns, /../ literals and s/../../ substitutions to
 * matching, replacing, splitting and quoting. Most tests walk a table and put the row at hand into
 * SCOPED_TRACE, so a failure names its pattern or text. Error rows pin the exact message, and
 * match rows count in bytes, not characters. The exec and split tables share one marker for groups
 * that took no part. Further tests build their own input: long texts that bound the running time,
 * and random patterns whose results are compared between a short text and a padded copy.
 */
#include "plat/Regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plat/Exception.h"

namespace {

using plat::Regex;

constexpr int kI = Regex::kIgnoreCase;
constexpr int kM = Regex::kMultiline;
constexpr int kS = Regex::kDotAll;

// The compile failure's message, or "" when the pattern compiles.
std::string compileError(const std::string& pattern, int flags = 0) {
  try {
    Regex re(pattern.c_str(), flags);
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "";
}

// groups(2) gives "((a))". The tables use it to pin the nesting limit: 16 levels compile and 17
// are refused, and a (?:...) around 16 counts as a level too.
std::string groups(int depth) {
  return std::string(depth, '(') + "a" + std::string(depth, ')');
}

struct CompileErrorCase {
  // A std::string, since some patterns are built at run time from groups() or a repeat count.
  std::string pattern;
  const char* message;
};
const CompileErrorCase kCompileErrors[] = {
    {"a{2}", "unsupported UNSAFE counted quantifier"},
    {"x{", "unsupported UNSAFE counted quantifier"},
    {"(a)\\1", "unsupported UNSAFE backreference"},
    {"\\9", "unsupported UNSAFE backreference"},
    {"(?=a)", "unsupported lookahead assertion '(?=...'"},
    {"(?!a)", "unsupported lookahead assertion '(?!...'"},
    {"}", "unexpected metacharacter '}'"},
    {"{", "unexpected metacharacter '{'"},
    {"]", "unexpected metacharacter ']'"},
    {"*a", "unexpected metacharacter '*'"},
    {"a**", "unexpected metacharacter '*'"},
    {"a+?+", "unexpected metacharacter '+'"},
    {"^*", "unexpected metacharacter '*'"},
    {"(?<n>a)", "unexpected metacharacter '?'"},
    {"a)", "trailing characters: \")\""},
    {"a)b(c)", "trailing characters: \")b(c)\""},
    {"(a", "expected closing ')'"},
    {"(?:a|b", "expected closing ')'"},
    {"[a", "expected closing ']'"},
    {"[a\\]", "expected closing ']'"},
    {"\\01", "illegal decimal escape sequence"},
    {"[\\01]", "illegal decimal escape sequence"},
    {"a\\", "unterminated escape sequence"},
    {"[\\", "unterminated escape sequence"},
    {"\\c1", "expected control letter after '\\c'"},
    {"\\c", "expected control letter after '\\c'"},
    {"\\xg1", "expected hex escape after '\\x'"},
    {"\\x1", "expected hex escape after '\\x'"},
    {"\\u12", "expected Unicode escape after '\\u'"},
    {"\\uDC00", "unexpected low surrogate"},
    {"\\uD83D", "expected low surrogate after high surrogate"},
    {"\\uD83D\\u0041", "expected low surrogate after high surrogate"},
    {"\\q", "invalid escape sequence '\\q'"},
    {"\\k", "invalid escape sequence '\\k'"},
    {"[\\B]", "invalid class escape sequence '\\B'"},
    {"[\\1]", "invalid class escape sequence '\\1'"},
    {groups(17), "unsupported depth of nested expressions"},
    {"(?:" + groups(16) + ")", "unsupported depth of nested expressions"},
    {std::string(100000, '('), "unsupported depth of nested expressions"},
};

TEST(RegexCompile, RefusedPatternsNameTheReason) {
  for (const auto& c : kCompileErrors) {
    // Cut to 40 bytes because one of the patterns is 100000 parentheses long.
    SCOPED_TRACE(c.pattern.substr(0, 40));
    EXPECT_EQ(compileError(c.pattern), c.message);
  }
}

TEST(RegexCompile, AcceptedPatterns) {
  const std::string patterns[] = {
      "",
      groups(16),
      "a|",
      "|",
      "(|a)",
      "[]",
      "[^]",
      "[a-]",
      "[-a]",
      "[z-a]",
      "[\\d-z]",
      "\\0",
      "/",
      "a*?b+?c??",
      "\\b\\B^$",
      "\\/\\-\\é",
      "[\\b\\cA-\\x7f]",
      "\\uD83D\\uDE00",
      "caf\xC3\xA9",
      "(?:)",
      "()",
  };
  for (const auto& p : patterns) {
    SCOPED_TRACE(p);
    EXPECT_EQ(compileError(p), "");
  }
  // (?:...) doesn't count as a group, which leaves a, c and d.
  EXPECT_EQ(Regex("(a)(?:b(c))(d)").groupCount(), 3);
}

TEST(RegexCompile, PatternMustBeUtf8) {
  // None of these is UTF-8: 0xFF never occurs in it, C0 80 is an overlong form of zero, and ED A0
  // 80 encodes a surrogate.
  for (const char* p : {"\xFF", "a\xC0\x80", "[\xED\xA0\x80]"}) {
    SCOPED_TRACE(p);
    try {
      Regex re(p);
      ADD_FAILURE() << "compiled";
    } catch (plat::BadUtf8& e) {
      EXPECT_STREQ(e.message(), "Bad UTF-8 string");
    }
  }
}

struct LiteralCase {
  const char* text;
  const char* error;  // "" when it compiles
  int flags;
  // Flags are read up to the first character that can't be part of a word. So " rest" and "," are
  // left over, while '1' and '_' count as flags and are refused. Rows with an error don't check
  // this field.
  const char* rest;  // what follows the literal
};
const LiteralCase kLiterals[] = {
    {"/ab/", "", 0, ""},
    {"/ab/im rest", "", kI | kM, " rest"},
    {"/ab/s,", "", kS, ","},
    {"/[/]\\//x", "invalid flag 'x'", 0, ""},
    {"/ab/gi", "unsupported flag 'g'", 0, ""},
    {"/ab/y", "unsupported flag 'y'", 0, ""},
    {"/ab/u", "invalid flag 'u'", 0, ""},
    {"/ab/ii", "invalid flag 'i'", 0, ""},
    {"/ab/1", "invalid flag '1'", 0, ""},
    {"/ab/_", "invalid flag '_'", 0, ""},
    {"ab/", "expected '/'-delimited regex", 0, ""},
    {"/ab", "expected terminating '/'", 0, ""},
    {"/[ab/", "expected terminating ']'", 0, ""},
    {"/ab\\", "unterminated escape sequence", 0, ""},
    {"/a\nb/", "illegal line break in literal", 0, ""},
    {"/a\xE2\x80\xA8/", "illegal line break in literal", 0, ""},
    {"/a)/", "trailing characters: \")\"", 0, ""},
    {"/(a/", "expected closing ')'", 0, ""},
};

TEST(RegexLiteral, BodyFlagsAndPosition) {
  for (const auto& c : kLiterals) {
    SCOPED_TRACE(c.text);
    // A copy, because fromLiteral moves the pointer past the literal and its flags.
    const char* pos = c.text;
    try {
      Regex re = Regex::fromLiteral(pos);
      // Fails when a row that expects an error compiles after all, since c.error is then not
      // empty.
      EXPECT_STREQ(c.error, "");
      EXPECT_EQ(re.flags(), c.flags);
      EXPECT_STREQ(pos, c.rest);
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

TEST(RegexLiteral, SlashesInClassesAndEscapes) {
  // Neither the slash inside the class nor the escaped one ends the literal, so the pattern takes
  // two slashes and an x.
  const char* pos = "/[/]\\/x/";
  Regex re = Regex::fromLiteral(pos);
  EXPECT_TRUE(re.matchesWhole("//x"));
}

struct SubstitutionCase {
  const char* text;
  const char* error;
  // The replacement after its escapes are decoded: \x41 becomes A and \cJ a line feed. $1 stays as
  // text, for replace() to fill in. It is null in rows that expect an error, where it isn't
  // compared.
  const char* replacement;
  int flags;
};
const SubstitutionCase kSubstitutions[] = {
    {"s/a(b)/[$1]\\n\\x41\\/\\\\\\$\\u00e9\\cJ/i", "", "[$1]\nA/\\$\xC3\xA9\n", kI},
    {"s/a//", "", "", 0},
    {"x/a/b/", "expected 's/../../' substitution", nullptr, 0},
    {"s/a/b", "expected terminating '/'", nullptr, 0},
    {"s/a/b\\", "unterminated escape sequence", nullptr, 0},
    {"s/a/\\q/", "invalid escape sequence '\\q'", nullptr, 0},
    {"s/a/\\x4/", "expected hex escape after '\\x'", nullptr, 0},
    {"s/a{1}/b/", "unsupported UNSAFE counted quantifier", nullptr, 0},
    {"s/a/b/g", "unsupported flag 'g'", nullptr, 0},
};

TEST(RegexSubstitution, PatternReplacementAndFlags) {
  for (const auto& c : kSubstitutions) {
    SCOPED_TRACE(c.text);
    const char* pos = c.text;
    plat::String replacement;
    try {
      Regex re = Regex::fromSubstitution(pos, replacement);
      EXPECT_STREQ(c.error, "");
      EXPECT_STREQ(replacement.get(), c.replacement);
      EXPECT_EQ(re.flags(), c.flags);
      EXPECT_STREQ(pos, "");
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

// Compared by address, not by content, so table rows must use this constant and not spell out the
// same text.
const char* const kNone = "<none>";  // no match, or a group that took no part

struct ExecCase {
  const char* pattern;
  int flags;
  // A std::string with its own length, because one row has a zero byte in the text.
  std::string text;
  int at;  // byte offset of the match, -1 for none
  std::string match;
  // Needs one entry for each capturing group of the pattern, as the test expects the slot after
  // the last entry to come back null.
  std::vector<const char*> groups;
};
// Earlier alternatives win even if a later one is longer: "a|ab" on "ab" gives "a". A group is
// cleared when its loop starts a new round, so "(?:(a)|b)+" on "ab" ends with group 1 unset, after
// the second round took the b. In "(a*)*b" an empty last round doesn't replace the "aa" already
// held.
const ExecCase kExecs[] = {
    {"a|ab", 0, "ab", 0, "a", {}},
    {"a*", 0, "aaa", 0, "aaa", {}},
    {"a*?", 0, "aaa", 0, "", {}},
    {"a+?", 0, "aaa", 0, "a", {}},
    {"", 0, "", 0, "", {}},
    {"", 0, "xy", 0, "", {}},
    {"b", 0, "abcb", 1, "b", {}},
    {"x", 0, "abc", -1, "", {}},
    {"(a+)(b*)", 0, "xaab", 1, "aab", {"aa", "b"}},
    {"(a)|b", 0, "b", 0, "b", {kNone}},
    {"(?:(a)|b)+", 0, "ab", 0, "ab", {kNone}},
    {"(a|ab)(c|bcd)(d*)", 0, "abcd", 0, "abcd", {"a", "bcd", ""}},
    {"(a*)*b", 0, "aab", 0, "aab", {"aa"}},
    {"(a*)+$", 0, "aa", 0, "aa", {"aa"}},
    {"a??b", 0, "ab", 0, "ab", {}},
    {"colou?r", 0, "my color", 3, "color", {}},
    {"\\bfoo\\b", 0, "afoo foo", 5, "foo", {}},
    {"\\Boo", 0, "foo", 1, "oo", {}},
    {"^b", 0, "a\nb", -1, "", {}},
    {"^b", kM, "a\nb", 2, "b", {}},
    {"^b", kM, "a\rb", 2, "b", {}},
    {"^b",
     kM,
     "a\xE2\x80\xA8"
     "b",
     4,
     "b",
     {}},
    {"a$", 0, "a\nb", -1, "", {}},
    {"a$", kM, "a\nb", 0, "a", {}},
    {"a$", 0, "ba", 1, "a", {}},
    {"a.c", 0, "a\nc", -1, "", {}},
    {"a.c", kS, "a\nc", 0, "a\nc", {}},
    {"a.c",
     0,
     "a\xE2\x80\xA9"
     "c",
     -1,
     "",
     {}},
    {"[a-z]+", kI, "12QkZ", 2, "QkZ", {}},
    {"k", kI, "xK", 1, "K", {}},
    {"[^k]", kI, "Kx", 1, "x", {}},
    {"\xC3\xA9", kI, "\xC3\x89", -1, "", {}},  // non-ASCII letters keep their case
    {"[^]", 0, "\n", 0, "\n", {}},
    {"[]", 0, "abc", -1, "", {}},
    {"[z-a]", 0, "az", -1, "", {}},
    {"[a-]+", 0, "x-a-", 1, "-a-", {}},
    {"[-a]+", 0, "x-a-", 1, "-a-", {}},
    {"[\\d-z]+", 0, "a5-zb", 1, "5-z", {}},
    {"\\d+", 0, "ab123c", 2, "123", {}},
    {"\\D+", 0, "12ab3", 2, "ab", {}},
    {"\\w+", 0, "-a_Z9-", 1, "a_Z9", {}},
    {"\\W+", 0, "ab-+c", 2, "-+", {}},
    {"\\s+",
     0,
     "a \t\xE3\x80\x80\xEF\xBB\xBF"
     "b",
     1,
     " \t\xE3\x80\x80\xEF\xBB\xBF",
     {}},
    {"[\\S]+", 0, " ab ", 1, "ab", {}},
    {"[\\D\\s]+", 0, "1a 2", 1, "a ", {}},
    {"[^\\W]+", 0, "-ab-", 1, "ab", {}},
    {"\\u00e9", 0, "caf\xC3\xA9", 3, "\xC3\xA9", {}},
    {"\\uD83D\\uDE00", 0, "x\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80", {}},
    {"\\cJ\\x41\\t", 0, "\nA\t", 0, "\nA\t", {}},
    {"\\0", 0, std::string("a\0b", 3), 1, std::string("\0", 1), {}},
    {"[\\b]", 0, "a\bb", 1, "\b", {}},
    // Bad bytes read as one character that only '.' and negated classes take.
    {"a.b",
     0,
     "a\xFF"
     "b",
     0,
     "a\xFF"
     "b",
     {}},
    {"a[^x]b",
     0,
     "a\xFF"
     "b",
     0,
     "a\xFF"
     "b",
     {}},
    {"a\\Db",
     0,
     "a\xFF"
     "b",
     0,
     "a\xFF"
     "b",
     {}},
    {"a[\\S]b",
     0,
     "a\xFF"
     "b",
     -1,
     "",
     {}},
    {"a.b",
     0,
     "a\xE2\x82"
     "b",
     0,
     "a\xE2\x82"
     "b",
     {}},
    {"\\b",
     0,
     "\xFF"
     "a",
     1,
     "",
     {}},
};

TEST(RegexExec, FirstMatchWithBacktrackingPreferences) {
  for (const auto& c : kExecs) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    Regex re(c.pattern, c.flags);
    const char* text = c.text.data();
    const char* end = text + c.text.size();
    // One slot more than there are groups, filled with a pointer that isn't null, so that a null
    // found later must have been written by exec.
    std::vector<const char*> starts(c.groups.size() + 1, text), ends(c.groups.size() + 1, text);
    // end works both ways: it goes in as the limit of the text and comes out as the end of the
    // match, or null when there is none.
    const char* m = re.exec(text, &end, starts.data(), ends.data(), int(c.groups.size() + 1));
    if (c.at < 0) {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(end, nullptr);
      continue;
    }
    // Stops here on a missing match, because the lines below build strings from m.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m - text, c.at);
    EXPECT_EQ(std::string(m, end), c.match);
    for (size_t g = 0; g < c.groups.size(); g++) {
      SCOPED_TRACE(g + 1);
      if (c.groups[g] == kNone) {
        EXPECT_EQ(starts[g], nullptr);
        EXPECT_EQ(ends[g], nullptr);
      } else {
        ASSERT_NE(starts[g], nullptr);
        EXPECT_EQ(std::string(starts[g], ends[g]), c.groups[g]);
      }
    }
    // Asked for more groups than there are: the extra ones are null.
    EXPECT_EQ(starts[c.groups.size()], nullptr);
  }
}

// No match gives a null string, while an empty match gives "": "x*" matches nothing at the start
// of "baab".
TEST(RegexExec, MatchTextCopiesTheFirstMatch) {
  EXPECT_STREQ(Regex("a+").matchText("baab").get(), "aa");
  EXPECT_TRUE(Regex("x").matchText("baab").isNull());
  EXPECT_STREQ(Regex("x*").matchText("baab").get(), "");
}

struct WholeCase {
  const char* pattern;
  const char* text;
  // Whether some way of matching covers the whole text, not whether the preferred match does.
  // "a|ab" is whole on "ab" although exec stops after the "a".
  bool whole;
  bool test;
};
const WholeCase kWholes[] = {
    {"a|ab", "ab", true, true},       {"ab|a", "ab", true, true},  {"abc", "ab", false, false},
    {"a*", "", true, true},           {"", "", true, true},        {"", "a", false, true},
    {"a", "aa", false, true},         {"\\d+", "123", true, true}, {"(a|b)*c", "ababc", true, true},
    {"^a$", "a", true, true},         {"b", "abc", false, true},   {"x", "abc", false, false},
    {"a.*", "a\xFF\xFE", true, true},
};

TEST(RegexMatch, WholeTextAndAnywhere) {
  for (const auto& c : kWholes) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    Regex re(c.pattern);
    EXPECT_EQ(re.matchesWhole(c.text), c.whole);
    EXPECT_EQ(re.test(c.text), c.test);
  }
}

TEST(RegexMatch, EndPointerBoundsTheText) {
  const char text[] = "abcabc";
  Regex re("c$");
  // '$' holds at the given limit even though the buffer goes on with another 'a'.
  EXPECT_TRUE(re.test(text, text + 3));
  EXPECT_TRUE(Regex("abc").matchesWhole(text, text + 3));
  // With a limit of 2 the text is "ab", so the 'c' just behind it must not be found.
  const char* end = text + 2;
  EXPECT_EQ(Regex("c").exec(text, &end), nullptr);
}

struct ReplaceCase {
  const char* pattern;
  int flags;
  const char* text;
  // Null works like an empty template: each "a" of "banana" is dropped, which leaves "bnn".
  const char* templ;
  // False drops the text between matches, so "a1b22c" gives "<1><22>" instead of "a<1>b<22>c".
  bool copyUnmatched;
  int maxCount;
  const char* result;
  int count;
};
const int kAll = 2147483647;
// An empty match counts too, even right behind a longer one. "b*" on "abba" matches empty at 0,
// "bb" at 1, empty at 3 and empty at 4, which makes four dashes. After an empty match the search
// moves on by a whole UTF-8 character, so the two bytes of "\xC3\xA9" are never parted. A $ with a
// number that names no group stays as text, while a group that took no part gives nothing.
const ReplaceCase kReplaces[] = {
    {"x*", 0, "abc", "-", true, kAll, "-a-b-c-", 4},
    {"(?:)", 0,
     "\xC3\xA9"
     "a",
     "-", true, kAll, "-\xC3\xA9-a-", 3},
    {"a", 0, "banana", nullptr, true, kAll, "bnn", 3},
    {"a", 0, "aaa", "b", true, 1, "baa", 1},
    {"a", 0, "aaa", "b", true, 0, "aaa", 0},
    {"\\d+", 0, "a1b22c", "<$&>", false, kAll, "<1><22>", 2},
    {"\\d+", 0, "a1b22c", "<$&>", true, kAll, "a<1>b<22>c", 2},
    {"(a)", 0, "aba", "$2", true, kAll, "$2b$2", 2},
    {"a", 0, "a", "$0|$$|$", true, kAll, "$0|$|$", 1},
    {"(a)", 0, "a", "$10", true, kAll, "$10", 1},
    {"(a)", 0, "a", "$99999999999", true, kAll, "$99999999999", 1},
    {"(a)(b)?", 0, "a", "[$1$2]", true, kAll, "[a]", 1},
    {"a", 0, "xay", "[$`|$']", true, kAll, "x[x|y]y", 1},
    {"(\\w+) (\\w+)", 0, "hello world", "$2 $1", true, kAll, "world hello", 1},
    {"^", 0, "a\nb", ">", true, kAll, ">a\nb", 1},
    {"^", kM, "a\nb", ">", true, kAll, ">a\n>b", 2},
    {"^a", 0, "aaa", "X", true, kAll, "Xaa", 1},
    {"$", kM, "a\nb", "<", true, kAll, "a<\nb<", 2},
    {"\\b", 0, "ab cd", "|", true, kAll, "|ab| |cd|", 4},
    {"b*", 0, "abba", "-", true, kAll, "-a--a-", 4},
};

TEST(RegexReplace, TemplatesAndCounts) {
  for (const auto& c : kReplaces) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    // The text already in out must survive, as replace appends to it.
    plat::DString out("prefix:");
    int n = Regex(c.pattern, c.flags).replace(c.text, c.templ, out, c.copyUnmatched, c.maxCount);
    EXPECT_EQ(std::string(out.str()), std::string("prefix:") + c.result);
    EXPECT_EQ(n, c.count);
  }
}

struct SplitCase {
  const char* pattern;
  const char* text;
  std::vector<const char*> pieces;
};
// What the groups matched goes between the pieces, with a null for a group that took no part:
// "(,)|(;)" adds two entries per separator. An empty text gives no pieces if the pattern matches
// it and one empty piece if not. Empty matches at either end of the text add no empty piece.
const SplitCase kSplits[] = {
    {",", "a,b,,c", {"a", "b", "", "c"}},
    {"x*", "", {}},
    {",", "", {""}},
    {"", "abc", {"a", "b", "c"}},
    {"(,)", "a,b", {"a", ",", "b"}},
    {"(,)|(;)", "a,b;c", {"a", ",", kNone, "b", kNone, ";", "c"}},
    {"\\s*", "a b", {"a", "b"}},
    {",", "a,", {"a", ""}},
    {",", ",a", {"", "a"}},
    {"x", "abc", {"abc"}},
    {"b*", "abba", {"a", "a"}},
};

TEST(RegexSplit, PiecesAndGroups) {
  for (const auto& c : kSplits) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    plat::StringList out;
    Regex(c.pattern).split(c.text, out);
    // Must stop on a wrong size, since the loop indexes c.pieces by the size of out.
    ASSERT_EQ(out.size(), c.pieces.size());
    for (size_t i = 0; i < out.size(); i++) {
      SCOPED_TRACE(i);
      if (c.pieces[i] == kNone)
        EXPECT_TRUE(out[i].isNull());
      else
        EXPECT_STREQ(out[i].get(), c.pieces[i]);
    }
  }
}

struct QuoteCase {
  const char* text;
  // True also escapes '/' and line breaks, which would otherwise end or break a /../ literal.
  bool forLiteral;
  const char* quoted;
};
// A digit is escaped only at the front, where it could join an escape put before it: \0 followed
// by a plain 1 would read as the refused \01. A byte that isn't UTF-8 turns into [], the class
// that matches nothing.
const QuoteCase kQuotes[] = {
    {"a.b", false, "a\\.b"},
    {"1x", false, "\\u0031x"},
    {"x1", false, "x1"},
    {"^$\\.*+?()[]{}|", false, "\\^\\$\\\\\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|"},
    {"a/b\r\n", false, "a/b\r\n"},
    {"a/b\r\n", true, "a\\/b\\r\\n"},
    {"\xE2\x80\xA8\xE2\x80\xA9", true, "\\u2028\\u2029"},
    {"caf\xC3\xA9", true, "caf\xC3\xA9"},
    {"a\xFF"
     "b",
     false, "a[]b"},
    {"", false, ""},
};

TEST(RegexQuote, EscapesWhatThePatternWouldRead) {
  for (const auto& c : kQuotes) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(Regex::quote(c.text, c.forLiteral).str(), c.quoted);
  }
}

TEST(RegexQuote, QuotedTextMatchesItselfOnly) {
  for (const char* text : {"a.b", "1+1=2", "(x)[y]{z}", "^$|\\", "\xC3\xA9/\n", "9"}) {
    SCOPED_TRACE(text);
    Regex plain(Regex::quote(text).str());
    EXPECT_TRUE(plain.matchesWhole(text));
    // Needs the literal form of quoting, because one text holds both a slash and a line feed.
    std::string literal = std::string("/") + Regex::quote(text, true).str() + "/";
    const char* pos = literal.c_str();
    EXPECT_TRUE(Regex::fromLiteral(pos).matchesWhole(text));
  }
  EXPECT_FALSE(Regex(Regex::quote("a.b").str()).test("axb"));
  // The bad byte was quoted as [], so the pattern compiles but can't match even the text it came
  // from.
  EXPECT_FALSE(Regex(Regex::quote("a\xFF").str()).test("a\xFF"));
}

// Patterns that take exponential time in a backtracking engine.
TEST(RegexMatch, LinearTimeOnHostilePatterns) {
  // About a million letters without the b, c or x that the patterns end in, so each search must
  // fail, and only after looking at the whole text.
  const std::string as(1 << 20, 'a');
  const char* patterns[] = {"(a*)*b",      "(a|a)*b", "(a+)+b",           "(a|aa)*c",
                            "((a*)*|b)*c", "(.*)*x",  "(a*)*(a*)*(a*)*b", "(?:a*?)*?b"};
  for (const char* p : patterns) {
    SCOPED_TRACE(p);
    Regex re(p);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(re.test(as.c_str()));
    const char* end = nullptr;
    EXPECT_EQ(re.exec(as.c_str(), &end), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A backtracking engine would not finish at all; linear matching takes
    // tens of milliseconds here, and the bound leaves room for a loaded
    // machine under the sanitizers.
    EXPECT_LT(seconds, 10.0);
  }
}

TEST(RegexMatch, LongTextWithGroupsAndReplace) {
  std::string text;
  for (int i = 0; i < 5000; i++)
    text += "key" + std::to_string(i) + "=v;";
  Regex re("(\\w+)=(\\w*);");
  plat::DString out;
  // Each entry, such as "key7=v;", shrinks to its "v", so 5000 matches leave 5000 characters.
  EXPECT_EQ(re.replace(text.c_str(), "$2", out), 5000);
  EXPECT_EQ(out.length(), 5000);
  plat::StringList pieces;
  Regex(";").split(text.c_str(), pieces);
  // The text ends with a separator, which adds an empty piece after the 5000 entries.
  EXPECT_EQ(pieces.size(), 5001u);
  EXPECT_STREQ(pieces[4999].get(), "key4999=v");
}

// Random patterns that cannot consume '\x01', built from the pieces below.
class PatternMaker {
 public:
  explicit PatternMaker(unsigned seed) : seed_(seed) {}
  // A linear congruential step in wrapping unsigned arithmetic, so a given seed yields the same
  // patterns on each run. The low bits of such a generator repeat after short periods, hence the
  // shift; results lie in 0 to 65535 where unsigned has 32 bits.
  unsigned rnd() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 16;
  }
  // Adds another branch with a chance of about one in four each time. Branches can be empty,
  // because sequence() may pick zero terms.
  std::string alternation(int depth) {
    std::string p = sequence(depth);
    while (rnd() % 4 == 0)
      p += "|" + sequence(depth);
    return p;
  }

 private:
  std::string sequence(int depth) {
    std::string p;
    for (int n = rnd() % 4; n > 0; n--)
      p += term(depth);
    return p;
  }
  // Picks 0 to 8 give an atom, 9 a plain group and 10 or 11 a capturing one. From depth 4 on it
  // takes atoms alone, which ends the recursion through alternation() and sequence() and stays
  // well below the nesting limit of 16.
  std::string term(int depth) {
    // Has no '.', no negated class and no '$'. The first two could take the padding, and '$' would
    // stop holding at the end of the short text once the padding follows.
    static const char* const kAtoms[] = {"a",   "b",   "\xC3\xA9", "[ab]", "[a-c]",
                                         "\\d", "\\w", "^",        "1"};
    static const char* const kQuantifiers[] = {"", "", "*", "+", "?", "*?", "+?", "??"};
    std::string atom;
    unsigned pick = rnd() % 12;
    if (pick < 9 || depth >= 4)
      atom = kAtoms[pick % 9];
    else
      atom = (pick == 9 ? "(?:" : "(") + alternation(depth + 1) + ")";
    // Returned bare, since a quantifier after '^' doesn't compile.
    if (atom == "^") return atom;
    return atom + kQuantifiers[rnd() % 8];
  }
  unsigned seed_;
};

// Long texts take the cached path; a short text padded with characters no
// pattern can take must give the same first match as the short text alone.
TEST(RegexMatch, LongTextsMatchLikeShortOnes) {
  PatternMaker maker(777);
  const char kTextChars[][3] = {"a", "b", "c", "1", " ", "_", "\xC3\xA9"};
  const std::string pad(300, '\x01');
  for (int i = 0; i < 1500; i++) {
    std::string pattern = maker.alternation(0);
    std::string text;
    for (int n = maker.rnd() % 24; n > 0; n--)
      text += kTextChars[maker.rnd() % 7];
    SCOPED_TRACE(pattern + " on " + text);
    Regex re(pattern.c_str());
    std::string longText = text + pad;
    int n = re.groupCount();
    // The extra slot keeps data() pointing at real storage when the pattern has no groups.
    std::vector<const char*> s1(n + 1), e1(n + 1), s2(n + 1), e2(n + 1);
    const char* end1 = text.data() + text.size();
    const char* end2 = longText.data() + longText.size();
    const char* m1 = re.exec(text.data(), &end1, s1.data(), e1.data(), n);
    const char* m2 = re.exec(longText.data(), &end2, s2.data(), e2.data(), n);
    // Must stop here on a difference, because the offsets below use both pointers.
    ASSERT_EQ(m1 == nullptr, m2 == nullptr);
    EXPECT_EQ(re.test(text.c_str()), re.test(longText.c_str()));
    // The group makes \x01* follow the whole alternation; in "a|b\x01*" it would belong to the
    // second branch alone. With it, the pattern covers the padded text exactly when the original
    // covers the short one.
    std::string whole = "(?:" + pattern + ")\\x01*";
    EXPECT_EQ(Regex(pattern.c_str()).matchesWhole(text.c_str()),
              Regex(whole.c_str()).matchesWhole(longText.c_str()));
    if (!m1) continue;
    // Compares offsets, since the two matches point into different buffers.
    EXPECT_EQ(m1 - text.data(), m2 - longText.data());
    EXPECT_EQ(end1 - text.data(), end2 - longText.data());
    for (int g = 0; g < n; g++) {
      SCOPED_TRACE(g + 1);
      ASSERT_EQ(s1[g] == nullptr, s2[g] == nullptr);
      if (!s1[g]) continue;
      EXPECT_EQ(s1[g] - text.data(), s2[g] - longText.data());
      EXPECT_EQ(e1[g] - text.data(), e2[g] - longText.data());
    }
  }
}

// [ab]*a[ab]{11} needs more cached states than are kept: the run goes on
// uncached and still finds the greedy match.
TEST(RegexMatch, ManyStatesStillMatch) {
  std::string text;
  unsigned seed = 99;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1103515245u + 12345u;
    text += (seed >> 16) % 2 ? 'a' : 'b';
  }
  const int tail = 11;
  std::string pattern = "[ab]*a";
  for (int i = 0; i < tail; i++)
    pattern += "[ab]";
  // The last 'a' that still has 11 letters behind it. In 20000 letters the search starts at index
  // 20000 - 11 - 1 = 19988 and goes backwards.
  size_t lastA = text.rfind('a', text.size() - tail - 1);
  const char* end = nullptr;
  const char* m = Regex(pattern.c_str()).exec(text.c_str(), &end);
  ASSERT_EQ(m, text.c_str());
  // The greedy [ab]* runs up to this 'a', so the match ends after it and its 11 letters, at lastA
  // + 12.
  EXPECT_EQ(size_t(end - text.c_str()), lastA + tail + 1);
  EXPECT_TRUE(Regex(pattern.c_str()).matchesWhole(text.substr(0, lastA + tail + 1).c_str()));
}

TEST(RegexCompile, RandomPatternsCompileOrFailCleanly) {
  const char kAlphabet[] = "ab|()[]^$\\*+?{}.-:=!dwsbB0u";
  unsigned seed = 4242;
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  int compiled = 0;
  for (int i = 0; i < 5000; i++) {
    std::string p;
    // The - 1 keeps the terminating zero of the array out of the choice.
    for (int n = rnd() % 12; n > 0; n--)
      p += kAlphabet[rnd() % (sizeof(kAlphabet) - 1)];
    try {
      Regex re(p.c_str());
      // Counted straight after the constructor, so the calls below don't affect the number.
      compiled++;
      re.test("abab ba\nb");
      plat::DString out;
      // $1 is used even if the pattern has no group, so both readings of it get exercised.
      re.replace("abab ba\nb", "$1$&", out);
      plat::StringList pieces;
      re.split("ab ab", pieces);
    } catch (plat::Exception&) {
    }
  }
  // Without a lower bound the test would pass even if every pattern were refused and nothing ever
  // ran.
  EXPECT_GT(compiled, 100);
}

}  // namespace
