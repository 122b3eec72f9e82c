#pragma once

#include <cstddef>

// Turns text into XML character data: '&', '<', '>', '"' and '\'' become "&amp;", "&lt;",
// "&gt;", "&quot;" and "&apos;"; every other character is copied whole. The result lives in
// a buffer that the escaper reuses from call to call.
class XmlEscaper {
 public:
  XmlEscaper() = default;
  ~XmlEscaper();
  XmlEscaper(const XmlEscaper&) = delete;
  XmlEscaper& operator=(const XmlEscaper&) = delete;

  // Escapes the text after repairing it to well-formed UTF-8 (each bad sequence becomes
  // U+FFFD). A null text gives the empty text. The result is valid until the next call.
  const char* escapeUtf8(const char* text);

 private:
  char* buffer_ = nullptr;  // owned, size_ bytes
  size_t size_ = 0;
};
