/*
 * Checks plat::SmallVector, which holds a fixed number of elements inside itself and moves to the
 * heap when it needs more. The tests watch it from outside: capacity and data address show where
 * the elements lie and when storage is replaced, Tracked::live shows whether constructions and
 * destructions balance, and long strings show whether contents survive a change of storage.
 * Growth, reserve and exchange run from tables, so a new size or storage mix needs just another
 * row.
 */
#include "plat/SmallVector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts live elements, so leaks and double destruction show as a count.
struct Tracked {
  // Shared by all instances, so the test that reads it sets it to 0 before creating elements.
  static int live;
  int value;
  explicit Tracked(int v = 0) : value(v) { live++; }
  Tracked(const Tracked& o) : value(o.value) { live++; }
  Tracked(Tracked&& o) noexcept : value(o.value) {
    // Marks the source, so an element read after being moved from shows as -1; it still counts as
    // live until destroyed.
    o.value = -1;
    live++;
  }
  // Assignment neither creates nor ends an object, so both operators leave the count alone.
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { live--; }
};
int Tracked::live = 0;

// Reads every element back after the appends, so a growth step that loses or misplaces values
// fails here, and then returns the capacity for the table to compare.
template <size_t N>
size_t capacityAfterAppends(size_t n) {
  plat::SmallVector<int, N> v;
  for (size_t i = 0; i < n; i++)
    v.append(static_cast<int>(i));
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(v[i], static_cast<int>(i));
  return v.capacity();
}

struct GrowthCase {
  const char* name;
  // The inline capacity is a template argument, fixed at compile time, so each row points to its
  // own instantiation.
  size_t (*run)(size_t);
  size_t appends;
  size_t capacity;
};
// New capacity is the largest of 16, the number needed and twice the old one. From 4, the 5th
// element gives max(16, 5, 8) = 16 and the 17th max(16, 17, 32) = 32; from 20, the 21st gives
// max(16, 21, 40) = 40.
const GrowthCase kGrowth[] = {
    {"inline 20, 20 elements", capacityAfterAppends<20>, 20, 20},
    {"inline 20, 21st element", capacityAfterAppends<20>, 21, 40},
    {"inline 4, 5th element", capacityAfterAppends<4>, 5, 16},
    {"inline 4, 17th element doubles", capacityAfterAppends<4>, 17, 32},
    {"inline 4, 33rd element doubles again", capacityAfterAppends<4>, 33, 64},
    {"inline 1, second element", capacityAfterAppends<1>, 2, 16},
};

TEST(SmallVector, GrowsToLargestOf16NeededAndTwiceOld) {
  for (const auto& c : kGrowth) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(c.appends), c.capacity);
  }
}

TEST(SmallVector, StaysInlineWithinCapacity) {
  plat::SmallVector<int, 8> v;
  const void* object = &v;
  for (int i = 0; i < 8; i++)
    v.append(i);
  EXPECT_TRUE(v.usesInlineStorage());
  // Inline storage lies inside the object itself.
  EXPECT_GE(static_cast<const void*>(v.data()), object);
  EXPECT_LT(static_cast<const void*>(v.data()), static_cast<const void*>(&v + 1));
  v.append(8);
  EXPECT_FALSE(v.usesInlineStorage());
}

TEST(SmallVector, ClearKeepsStorage) {
  plat::SmallVector<int, 2> v;
  for (int i = 0; i < 5; i++)
    v.append(i);
  // Five elements are past the inline two, so this is a heap address. Refilling with as many
  // elements must not allocate again.
  const int* heap = v.data();
  size_t capacity = v.capacity();
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), capacity);
  for (int i = 0; i < 5; i++)
    v.append(i);
  EXPECT_EQ(v.data(), heap);
}

struct ReserveCase {
  size_t request;
  size_t capacity;
};
const ReserveCase kReserve[] = {
    {0, 4},  // within the inline room: nothing happens
    {4, 4},
    {5, 16},     // at least 16
    {100, 100},  // the number needed
};

TEST(SmallVector, ReserveGrowsOnlyBeyondCapacity) {
  for (const auto& c : kReserve) {
    SCOPED_TRACE(c.request);
    plat::SmallVector<int, 4> v;
    v.append(7);
    v.reserve(c.request);
    EXPECT_EQ(v.capacity(), c.capacity);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 7);
  }
}

TEST(SmallVector, ReserveOnHeapDoublesAtLeast) {
  plat::SmallVector<int, 4> v;
  v.reserve(20);
  // The first call gives exactly 20, as twice 4 is less; this one needs 21, but doubling gives 40.
  v.reserve(21);
  EXPECT_EQ(v.capacity(), 40u);
}

struct ExchangeCase {
  const char* name;
  int sizeA;
  int sizeB;
};
// Inline capacity 4: sizes up to 4 stay inline, larger ones are on the heap.
const ExchangeCase kExchanges[] = {
    {"inline, longer first", 3, 1}, {"inline, shorter first", 1, 3}, {"inline, one empty", 0, 4},
    {"both empty", 0, 0},           {"inline and heap", 2, 10},      {"heap and inline", 10, 2},
    {"both heap", 10, 20},
};

TEST(SmallVector, ExchangeSwapsContentsInEveryStorageMix) {
  for (const auto& c : kExchanges) {
    SCOPED_TRACE(c.name);
    plat::SmallVector<std::string, 4> a, b;
    // Filled crosswise: what goes into a is expected in b afterwards, and the other way round.
    std::vector<std::string> wantA, wantB;
    for (int i = 0; i < c.sizeA; i++) {
      a.append("a" + std::to_string(i) + std::string(30, 'x'));  // beyond short-string room
      wantB.push_back(a.back());
    }
    for (int i = 0; i < c.sizeB; i++) {
      b.append("b" + std::to_string(i) + std::string(30, 'y'));
      wantA.push_back(b.back());
    }
    a.exchange(b);
    ASSERT_EQ(a.size(), wantA.size());
    ASSERT_EQ(b.size(), wantB.size());
    for (size_t i = 0; i < wantA.size(); i++)
      EXPECT_EQ(a[i], wantA[i]);
    for (size_t i = 0; i < wantB.size(); i++)
      EXPECT_EQ(b[i], wantB[i]);
    // Both stay usable after the exchange.
    a.append("tail");
    b.append("tail");
    EXPECT_EQ(a.back(), "tail");
    EXPECT_EQ(b.back(), "tail");
  }
}

TEST(SmallVector, ElementsAreDestroyedExactlyOnce) {
  Tracked::live = 0;
  {
    plat::SmallVector<Tracked, 3> a;
    for (int i = 0; i < 10; i++)
      a.append(Tracked(i));                         // grows twice on the way
    plat::SmallVector<Tracked, 3> b(a);             // copy
    plat::SmallVector<Tracked, 3> c(std::move(a));  // heap storage taken over
    plat::SmallVector<Tracked, 3> d;
    d.append(Tracked(1));
    d.exchange(b);
    c.resize(2);
    // c was cut from 10 to 2, d got the 10 copies from b, and b got the single element of d; a
    // gave up its storage and counts for nothing.
    EXPECT_EQ(Tracked::live, 10 + 2 + 1);
    EXPECT_EQ(c[1].value, 1);
    d.clear();
    EXPECT_EQ(Tracked::live, 2 + 1);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SmallVector, CopyAndMoveKeepValues) {
  struct Case {
    const char* name;
    int count;
  };
  const Case cases[] = {{"inline", 3}, {"heap", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::SmallVector<int, 4> v;
    for (int i = 0; i < c.count; i++)
      v.append(i * 3);
    plat::SmallVector<int, 4> copy;
    // Old content that the assignment has to replace, not append to.
    copy.append(99);
    copy = v;
    plat::SmallVector<int, 4> moved;
    moved = std::move(v);
    ASSERT_EQ(copy.size(), static_cast<size_t>(c.count));
    ASSERT_EQ(moved.size(), static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; i++) {
      EXPECT_EQ(copy[i], i * 3);
      EXPECT_EQ(moved[i], i * 3);
    }
  }
}

TEST(SmallVector, AppendOfOwnElementWhileGrowing) {
  plat::SmallVector<std::string, 1> v;
  v.append(std::string(40, 'q'));
  // The single inline place is taken, so this append must grow; the text has to be copied before
  // the old element is destroyed.
  v.append(v[0]);  // the source lives in the storage that growing replaces
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1], std::string(40, 'q'));
}

void growFromHugeCapacity() {
  plat::SmallVector<char, 1> v;
  // Passes the capacity check because the old capacity is still 1. The next call starts from
  // 0x40000000, one above the limit of 0x3fffffff, and must stop the process.
  v.reserve(0x40000000);  // address space only: chars are never touched
  v.reserve(0x40000001);
}

TEST(SmallVectorDeathTest, GrowthFromHugeCapacityStops) {
  // This style runs the test program anew for the dying child instead of only forking, which
  // matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(growFromHugeCapacity(), "0 < newCapacity && oldCapacity <= 0x3fffffffu");
}

}  // namespace
