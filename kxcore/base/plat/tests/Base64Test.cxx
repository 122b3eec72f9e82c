/*
 * Checks Base64 in its standard padded form and its URL-safe unpadded form. Tables pin exact
 * encodings and the texts the decoder takes or refuses, and a loop then sends byte strings of 0 to
 * 200 bytes through both forms and back. The decoder reports bad text by returning false, and
 * these tests also hold it to leaving the output buffer untouched in that case.
 */
#include "plat/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/String.h"

namespace {

std::string encode(const std::string& bytes, bool urlSafe) {
  // The String takes over the text returned by the encoder, and the std::string is copied from it
  // before it goes.
  plat::String s = plat::String::adopt(
      plat::base64Encode(static_cast<int>(bytes.size()), bytes.data(), urlSafe));
  return s.str();
}

struct EncodeCase {
  std::string bytes;
  const char* standard;
  const char* urlSafe;
};
// The byte 0xff splits into 111111 and 110000, or 63 and 48, which gives "/w" and two '=' of
// padding; the URL-safe form has '_' for 63 and no padding. The zero bytes need an explicit
// length, since a std::string built from the literal alone would stop at the first one.
const EncodeCase kEncodes[] = {
    {"", "", ""},
    {"a", "YQ==", "YQ"},
    {"ab", "YWI=", "YWI"},
    {"abc", "YWJj", "YWJj"},
    {"abcd", "YWJjZA==", "YWJjZA"},
    {"\xff", "/w==", "_w"},
    {"\xfb\xff", "+/8=", "-_8"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
};

TEST(Base64Encode, StandardPaddedAndUrlSafeUnpadded) {
  for (const auto& c : kEncodes) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(encode(c.bytes, false), c.standard);
    EXPECT_EQ(encode(c.bytes, true), c.urlSafe);
  }
}

struct DecodeCase {
  const char* text;
  bool ok;
  std::string bytes;
};
const DecodeCase kDecodes[] = {
    {"YQ==", true, "a"},
    {"YQ", true, "a"},  // unpadded, length 2 modulo 4
    {"YWI=", true, "ab"},
    {"YWI", true, "ab"},  // unpadded, length 3 modulo 4
    {"YWJj", true, "abc"},
    {"", true, ""},
    {nullptr, true, ""},
    {"Y", false, ""},  // length 1 modulo 4
    {"YWJjZ", false, ""},
    {"YQ=A", false, ""},
    {"Y===", false, ""},
    {"YQ=", false, ""},  // '=' at index 2 must be followed by a second one
    {"====", false, ""},
    {"YQ==YQ==", false, ""},  // padding only at the end
    {"YW Jj", false, ""},
    {"YW\xc3\xa9", false, ""},  // top bit set
    {"YW.j", false, ""},
    {"+/8=", true, "\xfb\xff"},
    {"-_8", true, "\xfb\xff"},
    {"+_-/", true, "\xfb\xff\xbf"},  // both alphabets at once
};

TEST(Base64Decode, AcceptsBothAlphabetsAndPaddingOnlyAtEnd) {
  for (const auto& c : kDecodes) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Starts with "old", so a refused text can be seen to leave it alone, and an accepted empty
    // text to empty it.
    plat::MBuf<unsigned char> buf(reinterpret_cast<const unsigned char*>("old"), 3);
    EXPECT_EQ(plat::base64Decode(c.text, buf), c.ok);
    std::string got(reinterpret_cast<const char*>(buf.data()), buf.length());
    EXPECT_EQ(got, c.ok ? c.bytes : "old");
  }
}

TEST(Base64, RoundTripsEveryLengthInBothForms) {
  std::string bytes;
  for (int len = 0; len <= 200; len++) {
    SCOPED_TRACE(len);
    for (bool urlSafe : {false, true}) {
      std::string text = encode(bytes, urlSafe);
      // A single leftover character would carry only 6 bits, less than one byte, so no encoding
      // has this length.
      EXPECT_EQ(text.size() % 4 == 1, false);
      plat::MBuf<unsigned char> back;
      ASSERT_TRUE(plat::base64Decode(text.c_str(), back));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), back.length()), bytes);
    }
    // Growing after the checks keeps the string exactly len bytes long at the top of each round.
    // The values run 11, 48, 85 and so on modulo 256.
    bytes.push_back(static_cast<char>(len * 37 + 11));
  }
}

TEST(Base64Decode, SecureBufferStaysSecure) {
  // The 3 decoded bytes don't fit into these 2, so the secure mark must survive a change of size.
  plat::MBuf<unsigned char> key(2);
  ASSERT_TRUE(plat::base64Decode("YWJj", key));
  EXPECT_TRUE(key.isSecure());
  EXPECT_EQ(key.length(), 3);
}

}  // namespace
