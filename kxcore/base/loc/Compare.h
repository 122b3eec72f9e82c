#pragma once

namespace loc {

class LocaleSetter;

// Comparisons of UTF-8 texts. Those that depend on the locale use the
// calling thread's (its setter's, else the process locale); a null text
// sorts before every text. Results are -1, 0 or 1.

// Collation in the setter's locale; the setter must be the calling thread's
// current one.
int compare(const LocaleSetter& setter, const char* a, const char* b);
// Collation, except that runs of digits compare as numbers: file9 before
// file10.
int naturalCompare(const char* a, const char* b);

// Byte-wise; two nulls are equal, a null equals no text.
bool equals(const char* a, const char* b);
// Case-insensitive in the locale; a null equals only a null.
bool equalsIgnoreCase(const char* a, const char* b);
// Byte-wise. A null prefix or part matches every text; a null text matches
// only an empty prefix or part.
bool startsWith(const char* text, const char* prefix);
bool contains(const char* text, const char* part);
// The same, case-insensitive in the locale.
bool startsWithIgnoreCase(const char* text, const char* prefix);
bool containsIgnoreCase(const char* text, const char* part);

}  // namespace loc
