#include "plat/String.h"

#include <cstdio>
#include <cstring>

#include "plat/utf8.h"

namespace plat {

int strLen(const char* text) {
  return text ? static_cast<int>(strlen(text)) : 0;
}

int strLenMax(const char* text, int max) {
  if (!text) return 0;
  if (max < 0) return static_cast<int>(strlen(text));
  return static_cast<int>(strnlen(text, static_cast<size_t>(max)));
}

char* strDup(const char* text, int len) {
  if (!text) return nullptr;
  int n = strLenMax(text, len);
  char* copy = new char[n + 1];
  if (n) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* strVFormat(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  if (n < 0) {
    va_end(again);
    return strDup("");
  }
  char* text = new char[n + 1];
  vsnprintf(text, n + 1, format, again);
  va_end(again);
  return text;
}

char* strFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = strVFormat(format, args);
  va_end(args);
  return text;
}

void secureZero(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--)
    *b++ = 0;
}

bool memEqualConstTime(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; i++)
    diff |= x[i] ^ y[i];
  return diff == 0;
}

namespace {

// Length of the text in a fixed array; an array without a NUL is cut.
int fixedLen(char* array, int size) {
  int len = static_cast<int>(strnlen(array, size));
  if (len >= size) {
    len = size - 1;
    array[len] = '\0';
  }
  return len;
}

}  // namespace

void strCatSafe(char* array, int size, const char* text, int len) {
  if (!array || size <= 0) return;
  int cur = fixedLen(array, size);
  int add = strLenMax(text, len);
  if (cur + add + 1 <= size) {
    if (add) memcpy(array + cur, text, add);
    array[cur + add] = '\0';
    return;
  }
  int room = size - cur - 1;
  if (room > 0) memcpy(array + cur, text, room);
  array[size - 1] = '\0';
  utf8TrimIncomplete(array, size);
}

void strCatFmtSafe(char* array, int size, const char* format, va_list args) {
  if (!array || size <= 0) return;
  int cur = fixedLen(array, size);
  int n = vsnprintf(array + cur, size - cur, format, args);
  if (n < 0 || n >= size - cur) {
    array[size - 1] = '\0';
    utf8TrimIncomplete(array, size);
  }
}

void strCatFmtSafe(char* array, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  strCatFmtSafe(array, size, format, args);
  va_end(args);
}

#define PLAT_STRCATFMT_N(name, n)                       \
  void name(char(&array)[n], const char* format, ...) { \
    va_list args;                                       \
    va_start(args, format);                             \
    strCatFmtSafe(array, n, format, args);              \
    va_end(args);                                       \
  }
PLAT_STRCATFMT_N(strCatFmt16, 16)
PLAT_STRCATFMT_N(strCatFmt64, 64)
PLAT_STRCATFMT_N(strCatFmt128, 128)
PLAT_STRCATFMT_N(strCatFmt256, 256)
#undef PLAT_STRCATFMT_N

void strCopySafe(char* dest, const char* src, int size) {
  if (!dest || size <= 0) return;
  int n = strLenMax(src, size - 1);
  if (n) memcpy(dest, src, n);
  dest[n] = '\0';
}

void strAppendCodepoint(char* array, int size, int codepoint, int count) {
  char seq[4];
  char* end = seq;
  if (codepoint >= 0 && codepoint < 0x80)
    *end++ = static_cast<char>(codepoint);
  else
    utf8Encode(codepoint, end);
  if (!array || size <= 0 || count < 1) return;
  int n = static_cast<int>(end - seq);
  int cur = fixedLen(array, size);
  int fit = (size - cur - 1) / n;
  if (count > fit) count = fit;
  for (int i = 0; i < count; i++, cur += n)
    memcpy(array + cur, seq, n);
  array[cur] = '\0';
}

String& String::operator=(const String& other) {
  if (this != &other) assign(other.text_);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    take(other.text_);
    other.text_ = nullptr;
  }
  return *this;
}

String::~String() {
  delete[] text_;
}

void String::take(char* owned) {
  if (owned == text_) return;
  if (text_) secureZero(text_, strlen(text_));
  delete[] text_;
  text_ = owned;
}

void String::assign(const char* text, int len) {
  take(strDup(text, len));
}

}  // namespace plat
