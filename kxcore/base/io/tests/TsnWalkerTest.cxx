// The two-set TSN walk and the stream form of range lists.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "io/TsnRangeSet.h"
#include "io/TsnWalker.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// Checks a walker that compares two sets of half-open TSN ranges over [start, end), and the
// readers and writer of range lists. The walker is checked against hand-made cases and against a
// plain per-TSN model, both through a helper that gathers each reported TSN with its flag. The
// list tests build streams from big-endian 32-bit words, a count followed by start and end pairs,
// and compare what the set reader and the vector reader make of them. Many inputs cross 2^32, so
// order here means serial order, not numeric order.
io::TsnRangeSet setOf(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  io::TsnRangeSet s;
  for (const auto& r : ranges)
    s.insert(r.first, r.second);
  return s;
}

std::vector<std::pair<uint32_t, bool>> walk(const io::TsnRangeSet& a, const io::TsnRangeSet& b,
                                            uint32_t start, uint32_t end, uint32_t limit) {
  std::vector<std::pair<uint32_t, bool>> out;
  // done() is asked before the first next(), so a new walker must already stand on its first
  // reported TSN, or be done.
  for (io::TsnWalker w(a, b, start, end, limit); !w.done(); w.next())
    out.emplace_back(w.tsn(), w.flag());
  return out;
}

TEST(TsnWalker, ReportsWhatDiffersAndSkipsWhatAgrees) {
  // The flag is true for a TSN in b only and false for one in a only or, up to and including
  // limit, in neither. In the first case a holds 3 and 4 and b holds 4 to 6: 4 is in both and
  // skipped, and 7 is in neither but past limit 2, so it is not reported.
  struct Case {
    const char* name;
    io::TsnRangeSet a, b;
    uint32_t start, end, limit;
    std::vector<std::pair<uint32_t, bool>> reported;
  } cases[] = {
      {"A only, B only, neither up to limit",
       setOf({{3, 5}}),
       setOf({{4, 7}}),
       1,
       8,
       2,
       {{1, false}, {2, false}, {3, false}, {5, true}, {6, true}}},
      {"both sets empty, limit beyond end",
       {},
       {},
       5,
       8,
       100,
       {{5, false}, {6, false}, {7, false}}},
      {"both sets empty, limit before start", {}, {}, 5, 8, 1, {}},
      {"empty walk", setOf({{1, 9}}), {}, 4, 4, 10, {}},
      {"equal sets", setOf({{1, 4}, {6, 9}}), setOf({{1, 4}, {6, 9}}), 1, 9, 0, {}},
      {"across the wrap",
       setOf({{0xFFFFFFFE, 1}}),
       setOf({{0xFFFFFFFF, 2}}),
       0xFFFFFFFD,
       3,
       0xFFFFFFFD,
       {{0xFFFFFFFD, false}, {0xFFFFFFFE, false}, {1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.a, c.b, c.start, c.end, c.limit), c.reported);
  }
}

TEST(TsnWalkerDeath, EndBeforeStartIsFatal) {
  io::TsnRangeSet a, b;
  // Equal bounds are a valid empty walk, as a case above shows; only an end before the start trips
  // the assertion.
  EXPECT_DEATH(io::TsnWalker(a, b, 5, 4, 0), "!tsnLess\\(endTsn, startTsn\\)");
}

// Random sets near 2^32 against the definition, TSN by TSN.
TEST(TsnWalker, RandomSetsMatchTheDefinition) {
  std::mt19937 rng(7);
  // 128 below 2^32, so offsets of 128 and more land past the wrap.
  const uint32_t base = 0xFFFFFF80u;
  for (int round = 0; round < 300; round++) {
    io::TsnRangeSet a, b;
    std::set<uint32_t> pa, pb;
    for (int i = 0; i < 8; i++) {
      // l can be 0, so inserting an empty range must leave the set unchanged, as the model's loop
      // does.
      uint32_t s = rng() % 256, l = rng() % 10;
      a.insert(base + s, base + s + l);
      for (uint32_t t = s; t < s + l; t++)
        pa.insert(base + t);
      s = rng() % 256, l = rng() % 10;
      b.insert(base + s, base + s + l);
      for (uint32_t t = s; t < s + l; t++)
        pb.insert(base + t);
    }
    const uint32_t start = base + rng() % 128, end = start + rng() % 128;
    // Runs from 16 before start to 143 after it, so limit can fall before, inside or beyond the
    // walk.
    const uint32_t limit = start + rng() % 160 - 16;
    std::vector<std::pair<uint32_t, bool>> want;
    // The loop tests for inequality because end may have wrapped to a smaller number than start.
    for (uint32_t t = start; t != end; t++) {
      const bool inA = pa.count(t) != 0, inB = pb.count(t) != 0;
      if (inB && !inA)
        want.emplace_back(t, true);
      else if (inA && !inB)
        want.emplace_back(t, false);
      else if (!inA && !inB && !io::tsnLess(limit, t))
        want.emplace_back(t, false);
    }
    ASSERT_EQ(walk(a, b, start, end, limit), want) << "round " << round;
  }
}

std::vector<uint8_t> listBytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 3; i >= 0; i--)
      out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

TEST(TsnRangeList, RoundTripsAndMergesOnRead) {
  io::TsnRangeSet s = setOf({{1, 4}, {0xFFFFFFF0, 0xFFFFFFF8}, {10, 12}});
  rdr::MemOutStream out;
  io::writeRangeList(out, s);
  rdr::MemInStream in(out.data(), int(out.length()));
  io::TsnRangeSet back;
  io::readRangeSet(in, back);
  // Must stop the test on a mismatch, since the loop below indexes back by the size of s.
  ASSERT_EQ(back.size(), s.size());
  for (size_t i = 0; i < s.size(); i++) {
    EXPECT_EQ(back[i].start, s[i].start);
    EXPECT_EQ(back[i].end, s[i].end);
  }

  // Touching and overlapping input ranges merge in a set, stay in a vector.
  const auto bytes = listBytes({3, 1, 4, 4, 6, 5, 9});
  rdr::MemInStream setIn(bytes.data(), int(bytes.size()));
  io::TsnRangeSet merged;
  io::readRangeSet(setIn, merged);
  ASSERT_EQ(merged.size(), 1u);
  // [1, 4), [4, 6) and [5, 9) become [1, 9), which is 8 TSNs; adding the lengths would count 5
  // twice and give 9.
  EXPECT_EQ(merged.covered(), 8u);
  rdr::MemInStream vecIn(bytes.data(), int(bytes.size()));
  io::TsnSpanVector v;
  io::readRangeVector(vecIn, v);
  EXPECT_EQ(v.size(), 3u);
}

TEST(TsnRangeList, CountsWithTheTopBitReadAsEmpty) {
  for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    const auto bytes = listBytes({count, 1, 2});
    rdr::MemInStream in(bytes.data(), int(bytes.size()));
    io::TsnRangeSet s;
    io::readRangeSet(in, s);
    EXPECT_TRUE(s.empty());
    // Just the count word is consumed; the words 1 and 2 stay unread in the stream.
    EXPECT_EQ(in.pos(), 4u);
    rdr::MemInStream vin(bytes.data(), int(bytes.size()));
    io::TsnSpanVector v;
    io::readRangeVector(vin, v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(vin.pos(), 4u);
  }
}

TEST(TsnRangeList, BadListsAreRefused) {
  // The oversized count comes with no ranges after it, so it must be refused before any range is
  // read, or the stream would end first. In the wrapped case 0xFFFFFFFF is numerically above 2 but
  // three before it in serial order.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool protocolError;  // else the end of the stream
  } cases[] = {
      {"inverted range", listBytes({1, 5, 4}), true},
      {"inverted across the wrap", listBytes({1, 2, 0xFFFFFFFF}), true},
      {"count beyond any association", listBytes({io::kMaxRangeListCount + 1}), true},
      {"truncated", listBytes({2, 1, 2, 5}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.bytes.data(), int(c.bytes.size()));
    io::TsnRangeSet s;
    if (c.protocolError)
      EXPECT_THROW(io::readRangeSet(in, s), plat::ProtocolError);
    else
      EXPECT_THROW(io::readRangeSet(in, s), rdr::EndOfStream);
  }
  // An inverted pair is kept as it is by the vector reader.
  const auto bytes = listBytes({1, 5, 4});
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  io::TsnSpanVector v;
  io::readRangeVector(in, v);
  EXPECT_EQ(v.size(), 1u);
}

}  // namespace
