/*
 * Maps each error code to a fixed English message. The function keeps no state and returns string
 * literals, so callers never free the result, never get null and may call it from any thread.
 */
#include "xml/XmlError.h"

const char* xmlErrorText(XmlError code) {
  // Without a default label, compilers that check enum switches can report an enumerator that has
  // no case.
  switch (code) {
    case XmlError::None:
      return "No error";
    case XmlError::UnmatchedEndTagWarning:
      return "Warning: Unmatched end tag";
    case XmlError::NoXmlTagFound:
      return "Warning: No XML tag found";
    case XmlError::NoXmlData:
      return "Error: No XML data";
    case XmlError::MissingStartTagName:
      return "Error: Missing start tag name";
    case XmlError::MissingEndTagName:
      return "Error: Missing end tag name";
    case XmlError::UnmatchedEndTag:
      return "Error: Unmatched end tag";
    case XmlError::UnmatchedClearTagEnd:
      return "Error: Unmatched clear tag end";
    case XmlError::UnexpectedToken:
      return "Error: Unexpected token found";
    case XmlError::NoElements:
      return "Error: No elements found";
    case XmlError::FileNotFound:
      return "Error: File not found";
    case XmlError::FirstTagNotFound:
      return "Error: First Tag not found";
    case XmlError::UnknownCharacterEntity:
      return "Error: Unknown character entity";
    case XmlError::CharacterCodeAbove255:
      return "Error: Character code above 255 is forbidden in MultiByte char mode.";
    case XmlError::CharConversion:
      return "Error: unable to convert between WideChar and MultiByte chars";
    case XmlError::CannotOpenForWriting:
      return "Error: unable to open file for writing";
    case XmlError::CannotWriteFile:
      return "Error: cannot write into file";
    // decodeSize sets this yet still returns its count: "TQ" has 2 % 4 = 2, and the count is 1.
    case XmlError::Base64LengthNotMultipleOf4:
      return "Warning: Base64-string length is not a multiple of 4";
    case XmlError::Base64IllegalCharacter:
      return "Error: Base64-string contains an illegal character";
    // The static decode returns true with this code, so a caller that tests only the result misses
    // it.
    case XmlError::Base64Truncated:
      return "Warning: Base64-string is truncated";
    case XmlError::Base64BufferTooSmall:
      return "Error: Base64 decode output buffer is too small";
    case XmlError::NestingTooDeep:
      return "Error: Elements nested too deeply";
  }
  // Reached by a value that matches no case, such as an integer cast to XmlError.
  return "Unknown";
}
