#pragma once

#include <utility>

#include "plat/Exception.h"
#include "plat/String.h"

// Well-formed UTF-8: code points 0 to U+10FFFF in their shortest form, except
// surrogates, U+FDD0-U+FDEF and code points whose low 16 bits are FFFE/FFFF.
// A text is NUL-terminated (end null) or the range [begin, end); a NUL inside
// a range ends it too.

namespace plat {

inline constexpr int kMaxCodepoint = 0x10FFFF;
inline constexpr int kReplacementChar = 0xFFFD;

// Decodes the sequence whose lead byte is given; cursor points behind the
// lead byte and avail counts the bytes from the lead byte to the end of the
// range (4 for NUL-terminated texts). Returns -1 when invalid, also for an
// ASCII lead byte. The cursor ends behind the last continuation byte
// accepted, also when the sequence turns out invalid.
int utf8Decode(unsigned char lead, const char*& cursor, int avail);
// Writes the 2-, 3- or 4-byte form of a code point of 0x80 or above and
// advances out; "Unicode out of range" above U+10FFFF.
void utf8Encode(int codepoint, char*& out);
bool isValidUtf8(const char* begin, const char* end = nullptr);
// Columns by wcwidth (1 for code points without a width), up to the first
// invalid sequence.
int utf8DisplayWidth(const char* begin, const char* end = nullptr);
// New owned text with every bad sequence replaced by U+FFFD; maxBytes >= 0
// stops before the first character that would exceed it.
char* utf8Repair(const char* begin, const char* end = nullptr, int maxBytes = -1);
// New owned Latin-1 text: up to U+00FF as is, U+20AC as 0x80, else '?'.
char* utf8ToLatin1(const char* text, int len, int* outLen);
std::pair<int, String> utf8ToLatin1Copy(int len, const char* text);
// New owned UTF-8 text: 0x80 as U+20AC, 0x81-0xFF as U+0081-U+00FF. The
// input ends at len or its first NUL.
char* latin1ToUtf8(const char* bytes, int len, int* outLen);
std::pair<int, String> latin1ToUtf8Copy(int len, const char* bytes);
// New owned text with control characters and bad bytes made visible with
// the escape character (the escape character itself doubled).
char* utf8Escape(const char* text, char escape);
// The same as an owned String: a printable form of a text for logs.
String escapeText(const char* text, char escape);
// Steps back one byte and on over continuation bytes, never below limit
// (without a limit at most four bytes back).
const char* utf8PrevCharStart(const char* pos, const char* limit = nullptr);
char* utf8PrevCharStart(char* pos, const char* limit = nullptr);
// The length of the longest prefix of text of at most maxBytes bytes that
// ends on a character boundary (0 for a null text): for a text to be cut.
int utf8PrefixLength(const char* text, int maxBytes);
// Moves start forward to a character start and trims/extends count so that
// [start, start + count) ends on a character boundary (count < 0: to the
// end). Returns the text length.
int utf8ClampRange(const char* text, int& start, int* count = nullptr);
// Removes an incomplete character at the end of a text in an array of size
// bytes (the cut of strCatSafe).
void utf8TrimIncomplete(char* array, int size);

// Debugging switch behind the "_BadUtf8Assert" parameter: when on, building
// a BadUtf8 stops the process with an assertion. Set at start-up only.
void setBadUtf8Assert(bool on);
bool badUtf8Assert();

}  // namespace plat
