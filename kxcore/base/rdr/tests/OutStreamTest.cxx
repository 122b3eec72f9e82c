#include "rdr/OutStream.h"

#include <gtest/gtest.h>

#include <string>

#include "FeedInStream.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using rdr_test::bytes;

namespace {

std::string contents(rdr::MemOutStream& out) {
  return std::string(out.data(), out.length());
}

struct TypedWriteCase {
  const char* name;
  int size;
  uint64_t value;
  std::string wire;
};
const TypedWriteCase kTypedWrites[] = {
    {"u8", 1, 0xA5, bytes({0xA5})},
    {"u16", 2, 0xBEEF, bytes({0xBE, 0xEF})},
    {"u32", 4, 0xDEADBEEF, bytes({0xDE, 0xAD, 0xBE, 0xEF})},
    {"u64", 8, 0x0123456789ABCDEFull, bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})},
    {"u16 of -2", 2, uint16_t(-2), bytes({0xFF, 0xFE})},
};

void writeTyped(rdr::OutStream& out, int size, uint64_t v) {
  switch (size) {
    case 1:
      out.writeU8(uint8_t(v));
      break;
    case 2:
      out.writeU16(uint16_t(v));
      break;
    case 4:
      out.writeU32(uint32_t(v));
      break;
    default:
      out.writeU64(v);
      break;
  }
}

// Typed writes are big-endian, also when they make the buffer grow.
TEST(OutStream, TypedWritesAreBigEndian) {
  for (const auto& c : kTypedWrites) {
    for (int initial : {0, 1, 256}) {
      SCOPED_TRACE(std::string(c.name) + " initial " + std::to_string(initial));
      rdr::MemOutStream out(initial);
      out.writeU8(0x77);
      writeTyped(out, c.size, c.value);
      EXPECT_EQ(contents(out), "\x77" + c.wire);
    }
  }
}

TEST(OutStream, WriteString8CutsAt255) {
  struct Case {
    int length;
    int written;
  };
  const Case kCases[] = {{0, 0}, {5, 5}, {255, 255}, {300, 255}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    for (int i = 0; i < c.length; i++)
      text[i] = char('a' + i % 26);
    rdr::MemOutStream out;
    out.writeString8(text.c_str());
    ASSERT_EQ(out.length(), 1 + c.written);
    EXPECT_EQ(uint8_t(out.data()[0]), c.written);
    EXPECT_EQ(std::string(out.data() + 1, c.written), text.substr(0, c.written));
  }
}

TEST(OutStream, WriteString32StopsAtMaxLen) {
  struct Case {
    const char* text;
    int maxLen;
    std::string wire;
  };
  const Case kCases[] = {
      {"hello", -1, bytes({0, 0, 0, 5}) + "hello"},
      {"hello", 3, bytes({0, 0, 0, 3}) + "hel"},
      {"hello", 0, bytes({0, 0, 0, 0})},
      {"hi", 10, bytes({0, 0, 0, 2}) + "hi"},
      {nullptr, -1, bytes({0, 0, 0, 0})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " " + std::to_string(c.maxLen));
    rdr::MemOutStream out;
    out.writeString32(c.text, c.maxLen);
    EXPECT_EQ(contents(out), c.wire);
  }
}

TEST(OutStream, WrittenTextsReadBack) {
  rdr::MemOutStream out;
  out.writeString8("eight");
  out.writeString32("thirty-two");
  out.writeString8(nullptr);
  rdr::MemInStream in(out.data(), out.length());
  EXPECT_STREQ(in.readString8().str(), "eight");
  EXPECT_STREQ(in.readString32(100).str(), "thirty-two");
  EXPECT_STREQ(in.readString8().str(), "");
  EXPECT_TRUE(in.atEnd());
}

// skip reserves room that is filled in later through a saved offset.
TEST(OutStream, SkipReservesRoom) {
  rdr::MemOutStream out(2);
  out.writeU8(1);
  out.skip(4);
  out.writeU8(2);
  ASSERT_EQ(out.length(), 6);
  out.data()[1] = 'x';
  EXPECT_EQ(out.data()[1], 'x');
  EXPECT_EQ(out.data()[5], 2);
}

// The shared writeBytes fills the window, then asks for more room: a fixed
// buffer ends up full and throws.
TEST(OutStream, WriteBytesFillsWindowBeforeOverrun) {
  char buf[5];
  rdr::FixedMemOutStream out(buf, 5);
  try {
    out.writeBytes("abcdefgh", 8);
    ADD_FAILURE() << "no exception";
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.message(), "OutStream full");
    EXPECT_STREQ(e.type(), "OutStreamFull");
  }
  EXPECT_EQ(out.length(), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
}

TEST(OutStream, DefaultsOfAPlainStream) {
  rdr::MemOutStream out;
  EXPECT_EQ(out.innermost(), &out);
  EXPECT_EQ(out.unflushedBytes(), 0);
  EXPECT_FALSE(out.closeWrite());
  out.setThrowErrors(true);
  out.flush();
}

}  // namespace
