/*
 * Feeds tables of literal texts to plat's percent encoder and decoder and compares the results
 * with the expected strings. Input that can't be decoded must throw plat::Exception with one fixed
 * message, and null input must give null. The last test joins the two functions: what the encoder
 * makes of the bytes 1 to 255 must decode back to the same bytes, whether or not non-ASCII bytes
 * were kept.
 */
#include "plat/PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/Exception.h"
#include "plat/String.h"

namespace {

struct EncodeCase {
  const char* text;
  // True lets bytes from 0x80 up through as they are, so "\xc3\xa9" stays two bytes instead of
  // becoming "%C3%A9". Control bytes and 0x7f are escaped either way.
  bool keepNonAscii;
  const char* encoded;
};
const EncodeCase kEncodes[] = {
    {"a b/c", false, "a%20b%2Fc"},
    {"AZaz09-._*", false, "AZaz09-._*"},
    {"~+%:@?", false, "%7E%2B%25%3A%40%3F"},
    {"\xc3\xa9", false, "%C3%A9"},
    {"\xc3\xa9", true, "\xc3\xa9"},
    {"\x01\x7f", true, "%01%7F"},
    {"", false, ""},
};

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
  for (const auto& c : kEncodes) {
    SCOPED_TRACE(c.encoded);
    plat::String out = plat::String::adopt(plat::percentEncode(c.text, c.keepNonAscii));
    EXPECT_STREQ(out.get(), c.encoded);
  }
}

struct DecodeCase {
  const char* text;
  bool plusAsSpace;
  const char* decoded;  // null: "Bad percent encoding"
};
const DecodeCase kDecodes[] = {
    {"a+b", true, "a b"},
    {"a+b", false, "a+b"},
    {"%41%6a%6A", false, "Ajj"},
    {"a%20b%2Fc", false, "a b/c"},
    {"%C3%A9", false, "\xc3\xa9"},
    {"100%25", false, "100%"},
    {"", false, ""},
    {"%4", false, nullptr},
    {"%", false, nullptr},
    {"%zz", false, nullptr},
    {"%4g", false, nullptr},
    {"ok%", true, nullptr},
};

TEST(PercentDecode, DecodesEscapesAndOptionallyPlus) {
  for (const auto& c : kDecodes) {
    SCOPED_TRACE(c.text);
    if (c.decoded) {
      plat::String out = plat::String::adopt(plat::percentDecode(c.text, c.plusAsSpace));
      EXPECT_STREQ(out.get(), c.decoded);
      continue;
    }
    try {
      plat::String out = plat::String::adopt(plat::percentDecode(c.text, c.plusAsSpace));
      // Reached when the decoder accepts bad input; without it such a row would pass silently.
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Bad percent encoding");
    }
  }
}

TEST(PercentEncoding, NullGivesNull) {
  EXPECT_EQ(plat::percentEncode(nullptr), nullptr);
  EXPECT_EQ(plat::percentDecode(nullptr), nullptr);
}

TEST(PercentEncoding, RoundTripsEveryByte) {
  std::string all;
  // Starts at 1 because the text goes in as a C string, which a zero byte would end.
  for (int b = 1; b < 256; b++)
    all.push_back(static_cast<char>(b));
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    plat::String enc = plat::String::adopt(plat::percentEncode(all.c_str(), keep));
    plat::String dec = plat::String::adopt(plat::percentDecode(enc.get(), false));
    EXPECT_EQ(std::string(dec.get()), all);
  }
}

}  // namespace
