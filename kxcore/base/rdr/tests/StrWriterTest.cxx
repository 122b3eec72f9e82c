/*
 * Checks the text a StrWriter appends to a memory stream: repeated characters, strings with a
 * length limit, and printf output. Cases build a fresh stream and writer, and most compare the
 * result through text(), which also requires a NUL just past the counted bytes. The failure cases
 * look at the stream's length afterwards, to show that a refused write left it as it was.
 */
#include "rdr/StrWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "rdr/FixedMemOutStream.h"
#include "rdr/MemOutStream.h"

namespace {

// What the stream holds, checking the NUL kept after it.
std::string text(rdr::MemOutStream& out) {
  // A stream created with size 0 and never written to can have no buffer, and then there is no NUL
  // to look at.
  if (out.length() == 0 && !out.data()) return "";
  EXPECT_EQ(out.data()[out.length()], '\0');
  return std::string(out.data(), out.length());
}

struct RepeatCase {
  const char* name;
  int ch;
  int n;
  std::string result;
};
const RepeatCase kRepeats[] = {
    {"zero times", '-', 0, ""},
    {"negative count", '-', -3, ""},
    {"ascii", '-', 3, "---"},
    {"two-byte form", 0xE9, 2, "\xC3\xA9\xC3\xA9"},
    {"three-byte form", 0x20AC, 1, "\xE2\x82\xAC"},
    {"four-byte form", 0x1F600, 1, "\xF0\x9F\x98\x80"},
    {"nul byte", 0, 1, std::string("\0", 1)},
};

TEST(StrWriter, RepeatWritesCharacterOrUtf8Form) {
  for (const auto& c : kRepeats) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out(0);
    rdr::StrWriter w(out);
    w.repeat(c.ch, c.n);
    // The length check covers the empty results, for which text() is not called.
    EXPECT_EQ(out.length(), int(c.result.size()));
    if (!c.result.empty()) {
      EXPECT_EQ(text(out), c.result);
    }
  }
}

TEST(StrWriter, RepeatOutOfRangeWritesNothing) {
  rdr::MemOutStream out(0);
  rdr::StrWriter w(out);
  try {
    w.repeat(0x110000, 2);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Unicode out of range");
  }
  EXPECT_EQ(out.length(), 0);
}

struct WriteCase {
  const char* name;
  const char* input;
  int len;
  std::string result;
};
const WriteCase kWrites[] = {
    {"whole text", "hello", -1, "hello"}, {"prefix", "hello", 3, "hel"},
    {"stops at nul", "he\0llo", 5, "he"}, {"zero", "hello", 0, ""},
    {"null text", nullptr, -1, ""},
};

TEST(StrWriter, WriteAppendsAndKeepsNul) {
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out(0);
    rdr::StrWriter w(out);
    w.write("[");
    w.write(c.input, c.len);
    w.write("]");
    EXPECT_EQ(text(out), "[" + c.result + "]");
  }
}

TEST(StrWriter, PrintfGrowsToFitResult) {
  for (int initial : {0, 1, 8, 256}) {
    SCOPED_TRACE(initial);
    // The result has 3 + 1000 + 6 = 1009 characters, more than any of the initial sizes, so every
    // pass has to grow the buffer.
    rdr::MemOutStream out(initial);
    rdr::StrWriter w(out);
    const std::string big(1000, 'b');
    w.printf("%d-%s", 42, big.c_str());
    w.printf("%s", "");
    w.printf("|%05x", 0xab);
    EXPECT_EQ(text(out), "42-" + big + "|000ab");
  }
}

TEST(StrWriter, PrintfThatDoesNotFitFixedBufferThrows) {
  char buf[8];
  rdr::FixedMemOutStream out(buf, 8);
  rdr::StrWriter w(out);
  w.printf("%s", "abc");
  EXPECT_EQ(out.length(), 3);
  EXPECT_STREQ(buf, "abc");
  // 3 + 7 characters exceed the 8 bytes, and the earlier text must keep its length.
  EXPECT_THROW(w.printf("%s", "defghij"), rdr::OutStreamFull);
  EXPECT_EQ(out.length(), 3);
}

}  // namespace
