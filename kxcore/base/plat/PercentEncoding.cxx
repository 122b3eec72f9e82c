/*
 * Converts text to and from percent encoding byte by byte, without regard to character boundaries.
 * Both directions write through a moving pointer into a buffer sized beforehand for the longest
 * possible result.
 */
#include "plat/PercentEncoding.h"

#include <cstring>

#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/String.h"

namespace plat {

namespace {

bool keptAsIs(unsigned char c, bool keepNonAscii) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '.' || c == '_' || c == '*') return true;
  return keepNonAscii && c >= 0x80;
}

}  // namespace

char* percentEncode(const char* text, bool keepNonAscii) {
  if (!text) return nullptr;
  static const char kUpperHex[] = "0123456789ABCDEF";
  size_t len = std::strlen(text);
  // Worst case: every byte becomes three characters, plus the terminator.
  char* out = new char[3 * len + 1];
  char* o = out;
  // Read as unsigned so that bytes from 0x80 up give a table index of 0 to 15 after the shift:
  // 0xE9 becomes "%E9".
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (keptAsIs(*p, keepNonAscii)) {
      *o++ = static_cast<char>(*p);
    } else {
      *o++ = '%';
      *o++ = kUpperHex[*p >> 4];
      *o++ = kUpperHex[*p & 15];
    }
  }
  *o = '\0';
  return out;
}

char* percentDecode(const char* text, bool plusAsSpace) {
  if (!text) return nullptr;
  String out(text);  // decoding never lengthens the text
  char* o = out.buf();
  for (const char* p = text; *p; p++) {
    if (*p == '%') {
      int hi = hexDigitToInt(p[1]);
      // The second digit is read only if the first was valid, so a '%' at the end of the text is
      // not read past its terminator.
      int lo = hi < 0 ? -1 : hexDigitToInt(p[2]);
      if (lo < 0) throw Exception("Bad percent encoding");
      *o++ = static_cast<char>(hi << 4 | lo);
      // Skips the two digits; the loop's own step passes the '%'. "%41" gives 4 << 4 | 1, which is
      // 'A'.
      p += 2;
    } else if (*p == '+' && plusAsSpace) {
      *o++ = ' ';
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  return out.release();
}

}  // namespace plat
