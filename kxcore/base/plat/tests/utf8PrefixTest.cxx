#include <gtest/gtest.h>

#include "plat/utf8.h"

namespace {

// A text cut to a byte limit never ends inside a character.
TEST(Utf8PrefixLength, CutsOnACharacterBoundary) {
  struct Case {
    const char* text;
    int max;
    int length;
  } const cases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"abc", 0, 0},
      {"a\xc3\xa4", 2, 1},  // two-byte character cut after its lead byte
      {"a\xc3\xa4", 3, 3},  // whole
      {"a\xe2\x82\xac"
       "b",
       3, 1},  // three-byte character cut inside
      {"a\xe2\x82\xac"
       "b",
       4, 4},  // cut right behind it
      {"\xf0\x9f\x98\x80"
       "x",
       3, 0},  // four-byte character cut inside
      {"", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" max " << c.max);
    EXPECT_EQ(plat::utf8PrefixLength(c.text, c.max), c.length);
  }
  EXPECT_EQ(plat::utf8PrefixLength(nullptr, 10), 0);
}

}  // namespace
