#pragma once

#include <cstddef>

// Character encodings the parser and writer step through. Each selects a table giving, for
// every lead byte, the length of its character, so a multi-byte character is never split and
// its trail bytes are never taken for markup.
enum class XmlEncoding : int {
  None = 0,  // no guess; refused by xmlSetOptions
  Utf8 = 1,
  SingleByte = 2,  // legacy 8-bit encodings
  ShiftJis = 3,
  Gb2312 = 4,
  Big5 = 5,
  Gbk = 6,
};

// Sets the process-wide parse options. The defaults are Utf8, true, true, true.
// - detectWideText: only changes which byte-order marks XmlNode::parseFile drops;
// - trimTexts: texts lose surrounding blanks, tabs, CRs and LFs; white space alone is dropped;
// - mergeTextsAcrossComments: a text, a comment and a text become one text.
// An encoding outside Utf8..Gbk leaves the encoding as it was (the flags are still set) and
// gives 1; otherwise 0. Not locked: set at start-up, before any thread parses.
int xmlSetOptions(XmlEncoding encoding, bool detectWideText, bool trimTexts,
                  bool mergeTextsAcrossComments);

// Guesses the encoding of a document from its first bytes: None for fewer than 25 bytes,
// Utf8 after a UTF-8 byte-order mark or when the bytes pass as UTF-8, SingleByte otherwise.
// With useEncodingAttribute the "encoding" attribute within the first 200 bytes decides
// (a declared UTF-8 that is not valid UTF-8 gives None).
XmlEncoding xmlGuessEncoding(const void* bytes, size_t length, bool useEncodingAttribute);
