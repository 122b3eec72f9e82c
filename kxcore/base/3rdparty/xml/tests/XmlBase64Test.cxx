/*
 * Checks base64 encoding and decoding through tables of sizes, fixed texts and malformed input.
 * Each encoded block is decoded again and compared with its source, while the fixed texts pin the
 * alphabet and the padding. Malformed texts go through the size calculation and the decoder
 * separately, because the two can report different errors for one text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xml/XmlBase64.h"

namespace {

// The factor 37 is odd, so any 256 bytes in a row are all different and a lost or swapped byte
// shows up. The first values are 11, 48 and 85.
std::vector<unsigned char> bytesOf(int n) {
  std::vector<unsigned char> b(n);
  for (int i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>(i * 37 + 11);
  return b;
}

TEST(XmlBase64, EncodesWithLineBreaksWhenFormatted) {
  struct Case {
    int n;
    bool formatted;
    size_t length;  // of the text
    int lineFeeds;
  };
  const Case cases[] = {
      {0, false, 0, 0},   {1, false, 4, 0},
      {3, false, 4, 0},   {54, true, 73, 1},  // 72 characters and a line feed
      {55, true, 77, 1},                      // then four more
      {54, false, 72, 0}, {108, true, 146, 2},
  };
  XmlBase64 tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << (c.formatted ? " formatted" : ""));
    std::vector<unsigned char> b = bytesOf(c.n);
    std::string text = tool.encode(b.data(), c.n, c.formatted);
    EXPECT_EQ(text.size(), c.length);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lineFeeds);
    // The extra 1 is the terminating NUL; encodeLength may be larger than needed but not smaller.
    EXPECT_LE(text.size() + 1, static_cast<size_t>(XmlBase64::encodeLength(c.n, c.formatted)));
    if (c.lineFeeds) {
      EXPECT_EQ(text[72], '\n');
    }

    // Both start at values a successful decode must overwrite.
    int length = -1;
    XmlError e = XmlError::NoElements;
    const unsigned char* back = tool.decode(text.c_str(), &length, &e);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(e, XmlError::None);
    EXPECT_EQ(std::vector<unsigned char>(back, back + length), b);
    EXPECT_EQ(XmlBase64::decodeSize(text.c_str()), c.n);
  }
}

TEST(XmlBase64, KnownTexts) {
  XmlBase64 tool;
  const unsigned char three[] = {'M', 'a', 'n'};
  EXPECT_STREQ(tool.encode(three, 3), "TWFu");
  EXPECT_STREQ(tool.encode(three, 2), "TWE=");
  EXPECT_STREQ(tool.encode(three, 1), "TQ==");
}

TEST(XmlBase64, ReportsBadInput) {
  struct Case {
    const char* text;
    int size;  // of the output buffer
    XmlError sizeError;
    bool decodes;
    XmlError error;
    int length;
  };
  // "TWF" holds 18 bits, so decoding still succeeds with 2 whole bytes and reports the truncation.
  // The last T of "TWFuT" holds only 6 bits and adds no byte. "TWFuTWFu" needs 6 bytes, so a size
  // of 5 is refused with length 0.
  const Case cases[] = {
      {"TWFu", 3, XmlError::None, true, XmlError::None, 3},
      {"TW Fu\n", 3, XmlError::None, true, XmlError::None, 3},
      {"TWE=", 3, XmlError::None, true, XmlError::None, 2},
      {"TWFu*", 3, XmlError::Base64IllegalCharacter, false, XmlError::Base64IllegalCharacter, 0},
      {"TWF", 3, XmlError::Base64LengthNotMultipleOf4, true, XmlError::Base64Truncated, 2},
      {"TWFuT", 6, XmlError::Base64LengthNotMultipleOf4, true, XmlError::Base64Truncated, 3},
      {"TWFuTWFu", 5, XmlError::None, false, XmlError::Base64BufferTooSmall, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XmlError e = XmlError::NoElements;
    XmlBase64::decodeSize(c.text, &e);
    EXPECT_EQ(e, c.sizeError);
    unsigned char out[16];
    int length = -1;
    // The array is larger than every size in the table, so the size passed is the limit under
    // test.
    EXPECT_EQ(XmlBase64::decode(c.text, out, c.size, &length, &e), c.decodes);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(length, c.length);
  }
}

}  // namespace
