#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/DString.h"
#include "plat/StrMap.h"
#include "plat/StringList.h"

// Small text operations; none keeps state between calls. Null texts count as
// empty unless said otherwise.

namespace plat {

// Destructive tokenising. The cursor points into a writable text; each call
// writes a NUL over the separator ending the next token, returns the token and
// moves the cursor behind the separator. When no separator follows, the
// cursor becomes null and the rest is returned; a null cursor returns null.
// With skipRepeats, separators before and after the token are skipped.
char* strSplit(char** cursor, char sep, bool skipRepeats = false);
// Any character of seps ends a token; the one that did is stored in *sepFound
// (0 when the text ended). sepFound may be null.
char* strSplitAny(char** cursor, const char* seps, char* sepFound, bool skipRepeats = false);
char* strSplitStr(char** cursor, const char* sep, bool skipRepeats = false);
// Cuts at the last sep: returns the part behind it, the cursor keeps the part
// before it. Without one, the cursor becomes null and the whole is returned.
char* strSplitLast(char** cursor, char sep);

// Null sorts first; otherwise the difference of the first differing bytes.
int compareStrings(const char* a, const char* b);
bool strStartsWith(const char* text, const char* prefix);
bool strStartsWithNoCase(const char* text, const char* prefix);
bool strEndsWith(const char* text, const char* suffix);
bool strEndsWithNoCase(const char* text, const char* suffix);
// First case-insensitive occurrence, or null; the text itself for a null or
// empty pattern or a null text.
const char* strCaseStr(const char* text, const char* pattern);
char* strCaseStr(char* text, const char* pattern);
// Whether c occurs at or after from and before to (null: up to the NUL).
bool strHasChar(const char* from, const char* to, char c);
// '*' matches any run, the empty one included; no other wildcard.
bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive);

// In-place changes.
void strToUpperAscii(char* text);
void strToLowerAscii(char* text);
void strToUpper(char* text);  // C library case mapping, byte by byte
void strToLower(char* text);
// White space is exactly space, tab, line feed and carriage return.
void strSkipSpace(char* text);
void strTrimRight(char* text);
bool strHasNonSpace(const char* text);
void strRemoveChars(char* text, const char* set);
// Inserts c after every n characters, never after the last one.
void strInsertEvery(DString& text, char c, int n);

// Copy allocated with malloc, for C libraries that free() it.
char* strDupMalloc(const char* text);
// Byte copy the compiler cannot drop (key material).
void memCopyVolatile(void* dest, const void* src, size_t n);
// 64-bit FNV-1a of the bytes up to the NUL.
uint64_t strHash(const char* text);

// Word-wraps the text in place for width columns; continuation lines start
// with indent spaces.
void wrapText(DString& text, int width, int indent);

// Writes text into out (reset first) with $NAME, ${NAME} and $$ expanded;
// names are looked up in vars first, then (with useEnvironment) in the
// process environment. strict: an unknown name raises
// "unknown environment variable: %s"; otherwise it vanishes.
void expandEnvVars(DString& out, const char* text, const StrMap* vars = nullptr,
                   bool strict = false, bool useEnvironment = true);

// Arguments of one command-line text: blanks separate, double quotes group,
// backslashes escape quotes.
StringList splitCommandLine(const char* text);
// Appends one argument (after a space when out holds text) so that
// splitCommandLine gives it back unchanged.
void appendQuotedArg(DString& out, const char* arg);

}  // namespace plat
