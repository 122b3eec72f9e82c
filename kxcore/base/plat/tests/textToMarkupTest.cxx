/*
 * Checks escaping and UTF-8 repair through textToMarkup, with an output that already holds text so
 * that appending can be told from replacing.
 */
#include "plat/textToMarkup.h"

#include <gtest/gtest.h>

namespace {

TEST(TextToMarkup, EscapesTheFiveCharactersAndRepairsBadUtf8) {
  struct Case {
    const char* text;
    const char* markup;
  } const cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"&&", "&amp;&amp;"},
      {"M\xc3\xbcller <x>", "M\xc3\xbcller &lt;x&gt;"},
      {"bad\xff<", "bad\xef\xbf\xbd&lt;"},
      {"cut\xc3", "cut\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::DString out("pre:");
    plat::textToMarkup(out, c.text);
    EXPECT_EQ(std::string(out.str()), std::string("pre:") + c.markup);
  }
}

TEST(TextToMarkup, ANullTextAppendsNothing) {
  // The earlier content must survive, which an output cleared ahead of the null check would fail.
  plat::DString out("kept");
  plat::textToMarkup(out, nullptr);
  EXPECT_STREQ(out.str(), "kept");
}

}  // namespace
