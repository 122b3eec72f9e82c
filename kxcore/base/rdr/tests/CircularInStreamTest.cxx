#include "rdr/CircularInStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string readN(rdr::InStream& in, int n) {
  std::string s(n, '\0');
  const void* p = in.readBytes(s.data(), n);
  return std::string(static_cast<const char*>(p), n);
}

// Six bytes, then six more that wrap the 8-byte ring; a rewind reads the
// wrapped bytes again with consistent positions.
TEST(CircularInStream, ReadsAcrossWrapAndRewinds) {
  rdr::CircularInStream in(8);
  in.writeBounded("abcdef", 6);
  EXPECT_EQ(readN(in, 6), "abcdef");
  in.setCheckpoint();
  in.writeBounded("ghijkl", 6);
  EXPECT_EQ(readN(in, 6), "ghijkl");
  EXPECT_EQ(in.pos(), 12);
  in.rewind();
  EXPECT_EQ(in.pos(), 6);
  EXPECT_EQ(readN(in, 6), "ghijkl");
  EXPECT_EQ(in.pos(), 12);
  in.rewind();
  // Nothing after the checkpoint may be overwritten: 6 bytes are unread.
  try {
    in.writeBounded("xyz", 3);
    ADD_FAILURE() << "no exception";
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.message(), "OutStream full");
  }
  EXPECT_EQ(readN(in, 6), "ghijkl");
  in.setCheckpoint();
  EXPECT_EQ(in.pos(), 12);
  in.writeBounded("12345678", 8);
  EXPECT_EQ(readN(in, 8), "12345678");
  EXPECT_EQ(in.pos(), 20);
}

struct RoomCase {
  const char* name;
  int written;  // before the checkpoint is set at `read`
  int read;
  int fits;  // the largest write that fits afterwards
};
const RoomCase kRoom[] = {
    {"empty ring", 0, 0, 8},  {"all unread", 5, 0, 3}, {"all read", 5, 5, 8},
    {"partly read", 6, 2, 4}, {"full", 8, 0, 0},
};

TEST(CircularInStream, RoomEndsAtCheckpoint) {
  for (const auto& c : kRoom) {
    SCOPED_TRACE(c.name);
    rdr::CircularInStream in(8);
    std::string data(c.written, 'w');
    in.writeBounded(data.data(), c.written);
    in.skip(c.read);
    in.setCheckpoint();
    std::string more(c.fits + 1, 'm');
    EXPECT_THROW(in.writeBounded(more.data(), c.fits + 1), rdr::OutStreamFull);
    in.writeBounded(more.data(), c.fits);
    EXPECT_EQ(readN(in, c.written - c.read + c.fits),
              std::string(c.written - c.read, 'w') + std::string(c.fits, 'm'));
  }
}

TEST(CircularInStream, EmptyRingBlocksThenReadsNewBytes) {
  rdr::CircularInStream in(4);
  EXPECT_FALSE(in.check(false, 1));
  EXPECT_THROW(in.readU8(), rdr::BlockException);
  EXPECT_FALSE(in.atEnd());
  in.writeBounded("\x12\x34", 2);
  EXPECT_EQ(in.readU16(), 0x1234);
}

// A 32-bit value split by the ring's end is read from two refills.
TEST(CircularInStream, TypedReadStraddlesWrap) {
  rdr::CircularInStream in(8);
  in.writeBounded("abcdef", 6);
  in.skip(6);
  in.setCheckpoint();
  in.writeBounded("\xDE\xAD\xBE\xEF", 4);
  EXPECT_EQ(in.readU32(), 0xDEADBEEFu);
}

TEST(CircularInStream, MarkEndExhaustsAfterLastByte) {
  rdr::CircularInStream in(8);
  in.writeBounded("xy", 2);
  in.markEnd();
  EXPECT_EQ(in.readU16(), uint16_t('x' << 8 | 'y'));
  try {
    in.readU8();
    ADD_FAILURE() << "no exception";
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.message(), "Data buffer exhausted");
  }
}

// Many laps through a small ring: every byte arrives once and in order.
TEST(CircularInStream, ManyLapsKeepOrderAndPosition) {
  rdr::CircularInStream in(7);
  int next = 0, expected = 0;
  for (int round = 0; round < 200; round++) {
    int n = 1 + round % 5;
    std::string block;
    for (int i = 0; i < n; i++)
      block += char(next++ & 0xFF);
    in.writeBounded(block.data(), n);
    // A failed check rewinds, so every byte read is committed at once.
    while (in.check(false, 1)) {
      ASSERT_EQ(in.readU8(), uint8_t(expected & 0xFF));
      expected++;
      in.setCheckpoint();
    }
    ASSERT_EQ(in.pos(), expected);
  }
  EXPECT_EQ(expected, next);
}

}  // namespace
