#pragma once

#include "plat/StringList.h"

// Renders bytes as words, for the catchphrase shown beside a key's identity.
// Each group of up to four bytes gives up to three words; the word list holds
// a few repeats, so a rendering is for people to compare, not to decode.

namespace plat {

// (length x 3 + 3) / 4 words.
StringList bytesToWords(int length, const void* bytes);

// Word i of that rendering (a static text). An index outside the rendering
// raises AssertionFail as an ordinary exception.
const char* byteWord(const void* bytes, int length, int i);

}  // namespace plat
