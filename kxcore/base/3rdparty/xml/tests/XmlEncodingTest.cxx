/*
 * Checks how the encoding option steers the parser and how an encoding is guessed from raw bytes.
 * The options are shared by the whole library, so tests that change them set them back at their
 * end. The parser tests observe an option only through its effect: whether a text keeps its
 * spaces, or whether a byte swallows the quote after it. The guessing test needs no options and
 * runs on byte strings alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/XmlEncoding.h"
#include "xml/XmlNode.h"

namespace {

// Works from a destructor so that the options are also restored when a failed ASSERT leaves the
// test early.
struct DefaultOptionsAfter {
  ~DefaultOptionsAfter() { xmlSetOptions(XmlEncoding::Utf8, true, true, true); }
};

TEST(XmlSetOptions, RefusesUnknownEncodingButSetsTheFlags) {
  DefaultOptionsAfter restore;
  EXPECT_EQ(xmlSetOptions(XmlEncoding::Gbk, true, true, true), 0);
  // A refused encoding returns 1, but the false in third place still turns trimming off, which the
  // parse below shows.
  EXPECT_EQ(xmlSetOptions(XmlEncoding::None, true, false, true), 1);
  EXPECT_EQ(xmlSetOptions(static_cast<XmlEncoding>(7), true, false, true), 1);
  // The flags were taken: texts are no longer trimmed.
  XmlNode a = XmlNode::parseText("<a> x </a>");
  EXPECT_STREQ(a.textAt(0), " x ");
  EXPECT_EQ(xmlSetOptions(XmlEncoding::Utf8, true, true, true), 0);
}

// In each double-byte encoding a lead byte takes the next byte with it.
TEST(XmlSetOptions, EncodingSelectsTheLeadBytes) {
  DefaultOptionsAfter restore;
  struct Case {
    XmlEncoding encoding;
    unsigned char lead;
    bool twoBytes;
  };
  // Several bytes sit on the edges of the lead ranges: in Shift-JIS 0x9F still leads and 0xA0
  // doesn't, while 0xE0 leads and 0xF0 doesn't.
  const Case cases[] = {
      {XmlEncoding::SingleByte, 0x81, false}, {XmlEncoding::ShiftJis, 0x81, true},
      {XmlEncoding::ShiftJis, 0x9F, true},    {XmlEncoding::ShiftJis, 0xA0, false},
      {XmlEncoding::ShiftJis, 0xE0, true},    {XmlEncoding::ShiftJis, 0xF0, false},
      {XmlEncoding::Gb2312, 0xA1, true},      {XmlEncoding::Gb2312, 0xF7, true},
      {XmlEncoding::Gb2312, 0xA0, false},     {XmlEncoding::Big5, 0x81, true},
      {XmlEncoding::Gbk, 0xFE, true},         {XmlEncoding::Gbk, 0x80, false},
  };
  for (const auto& c : cases) {
    // A lead byte is below 1000, so the encoding and the byte can both be read from the one
    // number.
    SCOPED_TRACE(static_cast<int>(c.encoding) * 1000 + c.lead);
    ASSERT_EQ(xmlSetOptions(c.encoding, true, true, true), 0);
    // A two-byte lead takes the closing quote with it, so the value is read as plain text
    // from the opening quote on.
    std::string text = std::string("<a v='x") + char(c.lead) + "'/>";
    XmlResults r;
    XmlNode a = XmlNode::parseText(text.c_str(), nullptr, &r);
    ASSERT_EQ(r.error, XmlError::None);
    // With 0x81 in Shift-JIS the value is four bytes, both quotes included. In a single-byte
    // encoding the closing quote ends it, and two bytes remain.
    std::string expected =
        c.twoBytes ? std::string("'x") + char(c.lead) + "'" : std::string("x") + char(c.lead);
    EXPECT_EQ(std::string(a.attributeValue("v")), expected);
  }
}

TEST(XmlGuessEncoding, GuessesFromBytesAndDeclaration) {
  struct Case {
    const char* name;
    std::string bytes;
    bool useAttribute;
    XmlEncoding guess;
  };
  // Lifts short samples above 24 bytes, the length up to which the answer is None whatever they
  // hold.
  const std::string pad(30, ' ');
  // A byte-order mark decides even with an invalid byte after it. A declared GBK wins over bytes
  // that are valid UTF-8, but a declared utf8 with invalid bytes gives None. A declaration lacking
  // its equals sign or quote is ignored and the bytes decide. A sequence cut off by the end of the
  // data still counts as valid, whereas 0xE9 followed by t does not. In the last case the name
  // starts at offset 200, too late to be found.
  const Case cases[] = {
      {"24 bytes", std::string(24, 'a'), true, XmlEncoding::None},
      {"25 bytes", std::string(25, 'a'), true, XmlEncoding::Utf8},
      {"byte-order mark", "\xEF\xBB\xBF" + pad + "\xFF", true, XmlEncoding::Utf8},
      {"valid UTF-8", "<a>\xC3\xA9\xE2\x82\xAC</a>" + pad, false, XmlEncoding::Utf8},
      {"invalid UTF-8", "<a>\xE9t\xE9</a>" + pad, false, XmlEncoding::SingleByte},
      {"cut at the end passes", pad + "\xE2\x82", false, XmlEncoding::Utf8},
      {"GBK declared, valid UTF-8", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", true,
       XmlEncoding::Gbk},
      {"declaration ignored", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", false,
       XmlEncoding::Utf8},
      {"utf-8 declared", "<?xml encoding = ' UTF-8'?>" + pad, true, XmlEncoding::Utf8},
      {"utf8 declared, bytes invalid", "<?xml encoding=\"utf8\"?>\xE9t" + pad, true,
       XmlEncoding::None},
      {"shift-jis", "<?xml encoding=\"Shift-JIS\"?>" + pad, true, XmlEncoding::ShiftJis},
      {"shiftjis", "<?xml encoding=\"shiftjis\"?>" + pad, true, XmlEncoding::ShiftJis},
      {"sjis", "<?xml encoding=\"SJIS\"?>" + pad, true, XmlEncoding::ShiftJis},
      {"gb2312", "<?xml encoding=\"gb2312\"?>" + pad, true, XmlEncoding::Gb2312},
      {"big5", "<?xml encoding=\"BIG5\"?>" + pad, true, XmlEncoding::Big5},
      {"other name", "<?xml encoding=\"ISO-8859-1\"?>" + pad, true, XmlEncoding::SingleByte},
      {"no equals sign", "<?xml encoding \"GBK\"?>" + pad, true, XmlEncoding::Utf8},
      {"no quote", "<?xml encoding=GBK?>" + pad, true, XmlEncoding::Utf8},
      {"beyond 200 bytes", std::string(200, ' ') + "encoding=\"GBK\"", true, XmlEncoding::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xmlGuessEncoding(c.bytes.data(), c.bytes.size(), c.useAttribute), c.guess);
  }
}

}  // namespace
