/*
 * Checks how a list of numbers is written to and read from a byte stream, and how it is searched
 * and cut down. One table pairs lists with their bytes and drives both the write and the read
 * test, so the two directions must agree on one encoding. The last two tests cover a stream that
 * ends too early and lookups with missing, repeated and wide numbers.
 */
#include "rfb/SecNums.h"

#include <gtest/gtest.h>

#include <string>

#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

rfb::SecNums listOf(std::initializer_list<uint32_t> numbers) {
  rfb::SecNums list;
  list.assign(numbers);
  return list;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s += char(b);
  return s;
}

// wire is a 16-bit count and then 16 bits per number, high byte first: {2, 5, 16} gives 00 03 00
// 02 00 05 00 10.
struct WireCase {
  const char* name;
  rfb::SecNums list;
  std::string wire;
};
const WireCase kWire[] = {
    {"three numbers", listOf({2, 5, 16}), bytes({0, 3, 0, 2, 0, 5, 0, 0x10})},
    {"low 16 bits travel", listOf({65537}), bytes({0, 1, 0, 1})},
    {"empty", listOf({}), bytes({0, 0})},
    {"duplicates kept in order", listOf({19, 2, 19}), bytes({0, 3, 0, 19, 0, 2, 0, 19})},
};

TEST(SecNums, WriteGivesCountAndSixteenBitNumbers) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out;
    c.list.write(out);
    EXPECT_EQ(std::string(out.data(), out.length()), c.wire);
  }
}

TEST(SecNums, ReadReplacesTheList) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    // Starts with two numbers, so a read that appended would fail in every case, the empty one
    // included.
    rfb::SecNums list = listOf({7, 8});
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    list.read(in);
    rfb::SecNums expected;
    for (uint32_t n : c.list)
      expected.push_back(n & 0xFFFF);
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(SecNums, ShortStreamKeepsWhatWasRead) {
  // The count says three, but the third number has only one of its two bytes.
  const std::string wire = bytes({0, 3, 0, 2, 0, 5, 0});
  rfb::SecNums list;
  rdr::MemInStream in(wire.data(), int(wire.size()));
  EXPECT_THROW(list.read(in), rdr::EndOfStream);
  EXPECT_EQ(list, listOf({2, 5}));
}

TEST(SecNums, ContainsAndRemove) {
  struct Case {
    const char* name;
    rfb::SecNums list;
    uint32_t number;
    bool contained;
    rfb::SecNums afterRemove;
  };
  const Case kCases[] = {
      {"absent", listOf({1, 2}), 3, false, listOf({1, 2})},
      {"every occurrence goes", listOf({5, 1, 5, 2, 5}), 5, true, listOf({1, 2})},
      {"empty list", listOf({}), 0, false, listOf({})},
      {"full 32 bits compared", listOf({65537}), 1, false, listOf({65537})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rfb::SecNums list = c.list;
    EXPECT_EQ(list.contains(c.number), c.contained);
    list.remove(c.number);
    EXPECT_EQ(list, c.afterRemove);
  }
}

}  // namespace
