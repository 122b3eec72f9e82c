#pragma once

namespace plat {

// Percent encoding of URI parts. Both return a new owned text (delete[]);
// a null text gives null.

// Copies A-Z, a-z, 0-9, '-', '.', '_' and '*' (and bytes of 0x80 and above
// when keepNonAscii); writes every other byte as '%' and two upper-case hex
// digits.
char* percentEncode(const char* text, bool keepNonAscii = false);

// '%' and two hex digits of either case give that byte; with plusAsSpace '+'
// gives a blank. A '%' not followed by two hex digits raises Exception "Bad
// percent encoding".
char* percentDecode(const char* text, bool plusAsSpace = false);

}  // namespace plat
