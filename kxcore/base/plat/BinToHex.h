#pragma once

#include "plat/MBuf.h"

namespace plat {

// '0'-'9', 'a'-'f'. A value outside 0-15 raises AssertionFail as an ordinary
// exception.
char hexDigit(int value);

// New owned text (delete[]) of 2 x length lower-case hex digits.
char* binToHex(int length, const void* bytes);

// Value of a hex digit of either case, or -1.
inline int hexDigitToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a hex digit: accumulator = accumulator x 16 + its value, and true.
// Any other character: false, the accumulator unchanged.
template <typename T>
bool hexDigitValue(char c, T& accumulator) {
  int v = hexDigitToInt(c);
  if (v < 0) return false;
  accumulator = static_cast<T>(accumulator * 16 + v);
  return true;
}

// Decodes byteCount pairs of digits into out; false at the first bad digit
// (the bytes before it are already written).
bool hexToBinInto(const char* text, int byteCount, unsigned char* out);

// Decodes a whole hex text into out, replacing its contents (wiped first when
// the buffer is secure; the secure mark stays). False for an odd length or a
// bad digit, out then unchanged. The empty text gives an empty buffer.
bool hexToBin(const char* text, MBuf<unsigned char>& out);
// The same, raising Exception "Bad hex string".
MBuf<unsigned char> hexToBinOrThrow(const char* text);

}  // namespace plat
