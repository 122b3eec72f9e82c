/*
 * Fixes the wire form of a string map: a 32-bit big-endian entry count, then a key and a value per
 * entry, each behind its own 32-bit length. The tests assemble the expected bytes with a small
 * helper and pass them through in-memory streams, either comparing what was written or reading
 * them back. The others cover the limits on entry count and text length, a stream that ends early,
 * and UTF-8 repair.
 */
#include "plat/svc/readWriteStrings.h"

#include <gtest/gtest.h>

#include <string>

#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// Each cast keeps the low eight bits, so 1025 becomes 00 00 04 01.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

TEST(StringMapWire, WritesCountThenLengthPrefixedPairsInOrder) {
  plat::StrMap map;
  // Set in the order "b", "a", while the wire must carry "a" first: entries go out by key, not by
  // insertion. The empty value still takes its four length bytes.
  map.set("b", "2");
  map.set("a", "");
  rdr::MemOutStream out;
  plat::writeStringMap(out, map);
  std::string wire(out.data(), out.length());
  EXPECT_EQ(wire, be32(2) + be32(1) + "a" + be32(0) + be32(1) + "b" + be32(1) + "2");

  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  plat::StrMap back = plat::readStringMap(in, 100, false);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_STREQ(back.getValue("a"), "");
  EXPECT_STREQ(back.getValue("b"), "2");
}

TEST(StringMapWire, ReadCounts) {
  struct Case {
    const char* name;
    std::string wire;
    size_t entries;
  };
  // The count on the wire is not the size of the map: the second row announces 2 entries, but its
  // repeated key leaves 1, with the later value "2".
  const Case cases[] = {
      {"empty", be32(0), 0},
      {"repeated key keeps last",
       be32(2) + be32(1) + "k" + be32(1) + "1" + be32(1) + "k" + be32(1) + "2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), static_cast<int>(c.wire.size()));
    plat::StrMap map = plat::readStringMap(in, 100, false);
    EXPECT_EQ(map.size(), c.entries);
    if (c.entries == 1) {
      EXPECT_STREQ(map.getValue("k"), "2");
    }
  }
}

TEST(StringMapWire, CountAbove1024RefusedBeforeAnyEntry) {
  // Only the count is there: reading any entry would hit the end of stream.
  std::string wire = be32(1025);
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  try {
    plat::readStringMap(in, 100, false);
    FAIL() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "readStringMap number of entries outside range: 1025");
  }
  // As a signed 32-bit number this count is -1, so a signed check of the upper bound alone would
  // let it through.
  std::string huge = be32(0xFFFFFFFFu);
  rdr::MemInStream in2(huge.data(), 4);
  EXPECT_THROW(plat::readStringMap(in2, 100, false), plat::Exception);
}

TEST(StringMapWire, LongTextAndShortStreamRaise) {
  // The key has 5 bytes against a limit of 4 passed to the read.
  std::string tooLong = be32(1) + be32(5) + "abcde" + be32(0);
  rdr::MemInStream in(tooLong.data(), static_cast<int>(tooLong.size()));
  EXPECT_THROW(plat::readStringMap(in, 4, false), rdr::StringTooLongException);
  // Announces two entries but carries one, so the end of the stream is met at the second key's
  // length.
  std::string cut = be32(2) + be32(1) + "k" + be32(1) + "v";
  rdr::MemInStream in2(cut.data(), static_cast<int>(cut.size()));
  EXPECT_THROW(plat::readStringMap(in2, 100, false), rdr::EndOfStream);
}

TEST(StringMapWire, RepairsBadUtf8WhenAsked) {
  // 0xC3 opens a two-byte sequence that 'x' can't continue. Only that byte is replaced, by U+FFFD
  // (EF BF BD), and the 'x' is kept.
  std::string wire = be32(1) + be32(1) + "k" + be32(2) +
                     "\xC3"
                     "x";
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  plat::StrMap map = plat::readStringMap(in, 100, true);
  EXPECT_STREQ(map.getValue("k"),
               "\xEF\xBF\xBD"
               "x");
}

TEST(StringMapWire, WritingMoreThan1024EntriesRaises) {
  plat::StrMap map;
  // The keys must differ, or the map would not reach 1025, the first size refused.
  for (int i = 0; i < 1025; i++)
    map.set(std::to_string(i).c_str(), "v");
  rdr::MemOutStream out;
  try {
    plat::writeStringMap(out, map);
    FAIL() << "written";
  } catch (const plat::AssertionFail& a) {
    EXPECT_STREQ(a.expression(), "sm.size() < 1025");
  }
  // The size is checked before the count goes out, so a refused map leaves no partial message in
  // the stream.
  EXPECT_EQ(out.length(), 0);
}

}  // namespace
