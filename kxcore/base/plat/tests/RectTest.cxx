/*
 * Checks that parseRect reads a rectangle either as two corners or as a size at a position, and
 * refuses mixtures of the two forms. Both give edges: "100x50 at 10,20" has its right edge at 10 +
 * 100 = 110 and its bottom at 20 + 50 = 70.
 */
#include "plat/Rect.h"

#include <gtest/gtest.h>

namespace {

struct RectCase {
  const char* text;
  bool ok;
  plat::Rect value;
};
const RectCase kRects[] = {
    {"10,20 to 30,40", true, {10, 20, 30, 40}},
    {"-10,-20 to 30,40", true, {-10, -20, 30, 40}},
    {"100x50 at 10,20", true, {10, 20, 110, 70}},
    {"100x50 at -10,-20", true, {-10, -20, 90, 30}},
    {"10,20 to 30", false, {}},
    {"10,20 to 30x40", false, {}},  // the edges form wants commas
    {"10,20 30,40", false, {}},
    {"10,20 at 30,40", false, {}},  // ',' first calls for " to "
    {"100x50 to 10,20", false, {}},
    {"100x50 at 10x20", false, {}},
    {"100x50 at 10,", false, {}},
    {"ax50 at 10,20", false, {}},
    {"2147483647x1 at 1,0", false, {}},  // the right edge would leave 32 bits
    {"640x480", false, {}},
    {"", false, {}},
    {nullptr, false, {}},
};

TEST(ParseRect, EdgesOrSizeAtPosition) {
  for (const auto& c : kRects) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Distinct values in all four edges reveal a partial write when parsing fails.
    plat::Rect out{1, 2, 3, 4};
    EXPECT_EQ(plat::parseRect(out, c.text), c.ok);
    EXPECT_EQ(out, (c.ok ? c.value : plat::Rect{1, 2, 3, 4}));
  }
}

}  // namespace
