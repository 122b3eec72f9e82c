/*
 * Checks a ring buffer by running the same operations on a std::deque and comparing the two. The
 * early tests aim at single layout rules: a capacity that is a power of two, a head that wraps
 * below zero, and storage put back in order when it grows. Later ones mix operations at random
 * from a fixed seed and push elements that live in the ring's own storage. Several cases first
 * move the head away from zero, since only then do the elements wrap.
 */
#include "plat/CircularVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

namespace {

template <typename T>
void expectSame(const plat::CircularVector<T>& v, const std::deque<T>& want) {
  // Stops before the loop if the sizes differ, so v is not read past its end. The ASSERT leaves
  // only this helper, and the calling test goes on.
  ASSERT_EQ(v.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(v[i], want[i]) << "element " << i;
}

struct CapacityCase {
  int pushes;
  size_t capacity;
};
// Nothing is allocated until the first push, which gives 4 places. A push that finds the ring full
// doubles it, so the fifth gives 8 and the ninth 16.
const CapacityCase kCapacities[] = {
    {0, 0}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32},
};

TEST(CircularVector, CapacityIsPowerOfTwoAtLeast4) {
  for (const auto& c : kCapacities) {
    SCOPED_TRACE(c.pushes);
    plat::CircularVector<int> v;
    std::deque<int> want;
    for (int i = 0; i < c.pushes; i++) {
      v.pushBack(i);
      want.push_back(i);
    }
    EXPECT_EQ(v.capacity(), c.capacity);
    expectSame(v, want);
  }
}

TEST(CircularVector, PushFrontOnEmptyRingStoresAtLastPlace) {
  plat::CircularVector<int> v;
  v.pushBack(1);
  v.popBack();  // empty, capacity 4, head 0
  ASSERT_EQ(v.capacity(), 4u);
  // The head goes from 0 to -1, and masking with capacity - 1 makes that -1 & 3 = 3.
  v.pushFront(42);
  EXPECT_EQ(v.data()[3], 42);  // head -1 masked
  EXPECT_EQ(v[0], 42);
}

TEST(CircularVector, GrowingPlacesElementsInOrderFromZero) {
  struct Case {
    const char* name;
    bool front;
    int expectedAtZero;
  };
  const Case cases[] = {{"push back", false, 5}, {"push front", true, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::CircularVector<int> v;
    for (int i = 0; i < 6; i++)
      v.pushBack(i);  // capacity 8
    for (int i = 0; i < 5; i++)
      v.popFront();  // head moved to 5
    // Seven pushes after the single element 5 in place 5: 6 and 7 fill the end of the storage, and
    // 8 to 12 wrap into places 0 to 4. Place 0 then holds 8, so finding 5 or 99 there after growth
    // proves that the elements were rearranged.
    for (int i = 6; i < 13; i++)
      v.pushBack(i);  // wraps: 8 elements, full
    ASSERT_EQ(v.capacity(), 8u);
    if (c.front)
      v.pushFront(99);
    else
      v.pushBack(99);
    EXPECT_EQ(v.capacity(), 16u);
    EXPECT_EQ(v.data()[0], c.expectedAtZero);
    std::deque<int> want;
    for (int i = 5; i < 13; i++)
      want.push_back(i);
    if (c.front)
      want.push_front(99);
    else
      want.push_back(99);
    expectSame(v, want);
  }
}

TEST(CircularVector, WrapsAroundWithoutGrowing) {
  plat::CircularVector<int> v;
  std::deque<int> want;
  for (int round = 0; round < 100; round++) {
    v.pushBack(round);
    want.push_back(round);
    // Popping as soon as 4 elements are held means that no push meets a full ring, so the head
    // circles the same 4 places many times without growth.
    if (want.size() == 4) {
      v.popFront();
      want.pop_front();
    }
  }
  EXPECT_EQ(v.capacity(), 4u);
  expectSame(v, want);
}

// An element appended in place is the one the ring hands back, also when
// the append grows a ring whose elements wrap past the storage's end.
TEST(CircularVector, InPlaceAppendKeepsOrderWhileWrappedAndGrowing) {
  plat::CircularVector<int> v;
  std::deque<int> want;
  for (int i = 0; i < 4; i++) {
    v.pushBack(i);
    want.push_back(i);
  }
  v.popFront();
  v.popFront();
  want.pop_front();
  want.pop_front();
  // Elements 2 and 3 remain in the last two places. 4 and 5 wrap to the front and fill the ring, 6
  // grows it to 8 while wrapped, and 10 grows it to 16.
  for (int i = 4; i < 11; i++) {  // wraps, then grows twice
    // The returned reference is assigned at once, before another append could move the storage.
    v.pushBackDefault() = i;
    want.push_back(i);
    expectSame(v, want);
  }
  EXPECT_EQ(v.capacity(), 16u);
}

// Operations chosen by a fixed-seed generator, checked against std::deque.
TEST(CircularVector, MatchesDequeOverMixedOperations) {
  plat::CircularVector<std::string> v;
  std::deque<std::string> want;
  uint32_t state = 12345;
  // A linear congruential generator in wrapping 32-bit arithmetic. It returns the upper half
  // because the low bits repeat after short periods. Every run gives the same sequence, so a
  // failing step can be reproduced.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int step = 0; step < 3000; step++) {
    // At least 31 characters, too long for the inline storage of common std::string
    // implementations, so mishandled copies touch heap memory.
    std::string value = "value " + std::to_string(step) + std::string(24, '.');
    unsigned op = next() % 8;
    // Operations 4 to 7 are turned into 0 to 3 while nothing is stored: popping needs an element,
    // and the erase below would take a remainder by zero.
    if (want.empty() && op >= 4) op %= 4;
    switch (op) {
      case 0:
      case 1:
        v.pushBack(value);
        want.push_back(value);
        break;
      case 2:
        v.pushFront(value);
        want.push_front(value);
        break;
      case 3: {
        // One more than the size, so inserting at the very end is also drawn.
        size_t pos = next() % (want.size() + 1);
        v.insert(pos, value);
        want.insert(want.begin() + pos, value);
        break;
      }
      case 4:
        v.popFront();
        want.pop_front();
        break;
      case 5:
        v.popBack();
        want.pop_back();
        break;
      case 6: {
        size_t pos = next() % want.size();
        v.erase(pos);
        want.erase(want.begin() + pos);
        break;
      }
      default:
        // Clears only about once in fifty draws of this operation, so that the ring gets the
        // chance to grow and wrap; otherwise the step does nothing.
        if (next() % 50 == 0) {
          v.clear();
          want.clear();
        }
        break;
    }
    // Only sizes are compared at each step. The contents are compared once, after the loop.
    ASSERT_EQ(v.size(), want.size()) << "step " << step;
  }
  expectSame(v, want);
  plat::CircularVector<std::string> copy(v);
  expectSame(copy, want);
}

TEST(CircularVector, PushOfOwnElementWhileGrowing) {
  struct Case {
    const char* name;
    bool front;
  };
  const Case cases[] = {{"push back", false}, {"push front", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::CircularVector<std::string> v;
    for (int i = 0; i < 4; i++)
      v.pushBack(std::string(40, 'a' + i));
    // Full: the source lives in the storage that growing frees.
    if (c.front)
      v.pushFront(v[3]);
    else
      v.pushBack(v[0]);
    ASSERT_EQ(v.size(), 5u);
    // The pushed value is 40 times 'd' from v[3] at the front, or 40 times 'a' from v[0] at the
    // back.
    EXPECT_EQ(c.front ? v[0] : v[4], std::string(40, c.front ? 'd' : 'a'));
  }
}

}  // namespace
