#pragma once

#include <cstdint>

// Outcome codes of the XML parser and writer. Codes 1 and 2 are warnings: the tree is still
// returned. The numbers are part of the interface (they appear in logs and messages).
enum class XmlError : int32_t {
  None = 0,
  UnmatchedEndTagWarning = 1,
  NoXmlTagFound = 2,  // warning
  NoXmlData = 3,
  MissingStartTagName = 4,
  MissingEndTagName = 5,
  UnmatchedEndTag = 6,
  UnmatchedClearTagEnd = 7,
  UnexpectedToken = 8,
  NoElements = 9,
  FileNotFound = 10,
  FirstTagNotFound = 11,
  UnknownCharacterEntity = 12,
  CharacterCodeAbove255 = 13,
  CharConversion = 14,  // never produced
  CannotOpenForWriting = 15,
  CannotWriteFile = 16,
  Base64LengthNotMultipleOf4 = 17,  // warning
  Base64IllegalCharacter = 18,
  Base64Truncated = 19,  // warning
  Base64BufferTooSmall = 20,
  // Elements nested deeper than the parser allows (kXmlMaxDepth): the recursive element
  // parser must not be driven into a stack overflow by a hostile document.
  NestingTooDeep = 21,
};

// Where a parse ended: line and column count from 1 (0 when the outcome has no position).
struct XmlResults {
  XmlError error = XmlError::None;
  int32_t line = 0;
  int32_t column = 0;
};

// The fixed English text of a code; "Unknown" for any other value.
const char* xmlErrorText(XmlError code);
