/*
 * Checks the conversions between bytes and hexadecimal text, from single digits up to whole
 * buffers. Output is lower case, while input is taken in either case. The decoders differ in how
 * they fail: the one writing into a raw array keeps the bytes decoded before the bad digit, the
 * one filling a buffer leaves it as it was, and the throwing one raises an exception. A final test
 * sends all 256 byte values through both directions.
 */
#include "plat/BinToHex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "plat/String.h"

namespace {

TEST(HexDigit, GivesLowerCaseDigits) {
  const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plat::hexDigit(i), digits[i]);
  }
}

TEST(HexDigit, OutOfRangeRaisesAssertionAsOrdinaryException) {
  // The nearest value outside each end of the range, and one far beyond it.
  const int bad[] = {-1, 16, 255};
  for (int v : bad) {
    SCOPED_TRACE(v);
    try {
      plat::hexDigit(v);
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {  // caught like any other failure
      // The catch is by the base class, so the cast is needed to show which exception was really
      // thrown and to reach its expression and file.
      auto* a = dynamic_cast<const plat::AssertionFail*>(&e);
      ASSERT_NE(a, nullptr);
      EXPECT_STREQ(a->expression(), "i >= 0 && i <= 15");
      // Searches for a part of the path, because what precedes it depends on how the build names
      // its sources.
      EXPECT_NE(std::strstr(a->file(), "kxcore/base/plat/BinToHex"), nullptr) << a->file();
      EXPECT_STREQ(e.type(), "AssertionFail");
      std::string prefix = "Assertion 'i >= 0 && i <= 15' failed at ";
      // Compares the beginning only, as the place of the failure follows it.
      EXPECT_EQ(std::string(e.message()).substr(0, prefix.size()), prefix);
    }
  }
}

TEST(BinToHex, TwoLowerCaseDigitsPerByte) {
  // 0x00 and 0x0a need their leading zero, and 0x80 and 0xff would go wrong if bytes were taken as
  // signed.
  const unsigned char bytes[] = {0x00, 0x0a, 0xff, 0x7f, 0x80};
  plat::String hex = plat::String::adopt(plat::binToHex(sizeof(bytes), bytes));
  EXPECT_STREQ(hex.get(), "000aff7f80");
  // No bytes with a null pointer give an empty text, not a null one.
  plat::String empty = plat::String::adopt(plat::binToHex(0, nullptr));
  EXPECT_STREQ(empty.get(), "");
}

struct DigitValueCase {
  char c;
  bool ok;
  unsigned after;  // accumulator, starting from 1
};
// An accepted digit makes the accumulator 16 times the old value plus the digit: from 1, 'f' gives
// 16 + 15 = 31. A refused character leaves it at 1. The characters '/', ':', '@', '`', 'G' and 'g'
// are direct neighbours of the valid ranges.
const DigitValueCase kDigitValues[] = {
    {'0', true, 16}, {'9', true, 25}, {'a', true, 26}, {'f', true, 31}, {'A', true, 26},
    {'F', true, 31}, {'g', false, 1}, {'G', false, 1}, {' ', false, 1}, {'\0', false, 1},
    {'/', false, 1}, {':', false, 1}, {'@', false, 1}, {'`', false, 1},
};

TEST(HexDigitValue, AccumulatesDigitsOfEitherCase) {
  for (const auto& c : kDigitValues) {
    SCOPED_TRACE(c.c);
    unsigned acc = 1;
    EXPECT_EQ(plat::hexDigitValue(c.c, acc), c.ok);
    EXPECT_EQ(acc, c.after);
  }
}

TEST(HexToBinInto, StopsAtFirstBadDigitKeepingEarlierBytes) {
  unsigned char out[3] = {0x11, 0x22, 0x33};
  // "ab" is stored, then the pair "0z" fails on its second digit, so its good first half must not
  // reach out[1].
  EXPECT_FALSE(plat::hexToBinInto("ab0z99", 3, out));
  EXPECT_EQ(out[0], 0xab);
  EXPECT_EQ(out[1], 0x22);  // not written
  EXPECT_TRUE(plat::hexToBinInto("0102", 2, out));
  EXPECT_EQ(out[1], 0x02);
  // A text shorter than asked stops at its NUL.
  EXPECT_FALSE(plat::hexToBinInto("01", 2, out));
}

struct HexToBinCase {
  const char* text;
  bool ok;
  std::vector<unsigned char> bytes;
};
const HexToBinCase kHexToBin[] = {
    {"0aFf", true, {0x0a, 0xff}},
    {"abc", false, {}},  // odd length
    {"", true, {}},
    {nullptr, true, {}},  // null counts as the empty text
    {"0g", false, {}},
    {"0 ", false, {}},
    {"DEADbeef", true, {0xde, 0xad, 0xbe, 0xef}},
};

TEST(HexToBin, DecodesWholeTextOrLeavesBufferUnchanged) {
  for (const auto& c : kHexToBin) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Preset contents that a refused text must leave in place and an accepted one must replace,
    // even when the result is empty.
    const unsigned char old[] = {1, 2, 3};
    plat::MBuf<unsigned char> buf(old, 3);
    EXPECT_EQ(plat::hexToBin(c.text, buf), c.ok);
    std::vector<unsigned char> got(buf.data(), buf.data() + buf.length());
    if (c.ok)
      EXPECT_EQ(got, c.bytes);
    else
      EXPECT_EQ(got, std::vector<unsigned char>(old, old + 3));

    // The throwing variant has to accept and refuse exactly the same texts.
    if (c.ok) {
      plat::MBuf<unsigned char> thrown = plat::hexToBinOrThrow(c.text);
      EXPECT_EQ(std::vector<unsigned char>(thrown.data(), thrown.data() + thrown.length()),
                c.bytes);
    } else {
      try {
        plat::hexToBinOrThrow(c.text);
        ADD_FAILURE() << "no exception";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Bad hex string");
      }
    }
  }
}

TEST(HexToBin, SecureBufferStaysSecure) {
  plat::MBuf<unsigned char> key(4);  // marked secure
  ASSERT_TRUE(plat::hexToBin("00112233", key));
  EXPECT_TRUE(key.isSecure());
  EXPECT_EQ(key.data()[3], 0x33);
}

TEST(BinToHex, RoundTripsThroughHexToBin) {
  std::vector<unsigned char> all;
  for (int i = 0; i < 256; i++)
    all.push_back(static_cast<unsigned char>(i));
  // Covers nothing, odd and even small lengths, and the whole range of byte values.
  for (size_t len : {0u, 1u, 2u, 17u, 256u}) {
    SCOPED_TRACE(len);
    plat::String hex = plat::String::adopt(plat::binToHex(static_cast<int>(len), all.data()));
    EXPECT_EQ(hex.length(), static_cast<int>(2 * len));
    plat::MBuf<unsigned char> back;
    ASSERT_TRUE(plat::hexToBin(hex.get(), back));
    ASSERT_EQ(back.length(), static_cast<int>(len));
    // memcmp must not be given a null pointer even for length 0, and an empty buffer might hold
    // one.
    if (len) {
      EXPECT_EQ(std::memcmp(back.data(), all.data(), len), 0);
    }
  }
}

}  // namespace
