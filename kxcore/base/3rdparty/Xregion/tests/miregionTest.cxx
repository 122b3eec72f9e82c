#include "Xregion/miregion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Xregion::Box;
using Xregion::Region;

// A region that frees itself.
struct Rgn {
  Region r;
  Rgn() { Xregion::init(&r); }
  explicit Rgn(Box b) { Xregion::initBox(&r, b); }
  ~Rgn() { Xregion::uninit(&r); }
  Region* operator&() { return &r; }
  Rgn(const Rgn&) = delete;
  Rgn& operator=(const Rgn&) = delete;
};

bool sameBox(const Box& a, const Box& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

std::vector<Box> boxesOf(const Region* r) {
  return std::vector<Box>(Xregion::rects(r), Xregion::rects(r) + Xregion::numRects(r));
}

TEST(Miregion, BlockGrowsByBoxCountThenBy250) {
  // A comb of k columns united with k rows gives k * k + k boxes in
  // alternating bands, far more than the sweep's first block of 2k.
  const struct { int k; } cases[] = {{10}, {30}, {40}, {60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    int k = c.k;
    Rgn cols, rows;
    for (int i = 0; i < k; i++) {
      Xregion::uniteBox(&cols, Box{int16_t(2 * i), 0, int16_t(2 * i + 1), int16_t(2 * k)});
      Xregion::uniteBox(&rows, Box{0, int16_t(2 * i), int16_t(2 * k), int16_t(2 * i + 1)});
    }
    Rgn out;
    ASSERT_TRUE(Xregion::unite(&out, &cols, &rows));
    int64_t total = int64_t(k) * k + k;
    ASSERT_EQ(Xregion::numRects(&out), total);
    int64_t capacity = 2 * k;
    for (int64_t n = 0; n < total; n++) {
      if (n == capacity) capacity += n <= 500 ? n : 250;
    }
    if (capacity > 50 && total < capacity / 2) capacity = total;
    EXPECT_EQ(out.r.data->size, capacity);
  }
}

TEST(Miregion, SingleBoxMovesIntoABlockOfTwo) {
  Rgn r(Box{0, 0, 4, 1});
  ASSERT_TRUE(Xregion::uniteBox(&r, Box{0, 2, 4, 3}));
  ASSERT_NE(r.r.data, nullptr);
  EXPECT_EQ(r.r.data->size, 2);
  EXPECT_EQ(r.r.data->numRects, 2);
}

TEST(Miregion, ResultsAreTidied) {
  // Two combs of 100 teeth whose intersection keeps only 10 boxes.
  Rgn a, b;
  for (int i = 0; i < 100; i++) {
    Xregion::uniteBox(&a, Box{int16_t(4 * i), 0, int16_t(4 * i + 2), 10});
    int16_t x = int16_t(i < 10 ? 4 * i : 4 * i + 2);
    Xregion::uniteBox(&b, Box{x, 0, int16_t(x + 1), 10});
  }
  ASSERT_EQ(Xregion::numRects(&a), 100);
  Rgn out;
  ASSERT_TRUE(Xregion::intersect(&out, &a, &b));
  ASSERT_EQ(Xregion::numRects(&out), 10);
  EXPECT_EQ(out.r.data->size, 10);  // cut to size

  Rgn one;
  ASSERT_TRUE(Xregion::intersect(&one, &a, &a));
  Rgn box(Box{0, 0, 2, 10});
  ASSERT_TRUE(Xregion::intersect(&one, &a, &box));
  EXPECT_EQ(one.r.data, nullptr);  // one box needs no block
  EXPECT_TRUE(sameBox(one.r.extents, Box{0, 0, 2, 10}));

  Rgn none;
  Rgn gap(Box{2, 0, 4, 10});
  ASSERT_TRUE(Xregion::intersect(&none, &a, &gap));
  EXPECT_EQ(none.r.data, &Xregion::emptyData);
}

TEST(Miregion, BrokenRegionPoisonsOperations) {
  Rgn broken, box(Box{0, 0, 5, 5});
  broken.r.data = &Xregion::brokenData;
  EXPECT_TRUE(Xregion::isEmpty(&broken));
  const struct {
    const char* name;
    bool (*op)(Region*, const Region*, const Region*);
    bool brokenFirst;
  } cases[] = {
      {"unite", Xregion::unite, false},         {"unite", Xregion::unite, true},
      {"intersect", Xregion::intersect, false}, {"intersect", Xregion::intersect, true},
      {"subtract", Xregion::subtract, false},   {"subtract", Xregion::subtract, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.brokenFirst ? " first" : " second"));
    Rgn out(Box{1, 1, 2, 2});
    EXPECT_FALSE(c.brokenFirst ? c.op(&out, &broken, &box) : c.op(&out, &box, &broken));
    EXPECT_TRUE(Xregion::isBroken(&out));
    EXPECT_FALSE(Xregion::uniteBox(&out, Box{0, 0, 1, 1}));
    EXPECT_FALSE(Xregion::copy(&box, &out) && Xregion::isBroken(&box));
    Xregion::initBox(&box.r, Box{0, 0, 5, 5});
    Xregion::clear(&out);  // a reset recovers
    EXPECT_FALSE(Xregion::isBroken(&out));
    EXPECT_TRUE(Xregion::uniteBox(&out, Box{0, 0, 1, 1}));
  }
}

TEST(Miregion, OperandsMayBeTheResult) {
  Rgn a(Box{0, 0, 10, 10}), b(Box{5, 5, 15, 15});
  ASSERT_TRUE(Xregion::unite(&a, &a, &b));
  EXPECT_EQ(Xregion::numRects(&a), 3);
  ASSERT_TRUE(Xregion::subtract(&b, &a, &b));
  std::vector<Box> want = {{0, 0, 10, 5}, {0, 5, 5, 10}};
  auto got = boxesOf(&b);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_TRUE(sameBox(got[i], want[i])) << i;
  ASSERT_TRUE(Xregion::subtract(&a, &a, &a));
  EXPECT_TRUE(Xregion::isEmpty(&a));
  EXPECT_TRUE(sameBox(a.r.extents, Box{0, 0, 0, 0}));
}

struct BandCase {
  const char* name;
  Box extents;
  std::vector<Box> boxes;
  const char* reason;  // null: valid
};

TEST(Miregion, CheckBandsNamesTheBrokenRule) {
  const BandCase cases[] = {
      {"two bands", {0, 0, 10, 20}, {{0, 0, 10, 10}, {0, 10, 5, 20}}, nullptr},
      {"two boxes in a band", {0, 0, 10, 5}, {{0, 0, 2, 5}, {3, 0, 10, 5}}, nullptr},
      {"empty box", {0, 0, 10, 10}, {{0, 0, 0, 10}, {2, 0, 10, 10}}, "empty box"},
      {"inverted box", {0, 0, 10, 10}, {{0, 0, 4, 10}, {8, 0, 6, 10}}, "empty box"},
      {"heights differ",
       {0, 0, 10, 10},
       {{0, 0, 4, 10}, {6, 0, 10, 9}},
       "boxes of a band differ in height"},
      {"touching in band",
       {0, 0, 10, 10},
       {{0, 0, 4, 10}, {4, 0, 10, 10}},
       "boxes of a band out of order, overlapping or touching"},
      {"unsorted in band",
       {0, 0, 10, 10},
       {{6, 0, 10, 10}, {0, 0, 4, 10}},
       "boxes of a band out of order, overlapping or touching"},
      {"overlapping bands",
       {0, 0, 10, 20},
       {{0, 0, 10, 10}, {0, 5, 4, 20}},
       "bands out of order or overlapping"},
      {"bands upside down",
       {0, 0, 10, 20},
       {{0, 10, 10, 20}, {0, 0, 4, 10}},
       "bands out of order or overlapping"},
      {"not coalesced",
       {0, 0, 10, 20},
       {{0, 0, 10, 10}, {0, 10, 10, 20}},
       "touching bands with the same spans"},
      {"gap keeps bands apart", {0, 0, 10, 21}, {{0, 0, 10, 10}, {0, 11, 10, 21}}, nullptr},
      {"extents too big",
       {0, 0, 11, 20},
       {{0, 0, 10, 10}, {0, 10, 5, 20}},
       "extents differ from the boxes"},
      {"extents too small",
       {0, 0, 10, 19},
       {{0, 0, 10, 10}, {0, 10, 5, 20}},
       "extents differ from the boxes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* got = Xregion::checkBands(c.extents, int64_t(c.boxes.size()), c.boxes.data());
    if (c.reason == nullptr) {
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.reason);
    }
  }
  EXPECT_STREQ(Xregion::checkBands(Box{0, 0, 0, 0}, -1, nullptr), "negative box count");
}

}  // namespace
