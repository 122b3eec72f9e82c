#pragma once

#include <langinfo.h>
#include <time.h>

#include <string>

#include "plat/DString.h"
#include "plat/String.h"

// The C library's side of locale formatting. Our texts are UTF-8; a locale
// whose encoding is not UTF-8 gets ISO-8859-1 and gives it back.

namespace loc {

// text in the locale's encoding, and back to UTF-8.
plat::String toLocaleText(const char* utf8, unsigned encoding);
plat::String fromLocaleText(const char* bytes, unsigned encoding);

// nl_langinfo of the calling thread's locale, as UTF-8.
std::string langInfo(nl_item item, unsigned encoding);

// strftime of a UTF-8 format in the calling thread's locale into out
// (replaced); false when it cannot be formatted.
bool formatLocalTime(plat::DString& out, const char* format, const struct tm& fields,
                     unsigned encoding);

// Character classes of the calling thread's locale, by code point.
bool isBlankChar(int cp);
bool isPunctChar(int cp);
bool isLetterChar(int cp);

// The code point at text[i] and its length in bytes (an invalid byte counts
// as itself, one byte long).
int charAt(const std::string& text, size_t i, int* len);
// The code point ending just before text[i] and its length.
int charBefore(const std::string& text, size_t i, int* len);

}  // namespace loc
