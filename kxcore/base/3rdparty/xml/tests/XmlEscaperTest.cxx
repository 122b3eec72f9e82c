/*
 * Runs XmlEscaper::escapeUtf8 over short texts and one long one. The first test compares each
 * result with the expected escaped C string, from null input to malformed UTF-8; the second keeps
 * one escaper through texts of very different length.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml/XmlEscaper.h"

namespace {

TEST(XmlEscaper, EscapesTheFiveSpecialCharacters) {
  struct Case {
    const char* name;
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"null", nullptr, ""},
      {"empty", "", ""},
      {"plain", "plain text", "plain text"},
      {"all five", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"entity stays literal", "&amp;", "&amp;amp;"},
      {"multi-byte kept whole", "\xE2\x82\xAC<\xF0\x9F\x98\x80",
       "\xE2\x82\xAC&lt;\xF0\x9F\x98\x80"},
      {"bad UTF-8 repaired", "a\xE2\x82<b", "a\xEF\xBF\xBD&lt;b"},
      {"lone continuation byte", "\x80&", "\xEF\xBF\xBD&amp;"},
  };
  XmlEscaper escaper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(escaper.escapeUtf8(c.text), c.escaped);
  }
}

TEST(XmlEscaper, BufferIsReusedForLongerAndShorterTexts) {
  XmlEscaper escaper;
  // Each '<' grows to four bytes, so this text needs 40000 bytes of output, far more than the
  // short texts before and after it.
  std::string longText(10000, '<');
  std::string expected;
  for (int i = 0; i < 10000; ++i)
    expected += "&lt;";
  EXPECT_EQ(std::string(escaper.escapeUtf8("a")), "a");
  EXPECT_EQ(std::string(escaper.escapeUtf8(longText.c_str())), expected);
  EXPECT_EQ(std::string(escaper.escapeUtf8("b&")), "b&amp;");
}

}  // namespace
