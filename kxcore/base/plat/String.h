#pragma once

#include <cstdarg>
#include <cstddef>

// Texts are NUL-terminated UTF-8 byte strings. Owned texts handed out by
// these functions are arrays allocated with new[] and freed with delete[].
// A length argument of -1 means: up to the NUL. Null counts as the empty text.

namespace plat {

// Length in bytes; 0 for null.
int strLen(const char* text);
// Length up to the first NUL but at most max (-1: unbounded); 0 for null.
int strLenMax(const char* text, int max);
// True for a null or empty text.
inline bool strIsEmpty(const char* text) {
  return !text || !*text;
}
// New owned copy of strLenMax(text, len) bytes plus NUL; null stays null.
char* strDup(const char* text, int len = -1);
// New owned text holding the printf-style result.
char* strFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* strVFormat(const char* format, va_list args);
// Zeroes n bytes through volatile stores the compiler cannot drop.
void secureZero(void* p, size_t n);
// Compares n bytes in time that depends only on n.
bool memEqualConstTime(const void* a, const void* b, size_t n);

// Appends into caller-owned fixed arrays of size bytes whose text stays
// NUL-terminated. Text that does not fit is cut, never inside a UTF-8
// character. They never allocate.
void strCatSafe(char* array, int size, const char* text, int len = -1);
void strCatFmtSafe(char* array, int size, const char* format, va_list args);
void strCatFmtSafe(char* array, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void strCatFmt16(char (&array)[16], const char* format, ...) __attribute__((format(printf, 2, 3)));
void strCatFmt64(char (&array)[64], const char* format, ...) __attribute__((format(printf, 2, 3)));
void strCatFmt128(char (&array)[128], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void strCatFmt256(char (&array)[256], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Copies at most size - 1 bytes and NUL-terminates; ignores UTF-8 boundaries.
void strCopySafe(char* dest, const char* src, int size);
// Appends up to count copies of the code point, as many as fit with the NUL.
// Raises "Unicode out of range" above U+10FFFF.
void strAppendCodepoint(char* array, int size, int codepoint, int count);

// One owned text, or null. Because Strings hold passwords and keys, a text
// replaced through take, assign or assignment is zeroed before it is freed;
// destruction frees without zeroing.
class String {
 public:
  String() = default;
  // Copies the text (strDup semantics).
  explicit String(const char* text, int len = -1) : text_(strDup(text, len)) {}
  String(const String& other) : text_(strDup(other.text_)) {}
  String(String&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String();

  // Takes ownership of a text allocated with new[].
  static String adopt(char* owned) {
    String s;
    s.text_ = owned;
    return s;
  }

  // Zeroes and frees the old text, then owns the new one (or null).
  void take(char* owned);
  // Zeroes and frees the old text, then holds a copy of text.
  void assign(const char* text, int len = -1);
  // Hands the text over to the caller.
  char* release() {
    char* t = text_;
    text_ = nullptr;
    return t;
  }

  const char* get() const { return text_; }
  char* buf() { return text_; }
  // Never null: the empty text stands in for none.
  const char* str() const { return text_ ? text_ : ""; }
  operator const char*() const { return text_; }
  bool isNull() const { return !text_; }
  bool empty() const { return !text_ || !*text_; }
  int length() const { return strLen(text_); }

 private:
  char* text_ = nullptr;  // owned
};

}  // namespace plat
