/*
 * Checks the parser of key=value pairs separated by semicolons: looking a key up in one text after
 * another, then the list of pairs that remains after parsing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rtp/FormatParams.h"

namespace {

struct LookupCase {
  const char* text;
  const char* key;
  std::optional<std::string> value;
};
const LookupCase kLookups[] = {
    {"enc=16,1;pf=24/32,le,255,16,255,8,255,0", "enc", "16,1"},
    {"enc=16,1;pf=24/32,le,255,16,255,8,255,0", "pf", "24/32,le,255,16,255,8,255,0"},
    {"enc=16; pf=8/8,le,pal", "pf", "8/8,le,pal"},  // blank after the separator
    {" enc = 5 ", "enc", "5"},
    {"enc=", "enc", ""},           // present but empty
    {"a=b=c", "a", "b=c"},         // the value runs to the separator
    {"enc=0;enc=16", "enc", "0"},  // the first wins
    {"encx=1;xenc=2", "enc", std::nullopt},
    {"enc", "enc", std::nullopt},  // not a pair
    {";;=1;;enc=22", "enc", "22"},
    {"", "enc", std::nullopt},
    {"ENC=5", "enc", std::nullopt},  // keys are case-sensitive
};

TEST(FormatParams, LooksUpKeys) {
  for (const auto& c : kLookups) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.key);
    EXPECT_EQ(rtp::FormatParams(c.text).value(c.key), c.value);
  }
}

TEST(FormatParams, KeepsPairsInOrderWithoutEmptyKeys) {
  // Of the five parts, =9 has an empty key, b=3 repeats a key already held and c is not a pair, so
  // two pairs stay, in the order of the text and not of the keys.
  rtp::FormatParams p("b=2;=9;a=1;b=3;c");
  ASSERT_EQ(p.pairs().size(), 2u);
  EXPECT_EQ(p.pairs()[0], (std::pair<std::string, std::string>("b", "2")));
  EXPECT_EQ(p.pairs()[1], (std::pair<std::string, std::string>("a", "1")));
}

}  // namespace
