#include "plat/Numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

struct IntCheckedCase {
  const char* text;
  int base;
  int minimum;
  int maximum;
  bool ok;
  int value;
};
const IntCheckedCase kIntChecked[] = {
    {"12", 10, INT_MIN, INT_MAX, true, 12},
    {"12x", 10, INT_MIN, INT_MAX, false, 0},  // trailing characters
    {" 12", 10, INT_MIN, INT_MAX, true, 12},  // leading white space
    {"12 ", 10, INT_MIN, INT_MAX, false, 0},
    {"+7", 10, INT_MIN, INT_MAX, true, 7},
    {"2147483647", 10, INT_MIN, INT_MAX, true, INT_MAX},
    {"2147483648", 10, INT_MIN, INT_MAX, false, 0},
    {"-2147483648", 10, INT_MIN, INT_MAX, true, INT_MIN},
    {"-2147483649", 10, INT_MIN, INT_MAX, false, 0},
    {"99999999999999999999", 10, INT_MIN, INT_MAX, false, 0},  // range error of strtol
    {"0x1f", 0, INT_MIN, INT_MAX, true, 31},
    {"010", 0, INT_MIN, INT_MAX, true, 8},
    {"010", 10, INT_MIN, INT_MAX, true, 10},
    {"ff", 16, INT_MIN, INT_MAX, true, 255},
    {"", 10, INT_MIN, INT_MAX, false, 0},
    {nullptr, 10, INT_MIN, INT_MAX, false, 0},
    {"-", 10, INT_MIN, INT_MAX, false, 0},
    {"5", 10, 5, 5, true, 5},
    {"4", 10, 5, 10, false, 0},
    {"11", 10, 5, 10, false, 0},
};

TEST(ParseIntChecked, WholeTextWithinRange) {
  for (const auto& c : kIntChecked) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_EQ(plat::parseIntChecked(c.text, c.base, nullptr, c.minimum, c.maximum), c.value);
    } else {
      EXPECT_THROW(plat::parseIntChecked(c.text, c.base, nullptr, c.minimum, c.maximum),
                   plat::BadNum);
    }
  }
}

struct MessageCase {
  const char* name;
  void (*parse)();
  const char* message;
};
const MessageCase kMessages[] = {
    {"int default", [] { plat::parseIntChecked("x"); }, "Failed to parse integer"},
    {"int caller's", [] { plat::parseIntChecked("x", 10, "Bad port"); }, "Bad port"},
    {"int cursor",
     [] {
       const char* p = "x";
       plat::parseIntOrThrow(p);
     },
     "Failed to parse integer"},
    {"uint default", [] { plat::parseUIntChecked("-1"); }, "Failed to parse integer"},
    {"uint caller's", [] { plat::parseUIntChecked("9", 10, "Bad size", 0, 5); }, "Bad size"},
    {"uint cursor",
     [] {
       const char* p = "-3";
       plat::parseUIntOrThrow(p);
     },
     "Failed to parse integer"},
    {"s64 checked", [] { plat::parseS64Checked("1 2"); }, "Failed to parse S64 integer"},
    {"s64 cursor",
     [] {
       const char* p = "";
       plat::parseS64OrThrow(p);
     },
     "Failed to parse S64 integer"},
    {"u64 checked", [] { plat::parseU64Checked("-0"); }, "Failed to parse U64 integer"},
    {"u64 cursor",
     [] {
       const char* p = "z";
       plat::parseU64OrThrow(p);
     },
     "Failed to parse U64 integer"},
};

TEST(BadNum, CarriesCallersOrFixedMessage) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    try {
      c.parse();
      ADD_FAILURE() << "no exception";
    } catch (const plat::BadNum& e) {
      EXPECT_STREQ(e.message(), c.message);
      const plat::Exception& base = e;  // an ordinary plat::Exception
      EXPECT_STREQ(base.type(), "");
    }
  }
}

struct CursorCase {
  const char* text;
  bool ok;
  long long value;
  int consumed;  // where the cursor ends
};

const CursorCase kIntCursor[] = {
    {"12abc", true, 12, 2},
    {"  -5,", true, -5, 4},
    {"abc", false, 0, 0},           // no digit: the cursor stays
    {"4294967296x", false, 0, 10},  // out of range: moved behind the digits
};

TEST(ParseInt, CursorMovesBehindDigits) {
  for (const auto& c : kIntCursor) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    int out = 99;
    EXPECT_EQ(plat::parseInt(out, cursor, 10), c.ok);
    EXPECT_EQ(out, c.value);
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
}

const CursorCase kUIntCursor[] = {
    {"4294967295", true, 4294967295ll, 10},
    {"4294967296", false, 0, 10},
    {"-1", false, 0, 2},  // refused, never wrapped
    {" -0", false, 0, 3},
    {"+8 ", true, 8, 2},
    {"0x10", true, 0, 1},                    // base 10: stops at 'x'
    {"18446744073709551616", false, 0, 20},  // range error of strtoul
    {"", false, 0, 0},
};

TEST(ParseUInt, RefusesMinusAndValuesAbove32Bits) {
  for (const auto& c : kUIntCursor) {
    SCOPED_TRACE(c.text);
    const char* cursor = c.text;
    unsigned out = 99;
    EXPECT_EQ(plat::parseUInt(out, cursor, 10), c.ok);
    EXPECT_EQ(out, static_cast<unsigned>(c.value));
    EXPECT_EQ(cursor - c.text, c.consumed);
  }
}

TEST(ParseUIntChecked, BoundsAreUnsigned) {
  EXPECT_EQ(plat::parseUIntChecked("4000000000", 10, nullptr, 3000000000u, 4000000000u),
            4000000000u);
  EXPECT_THROW(plat::parseUIntChecked("2999999999", 10, nullptr, 3000000000u, 4000000000u),
               plat::BadNum);
  EXPECT_EQ(plat::parseUIntChecked("0xFFFFFFFF", 0), 0xFFFFFFFFu);
}

struct S64Case {
  const char* text;
  bool ok;
  int64_t value;
};
const S64Case kS64[] = {
    {"9223372036854775807", true, INT64_MAX},
    {"9223372036854775808", false, 0},
    {"-9223372036854775808", true, INT64_MIN},
    {"-9223372036854775809", false, 0},
    {" 42", true, 42},
    {"42 ", false, 0},
    {"", false, 0},
    {nullptr, false, 0},
};

TEST(ParseS64Checked, WholeTextAndRange) {
  for (const auto& c : kS64) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    if (c.ok)
      EXPECT_EQ(plat::parseS64Checked(c.text, 10), c.value);
    else
      EXPECT_THROW(plat::parseS64Checked(c.text, 10), plat::BadNum);
  }
}

struct U64Case {
  const char* text;
  int base;
  bool ok;
  uint64_t value;
};
const U64Case kU64[] = {
    {"18446744073709551615", 10, true, UINT64_MAX},
    {"18446744073709551616", 10, false, 0},
    {"-1", 10, false, 0},
    {"ffffffffffffffff", 16, true, UINT64_MAX},
    {"0x7f", 0, true, 127},
    {"12-", 10, false, 0},  // trailing characters
};

TEST(ParseU64Checked, RefusesMinusAndOverflow) {
  for (const auto& c : kU64) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_EQ(plat::parseU64Checked(c.text, c.base), c.value);
    else
      EXPECT_THROW(plat::parseU64Checked(c.text, c.base), plat::BadNum);
  }
}

TEST(ParseS64AndU64, CursorFormsLeaveZeroOnFailure) {
  const char* cursor = "x";
  int64_t s = 5;
  EXPECT_FALSE(plat::parseS64(s, cursor, 10));
  EXPECT_EQ(s, 0);
  uint64_t u = 5;
  cursor = "-4";
  EXPECT_FALSE(plat::parseU64(u, cursor, 10));
  EXPECT_EQ(u, 0u);
  cursor = "77;";
  EXPECT_TRUE(plat::parseU64(u, cursor, 8));
  EXPECT_EQ(u, 077u);
  EXPECT_STREQ(cursor, ";");
}

TEST(ParseInt, LeavesErrnoAsItWas) {
  const char* texts[] = {"99999999999999999999", "12", "x"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    errno = EXDEV;
    const char* cursor = t;
    int i;
    unsigned u;
    int64_t s;
    uint64_t v;
    plat::parseInt(i, cursor, 10);
    cursor = t;
    plat::parseUInt(u, cursor, 10);
    cursor = t;
    plat::parseS64(s, cursor, 10);
    cursor = t;
    plat::parseU64(v, cursor, 10);
    EXPECT_EQ(errno, EXDEV);
  }
}

}  // namespace
