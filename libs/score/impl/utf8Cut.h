#pragma once

namespace score::impl {

// The length of the longest prefix of text[0, len) that is at most max
// bytes and does not end inside a UTF-8 character.
inline int utf8CutLength(const char* text, int len, int max) {
  if (len <= max) return len;
  int n = max;
  // Back over continuation bytes to the start of the cut character; a
  // broken text gives up after the longest sequence.
  for (int back = 0; n > 0 && back < 4 && (text[n] & 0xC0) == 0x80; back++)
    n--;
  if ((text[n] & 0xC0) == 0x80) return max;
  return n;
}

}  // namespace score::impl
