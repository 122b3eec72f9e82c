#pragma once

#include "plat/MBuf.h"

namespace plat {

// New owned text (delete[]). Standard form: A-Z a-z 0-9 '+' '/', padded with
// '=' to a multiple of four. URL-safe form: '-' and '_' instead of '+' and
// '/', no padding.
char* base64Encode(int length, const void* bytes, bool urlSafe = false);

// Decodes either alphabet (even mixed), padded or not. False for a length of
// 1 modulo 4, a character outside the alphabets or a misplaced '=', out then
// unchanged. On success the bytes replace out's contents (wiped first when
// the buffer is secure; the secure mark stays).
bool base64Decode(const char* text, MBuf<unsigned char>& out);

}  // namespace plat
