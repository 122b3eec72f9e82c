// Disjoint range sets over wrapping 32-bit numbers, against a plain set.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "plat/RangeSet.h"
#include "plat/utf8.h"

namespace {

// Orders numbers by the sign of their wrapped difference, so 0xFFFFFFFF comes before 2: the
// difference 0xFFFFFFFD reads as -3. The order holds only among values less than 2^31 apart.
struct SerialLess {
  bool operator()(uint32_t a, uint32_t b) const { return int32_t(a - b) < 0; }
};
using Set = plat::RangeSet<uint32_t, SerialLess>;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies the ranges out in index order, so that a comparison also checks their sorting.
Ranges rangesOf(const Set& s) {
  Ranges r;
  for (size_t i = 0; i < s.size(); i++)
    r.emplace_back(s[i].start, s[i].end);
  return r;
}

struct RangeCase {
  const char* name;
  Ranges before;
  bool insert;  // else erase
  uint32_t start, end;
  Ranges after;
  // Number of values held, with each end left out: {1, 5} and {6, 7} hold 4 + 1 = 5.
  uint64_t covered;
};

TEST(RangeSet, InsertAndEraseMergeSplitAndCount) {
  const RangeCase cases[] = {
      {"fills the hole between two", {{1, 5}, {8, 10}}, true, 5, 8, {{1, 10}}, 9},
      {"empty range adds nothing", {{1, 5}}, true, 3, 3, {{1, 5}}, 4},
      {"touching at the end merges", {{1, 5}}, true, 5, 6, {{1, 6}}, 5},
      {"apart stays apart", {{1, 5}}, true, 6, 7, {{1, 5}, {6, 7}}, 5},
      {"in front", {{10, 12}}, true, 1, 3, {{1, 3}, {10, 12}}, 4},
      {"swallows several", {{2, 3}, {5, 6}, {8, 9}}, true, 1, 20, {{1, 20}}, 19},
      {"overlaps the next partly", {{1, 3}, {5, 9}}, true, 2, 6, {{1, 9}}, 8},
      {"inside changes nothing", {{1, 10}}, true, 3, 5, {{1, 10}}, 9},
      {"erase splits", {{1, 10}}, false, 4, 6, {{1, 4}, {6, 10}}, 7},
      {"erase cuts the front", {{1, 10}}, false, 0, 3, {{3, 10}}, 7},
      {"erase cuts the back", {{1, 10}}, false, 8, 12, {{1, 8}}, 7},
      {"erase removes whole ranges",
       {{1, 3}, {5, 7}, {9, 11}},
       false,
       2,
       10,
       {{1, 2}, {10, 11}},
       2},
      {"erase of nothing", {{5, 7}}, false, 1, 4, {{5, 7}}, 2},
      {"wraps past 2^32", {{0xFFFFFFFE, 0xFFFFFFFF}}, true, 0xFFFFFFFF, 2, {{0xFFFFFFFE, 2}}, 4},
      {"erase across the wrap",
       {{0xFFFFFFFE, 2}},
       false,
       0xFFFFFFFF,
       1,
       {{0xFFFFFFFE, 0xFFFFFFFF}, {1, 2}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set s;
    for (const auto& r : c.before)
      s.insert(r.first, r.second);
    if (c.insert)
      s.insert(c.start, c.end);
    else
      s.erase(0, c.start, c.end);
    EXPECT_EQ(rangesOf(s), c.after);
    EXPECT_EQ(s.covered(), c.covered);
  }
}

TEST(RangeSet, WrappedRangeHoldsItsFourValues) {
  Set s;
  s.insert(0xFFFFFFFE, 2);
  EXPECT_EQ(s.size(), 1u);
  EXPECT_EQ(s.covered(), 4u);
  for (uint32_t v : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u})
    EXPECT_TRUE(s.contains(v)) << v;
  EXPECT_FALSE(s.contains(2));
  EXPECT_FALSE(s.contains(0xFFFFFFFD));
}

// The second argument is a regex, hence the escaped parentheses. The insert runs in a child
// process, so its abort doesn't end the test program.
TEST(RangeSetDeath, InvertedRangeIsFatal) {
  Set s;
  EXPECT_DEATH(s.insert(4, 3), "compare\\(start, end_\\)");
}

// Random inserts and erases near a base that crosses 2^32, compared value
// by value with a plain set; the hint of erase must not change the result.
TEST(RangeSet, RandomOperationsMatchAPlainSet) {
  std::mt19937 rng(12345);
  // Offsets stay below 411. From 0 nothing wraps, from 0xFFFFFF00 the numbers wrap to 0 at offset
  // 256, and from 0x7FFFFFF0 they cross the signed limit at offset 16.
  for (uint32_t base : {0u, 0xFFFFFF00u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(base);
    Set s;
    std::set<uint32_t> plain;  // offsets from base
    for (int step = 0; step < 1500; step++) {
      // A len of 0 occurs too and must change nothing in either set.
      const uint32_t a = rng() % 400, len = rng() % 12;
      const bool insert = rng() % 3 != 0;
      if (insert) {
        s.insert(base + a, base + a + len);
        for (uint32_t i = a; i < a + len; i++)
          plain.insert(i);
      } else {
        // The hint runs from 0 to size() + 1, so it may be wrong or even lie past the last range.
        s.erase(rng() % (s.size() + 2), base + a, base + a + len);
        for (uint32_t i = a; i < a + len; i++)
          plain.erase(i);
      }
      ASSERT_EQ(s.covered(), plain.size()) << "step " << step;
      // Ranges disjoint, not touching, sorted, and naming exactly the set.
      std::set<uint32_t> fromRanges;
      for (size_t i = 0; i < s.size(); i++) {
        ASSERT_TRUE(SerialLess()(s[i].start, s[i].end));
        if (i > 0) {
          // Strictly less: if the end equalled the next start, the two ranges should have been
          // merged.
          ASSERT_TRUE(SerialLess()(s[i - 1].end, s[i].start));
        }
        // Compares with != because a range across 2^32 has an end that is numerically below its
        // start. v - base wraps back to the small offsets kept in plain.
        for (uint32_t v = s[i].start; v != s[i].end; v++)
          fromRanges.insert(v - base);
      }
      ASSERT_EQ(fromRanges, plain) << "step " << step;
    }
  }
}

// A control byte becomes a caret and the byte with bit 0x40 flipped, so 0x0A gives ^J and 0x7F
// gives ^?. A byte that isn't valid UTF-8 gets an M in front and the same form for its low seven
// bits: 0x80 gives M^@. The escape character itself is doubled, and valid UTF-8 stays.
TEST(EscapeText, ControlAndBadBytesBecomePrintable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"bye", "bye"},
      {"a\nb", "a\\^Jb"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\^?"},
      {"bad\xff", "bad\\M^?"},
      {"bad\x80", "bad\\M^@"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_STREQ(plat::escapeText(c.in, '\\').get(), c.out);
  }
}

}  // namespace
