#include "io/TsnRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Slots the search must not read hold this value: with any key of the
// table it would move the result.
constexpr uint32_t kPoison = 0xDEAD0000;

struct SearchCase {
  const char* name;
  std::vector<uint32_t> firsts;  // logical positions 0, 1, ...
  unsigned capacity;
  uint64_t head;
  int64_t start, end;
  uint32_t key;
  int64_t expected;
};

const SearchCase kSearches[] = {
    {"empty range", {5, 7}, 8, 0, 1, 1, 6, 1},
    {"reversed range", {5, 7}, 8, 0, 2, 0, 6, 2},
    {"equal keys count as not after", {5, 7, 7, 9}, 8, 0, 0, 4, 7, 3},
    {"key equal to the last", {5, 7, 7, 9}, 8, 0, 0, 4, 9, 4},
    {"key before all", {5, 7, 7, 9}, 8, 0, 0, 4, 4, 0},
    {"one entry, after", {5}, 4, 0, 0, 1, 4, 0},
    {"one entry, not after", {5}, 4, 0, 0, 1, 5, 1},
    {"serial wrap", {0xFFFFFFE0, 0xFFFFFFF8, 0x00000002}, 4, 0, 0, 3, 0xFFFFFFF9, 2},
    {"serial wrap, key past zero", {0xFFFFFFE0, 0xFFFFFFF8, 0x00000002}, 4, 0, 0, 3, 1, 2},
    {"serial wrap, key past all", {0xFFFFFFE0, 0xFFFFFFF8, 0x00000002}, 4, 0, 0, 3, 3, 3},
    {"slot wrap", {10, 20, 30, 40}, 8, 6, 0, 4, 25, 2},
    {"slot wrap, head at the last slot", {10, 20, 30, 40}, 8, 7, 0, 4, 40, 4},
    {"slot wrap, sub-range", {10, 20, 30, 40, 50}, 8, 5, 1, 4, 5, 1},
    {"2^31 away counts as after", {0x80000000}, 2, 0, 0, 1, 0, 0},
    {"2^31 away the other way", {0}, 2, 0, 0, 1, 0x80000000, 0},
    {"head counter past 2^32", {1, 2, 3}, 4, 0x1FFFFFFFEull, 0, 3, 2, 2},
    {"negative positions", {1, 2, 3}, 4, 2, -2, 1, 1, -1},
};

TEST(TsnRing, UpperBoundTable) {
  for (const auto& c : kSearches) {
    SCOPED_TRACE(c.name);
    std::vector<io::TsnRange> storage(c.capacity, io::TsnRange{kPoison, 0});
    io::TsnRing ring{storage.data(), c.capacity - 1, c.head};
    // Logical position 0 is firsts[0]; a negative start counts from there.
    const int64_t base = c.start < 0 ? c.start : 0;
    for (size_t i = 0; i < c.firsts.size(); i++)
      storage[(c.head + uint64_t(base + int64_t(i))) & (c.capacity - 1)] = {c.firsts[i], 0};
    io::TsnRingIterator it = io::tsnUpperBound(ring, c.start, c.end, c.key);
    EXPECT_EQ(it.ring, &ring);
    EXPECT_EQ(it.position, c.expected);
  }
}

TEST(TsnRing, OrderOfSerialNumbers) {
  struct {
    uint32_t a, b;
    bool less;
  } const kOrder[] = {
      {1, 2, true},           {2, 1, false},          {7, 7, false},         {0xFFFFFFFF, 0, true},
      {0, 0xFFFFFFFF, false}, {0xFFFFFFF0, 5, true},  {0, 0x80000000, true}, {0x80000000, 0, true},
      {0, 0x7FFFFFFF, true},  {0x7FFFFFFF, 0, false},
  };
  for (const auto& c : kOrder) {
    SCOPED_TRACE(testing::Message() << c.a << " < " << c.b);
    EXPECT_EQ(io::tsnLess(c.a, c.b), c.less);
  }
}

// Over every length up to 64 and every key around the entries, the result
// matches a linear scan, and only the range's own slots are read (the
// others hold a value that would change the answer).
TEST(TsnRing, MatchesLinearScanAcrossWraps) {
  constexpr unsigned kCapacity = 128;
  std::vector<io::TsnRange> storage(kCapacity);
  for (uint64_t head : {0ull, 100ull, 127ull}) {
    for (int64_t length = 0; length <= 64; length++) {
      std::fill(storage.begin(), storage.end(), io::TsnRange{kPoison, 0});
      const uint32_t base = 0xFFFFFFC0;  // wraps inside the range
      for (int64_t i = 0; i < length; i++)
        storage[(head + uint64_t(i)) & (kCapacity - 1)] = {base + uint32_t(2 * i), 0};
      io::TsnRing ring{storage.data(), kCapacity - 1, head};
      for (uint32_t key = base - 2; key != base + uint32_t(2 * length + 2); key++) {
        int64_t expected = length;
        for (int64_t i = 0; i < length; i++) {
          if (io::tsnLess(key, base + uint32_t(2 * i))) {
            expected = i;
            break;
          }
        }
        ASSERT_EQ(io::tsnUpperBound(ring, 0, length, key).position, expected)
            << "head " << head << " length " << length << " key " << key;
      }
    }
  }
}

}  // namespace
