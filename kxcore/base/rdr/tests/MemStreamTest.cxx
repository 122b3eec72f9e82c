#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "rdr/FixedMemOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

struct GrowthCase {
  const char* name;
  int initial;
  std::vector<int> writes;  // lengths written in one call each
  int capacityAfter;
};
const GrowthCase kGrowth[] = {
    {"default", -1, {}, 256},
    {"300 at once doubles", -1, {300}, 512},
    {"1000 at once grows to need", -1, {1000}, 1000},
    {"fits", -1, {256}, 256},
    {"empty start", 0, {}, 0},
    {"empty start grows to need", 0, {10}, 10},
    {"doubling from need", 0, {10, 1}, 20},
    {"typed write into empty", 0, {1, 1, 1}, 4},
};

TEST(MemOutStream, GrowsToTwiceOrToNeed) {
  for (const auto& c : kGrowth) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out(c.initial);
    std::string expected;
    for (int n : c.writes) {
      std::string block(n, char('a' + expected.size() % 26));
      out.writeBytes(block.data(), n);
      expected += block;
    }
    EXPECT_EQ(out.getCapacity(), c.capacityAfter);
    EXPECT_EQ(out.length(), int(expected.size()));
    if (!expected.empty()) {
      EXPECT_EQ(std::string(out.data(), out.length()), expected);
    }
    EXPECT_EQ(out.spaceAvailable(), INT_MAX);
  }
}

struct MaxSizeCase {
  const char* name;
  int initial;
  int maxSize;
  int okBytes;  // written one by one before the next byte fails
};
const MaxSizeCase kMaxSizes[] = {
    {"max 10", -1, 10, 10},
    {"max 10 from empty", 0, 10, 10},
    {"max 300 over 256", -1, 300, 300},
    {"max 1", 1, 1, 1},
};

TEST(MemOutStream, MaximumSizeThrowsOutStreamFull) {
  for (const auto& c : kMaxSizes) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out(c.initial, c.maxSize);
    for (int i = 0; i < c.okBytes; i++)
      out.writeU8(uint8_t(i));
    EXPECT_EQ(out.spaceAvailable(), 0);
    try {
      out.writeU8(0);
      ADD_FAILURE() << "no exception";
    } catch (rdr::OutStreamFull& e) {
      EXPECT_STREQ(e.message(), "OutStream full");
    }
    EXPECT_EQ(out.length(), c.okBytes);
    // Growth stops at the maximum.
    const int initial = c.initial < 0 ? 256 : c.initial;
    EXPECT_LE(out.getCapacity(), c.maxSize > initial ? c.maxSize : initial);
  }
}

TEST(MemOutStream, BlockPastMaximumWritesNothing) {
  rdr::MemOutStream out(-1, 10);
  out.writeBytes("abc", 3);
  EXPECT_EQ(out.spaceAvailable(), 7);
  EXPECT_THROW(out.writeBytes("12345678", 8), rdr::OutStreamFull);
  EXPECT_EQ(out.length(), 3);
  out.setMaxSize(0);
  out.writeBytes("12345678", 8);
  EXPECT_EQ(std::string(out.data(), out.length()), "abc12345678");
}

struct TerminateCase {
  const char* name;
  std::string before;
  int maxSize;
  std::string after;
};
const TerminateCase kTerminate[] = {
    {"empty", "", 0, std::string("\0", 1)},
    {"text", "ab", 0, std::string("ab\0", 3)},
    {"ends in NUL", std::string("ab\0", 3), 0, std::string("ab\0", 3)},
    {"at maximum", "abcd", 4, std::string("abcd\0", 5)},
    {"empty at maximum 0 room", "", 1, std::string("\0", 1)},
};

TEST(MemOutStream, TerminateAppendsNulOnce) {
  for (const auto& c : kTerminate) {
    for (int initial : {0, 4, -1}) {
      SCOPED_TRACE(std::string(c.name) + " initial " + std::to_string(initial));
      rdr::MemOutStream out(initial, c.maxSize);
      out.writeBytes(c.before.data(), int(c.before.size()));
      out.terminate();
      EXPECT_EQ(std::string(out.data(), out.length()), c.after);
      EXPECT_EQ(out.getMaxSize(), c.maxSize);
      if (c.maxSize) {
        EXPECT_THROW(out.writeU8(1), rdr::OutStreamFull);
      }
    }
  }
}

TEST(MemOutStream, TakeBufferLeavesStreamEmpty) {
  rdr::MemOutStream out;
  out.writeBytes("hello", 5);
  plat::MBuf<unsigned char> buf = out.takeBuffer();
  EXPECT_EQ(buf.length(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 5), "hello");
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(out.getCapacity(), 0);
  // A fresh buffer, doubling from 0.
  out.writeBytes("xyz", 3);
  EXPECT_EQ(out.getCapacity(), 3);
  EXPECT_EQ(std::string(out.data(), 3), "xyz");
}

TEST(MemOutStream, TakeStringTerminates) {
  rdr::MemOutStream out;
  out.writeBytes("text", 4);
  plat::DString s = out.takeString();
  EXPECT_STREQ(s.str(), "text");
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(out.data(), nullptr);
  plat::DString empty = out.takeString();
  EXPECT_STREQ(empty.str(), "");
}

TEST(MemOutStream, ReleaseHandsBufferOver) {
  rdr::MemOutStream out(0);
  out.writeBytes("abc", 3);
  unsigned char* buf = out.release();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  delete[] buf;
  EXPECT_EQ(out.length(), 0);
  out.writeU8('z');
  EXPECT_EQ(out.data()[0], 'z');
}

TEST(MemOutStream, ResetKeepsBuffer) {
  rdr::MemOutStream out(16);
  out.writeBytes("abc", 3);
  out.reset();
  EXPECT_EQ(out.length(), 0);
  out.writeU8('z');
  EXPECT_EQ(out.getCapacity(), 16);
  EXPECT_EQ(std::string(out.data(), 1), "z");
}

TEST(MemInStream, EndOfDataThrowsEndOfStream) {
  const char data[] = {1, 2, 3};
  struct Case {
    const char* name;
    int skipped;
    int readSize;
  };
  const Case kCases[] = {{"u32 over 3", 0, 4}, {"u8 at end", 3, 1}, {"u16 over 1", 2, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(data, 3);
    in.skip(c.skipped);
    try {
      if (c.readSize == 4) in.readU32();
      if (c.readSize == 2) in.readU16();
      if (c.readSize == 1) in.readU8();
      ADD_FAILURE() << "no exception";
    } catch (rdr::EndOfStream& e) {
      EXPECT_STREQ(e.message(), "End of in-memory input stream");
      EXPECT_STREQ(e.type(), "EndOfStream");
    }
  }
}

TEST(MemInStream, AtEndAfterAllBytes) {
  const char data[] = {1, 2, 3};
  rdr::MemInStream in(data, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(in.atEnd());
    in.readU8();
  }
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(in.pos(), 3);
}

TEST(MemInStream, RewindsToCheckpoint) {
  const char data[] = "abcdef";
  rdr::MemInStream in(data, 6);
  in.skip(2);
  in.setCheckpoint();
  in.skip(3);
  in.rewind();
  EXPECT_EQ(in.pos(), 2);
  EXPECT_EQ(in.readU8(), 'c');
}

TEST(FixedMemOutStream, FullBufferThrows) {
  char buf[4];
  rdr::FixedMemOutStream out(buf, 4);
  EXPECT_EQ(out.spaceAvailable(), 4);
  out.writeU32(0x01020304);
  EXPECT_EQ(out.length(), 4);
  EXPECT_EQ(out.spaceAvailable(), 0);
  EXPECT_THROW(out.writeU8(5), rdr::OutStreamFull);
  EXPECT_EQ(std::string(buf, 4), "\x01\x02\x03\x04");
}

TEST(FixedMemOutStream, TypedWriteThatDoesNotFitWritesNothing) {
  char buf[3] = {0, 0, 0};
  rdr::FixedMemOutStream out(buf, 3);
  out.writeU8(9);
  EXPECT_THROW(out.writeU32(0xFFFFFFFF), rdr::OutStreamFull);
  EXPECT_EQ(out.length(), 1);
  EXPECT_EQ(buf[1], 0);
}

}  // namespace
