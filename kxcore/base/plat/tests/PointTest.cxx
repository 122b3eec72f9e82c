/*
 * Parses each text twice, with Point::parse, which throws plat::BadNum on bad input, and with
 * Point::tryParse, which returns false, and expects both to agree. The rows reach both ends of the
 * int range and one step beyond.
 */
#include "plat/Point.h"

#include <gtest/gtest.h>

#include <climits>

#include "plat/Numbers.h"

namespace {

struct PointCase {
  const char* text;
  bool ok;
  plat::Point value;
};
const PointCase kPoints[] = {
    {"640x480", true, {640, 480}},
    {"640,480", true, {640, 480}},
    {"-5,-3", true, {-5, -3}},
    {" 1x 2", true, {1, 2}},  // each number may start with white space
    {"2147483647x-2147483648", true, {INT_MAX, INT_MIN}},
    {"640", false, {}},
    {"640x", false, {}},
    {"x480", false, {}},
    {"640x480x", false, {}},
    {"640 x480", false, {}},  // the first number must end at the separator
    {"axb", false, {}},
    {"2147483648x1", false, {}},
    {"", false, {}},
    {nullptr, false, {}},
};

TEST(Point, ParseReadsTwoNumbersAroundXOrComma) {
  for (const auto& c : kPoints) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_EQ(plat::Point::parse(c.text), c.value);
    } else {
      EXPECT_THROW(plat::Point::parse(c.text), plat::BadNum);
    }
    // No row parses to (-1, -1), so finding it afterwards shows that a failed tryParse left its
    // output untouched.
    plat::Point out(-1, -1);
    EXPECT_EQ(plat::Point::tryParse(out, c.text), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : plat::Point(-1, -1));
  }
}

}  // namespace
