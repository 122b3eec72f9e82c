/*
 * Keeps the process-wide parse options together with the character-length table that belongs to
 * the chosen encoding, and guesses a document's encoding from its first bytes. The tables are
 * built at compile time; xmlSetOptions picks one through tableFor, and the two accessors expose
 * the current state. xmlGuessEncoding changes none of that state, so its result takes effect only
 * when a caller passes it to xmlSetOptions.
 */
#include "xml/XmlEncoding.h"

#include <strings.h>
#include <array>
#include <cstring>

#include "impl/XmlNodeData.h"

namespace {

using CharLengths = std::array<unsigned char, 256>;

// Every byte a character of its own, except that the lead bytes in [first2, last2] and
// [first2b, last2b] start two-byte characters; the NUL has length 0.
constexpr CharLengths doubleByteTable(int first2, int last2, int first2b = 1, int last2b = 0) {
  // Zero-initialised, and the loop starts at 1, so entry 0 stays 0 and a scan can use it as its
  // stop.
  CharLengths t{};
  for (int b = 1; b < 256; ++b)
    t[b] = ((b >= first2 && b <= last2) || (b >= first2b && b <= last2b)) ? 2 : 1;
  return t;
}

constexpr CharLengths utf8Table() {
  CharLengths t{};
  for (int b = 1; b < 256; ++b) {
    if (b >= 0xC0 && b <= 0xDF)
      t[b] = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      t[b] = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      t[b] = 4;
    else
      t[b] = 1;
  }
  return t;
}

constexpr CharLengths kUtf8 = utf8Table();
// The range 1 to 0 is empty, so no byte counts as a lead byte.
constexpr CharLengths kSingleByte = doubleByteTable(1, 0);
// Two ranges are needed because 0xA1 to 0xDF are single-byte katakana in Shift JIS.
constexpr CharLengths kShiftJis = doubleByteTable(0x81, 0x9F, 0xE0, 0xEF);
constexpr CharLengths kGb2312 = doubleByteTable(0xA1, 0xF7);
constexpr CharLengths kBig5Gbk = doubleByteTable(0x81, 0xFE);

const unsigned char* tableFor(XmlEncoding e) {
  switch (e) {
    case XmlEncoding::SingleByte:
      return kSingleByte.data();
    case XmlEncoding::ShiftJis:
      return kShiftJis.data();
    case XmlEncoding::Gb2312:
      return kGb2312.data();
    case XmlEncoding::Big5:
    case XmlEncoding::Gbk:
      return kBig5Gbk.data();
    default:
      return kUtf8.data();
  }
}

XmlOptionValues gOptions = {true, true, true, XmlEncoding::Utf8};
const unsigned char* gCharLengths = kUtf8.data();

bool isXmlBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// A caller that holds on to this pointer keeps the old table after xmlSetOptions changes the
// encoding.
const unsigned char* xmlCharLengths() {
  return gCharLengths;
}

const XmlOptionValues& xmlOptionValues() {
  return gOptions;
}

int xmlSetOptions(XmlEncoding encoding, bool detectWideText, bool trimTexts,
                  bool mergeTextsAcrossComments) {
  gOptions.detectWideText = detectWideText;
  gOptions.trimTexts = trimTexts;
  gOptions.mergeTextsAcrossComments = mergeTextsAcrossComments;
  // Relies on the enumerators running without gaps from Utf8 to Gbk; one added after Gbk needs
  // this bound and a case in tableFor, whose default is UTF-8.
  if (encoding < XmlEncoding::Utf8 || encoding > XmlEncoding::Gbk) return 1;
  gOptions.encoding = encoding;
  gCharLengths = tableFor(encoding);
  return 0;
}

XmlEncoding xmlGuessEncoding(const void* bytes, size_t length, bool useEncodingAttribute) {
  if (!bytes || length < 25) return XmlEncoding::None;
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return XmlEncoding::Utf8;

  // A loose check: every lead byte must be followed by its continuation bytes (a character
  // cut off by the end of the sample passes).
  XmlEncoding guess = XmlEncoding::Utf8;
  // For example, 0xE9 0x20 fails: 0xE9 announces three bytes, but 0x20 & 0xC0 is 0, not 0x80.
  // Bytes 0x80 to 0xBF with no lead byte have length 1 and pass.
  for (size_t i = 0; i < length;) {
    size_t n = kUtf8[b[i]];
    if (n == 0) break;
    for (size_t k = 1; k < n && i + k < length; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) {
        guess = XmlEncoding::SingleByte;
        break;
      }
    }
    if (guess != XmlEncoding::Utf8) break;
    i += n;
  }
  if (!useEncodingAttribute) return guess;

  char sample[201];
  size_t n = length < 200 ? length : 200;
  memcpy(sample, b, n);
  // The NUL stops strstr, the blank loops and strncasecmp at the end of the sample.
  sample[n] = '\0';
  const char* p = strstr(sample, "encoding");
  if (!p) return guess;
  p += 8;
  while (isXmlBlank(*p))
    ++p;
  if (*p != '=') return guess;
  ++p;
  while (isXmlBlank(*p))
    ++p;
  if (*p != '"' && *p != '\'') return guess;
  ++p;
  while (isXmlBlank(*p))
    ++p;

  // Compares only a prefix, ignoring case, because the closing quote follows the name;
  // "big5-hkscs" therefore counts as Big5.
  auto is = [p](const char* name) { return strncasecmp(p, name, strlen(name)) == 0; };
  if (is("utf-8") || is("utf8"))
    return guess == XmlEncoding::SingleByte ? XmlEncoding::None : XmlEncoding::Utf8;
  if (is("shiftjis") || is("shift-jis") || is("sjis")) return XmlEncoding::ShiftJis;
  if (is("GB2312")) return XmlEncoding::Gb2312;
  if (is("Big5")) return XmlEncoding::Big5;
  if (is("GBK")) return XmlEncoding::Gbk;
  // Any other declared name, such as iso-8859-1, overrides even a UTF-8 guess.
  return XmlEncoding::SingleByte;
}
