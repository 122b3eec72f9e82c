#pragma once

#include <cstddef>

#include "xml/XmlError.h"

// Base64 (RFC 4648 alphabet, '=' padding) for binary content of XML documents. The encoder and
// the decoder each keep a buffer that grows as needed and is reused from call to call; results
// live in it until the next call or the tool's destruction.
class XmlBase64 {
 public:
  XmlBase64() = default;
  ~XmlBase64();
  XmlBase64(const XmlBase64&) = delete;
  XmlBase64& operator=(const XmlBase64&) = delete;

  // Buffer size for the encoding of n bytes, the NUL included; formatted output has a line
  // feed after every 72 characters (18 groups).
  static int encodeLength(int n, bool formatted = false);
  // The encoding of n bytes, NUL-terminated.
  const char* encode(const unsigned char* bytes, int n, bool formatted = false);

  // Bytes that text decodes to. Blanks, tabs, LFs and CRs are skipped; any other character
  // outside the alphabet gives 0 and Base64IllegalCharacter; a count of characters that is not
  // a multiple of 4 sets the warning Base64LengthNotMultipleOf4.
  static int decodeSize(const char* text, XmlError* error = nullptr);
  // Decodes into out (size bytes), stopping at the NUL or at '='; the byte count goes to
  // *length. Base64IllegalCharacter and Base64BufferTooSmall give false; a text that ends
  // inside a group gives the warning Base64Truncated (and true).
  static bool decode(const char* text, unsigned char* out, int size, int* length = nullptr,
                     XmlError* error = nullptr);
  // Decodes into the tool's own buffer; null on an error.
  const unsigned char* decode(const char* text, int* length = nullptr, XmlError* error = nullptr);

 private:
  void reserve(size_t size);

  unsigned char* buffer_ = nullptr;  // owned, size_ bytes; shared by both directions
  size_t size_ = 0;
};
