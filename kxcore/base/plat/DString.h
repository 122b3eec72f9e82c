#pragma once

#include <cstdarg>

#include "plat/Exception.h"

namespace plat {

// Growable text buffer. The array is null until something is stored; after
// any growth its capacity is a power of two and at least 8. The length is
// kept, so that appends cost the appended text only; handing the array out
// for writing (buf, data) makes the next length query measure it again.
class DString {
 public:
  DString() = default;
  explicit DString(const char* text, int len = -1) { append(text, len); }
  // Starts empty and appends the printf-style result.
  DString(FmtTag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  DString(const DString& other);
  DString(DString&& other) noexcept;
  DString& operator=(const DString& other);
  DString& operator=(DString&& other) noexcept;
  ~DString();

  // 8 below 8, else the least power of two that is at least n.
  static int capacityFor(int n);

  // Never null: the empty text when there is no array.
  const char* str() const { return buf_ ? buf_ : ""; }
  const char* c_str() const { return str(); }
  // The array itself; null while nothing was ever stored.
  char* buf() {
    len_ = -1;
    return buf_;
  }
  const char* buf() const { return buf_; }
  char* data() {
    len_ = -1;
    return buf_;
  }
  const char* data() const { return buf_; }
  int length() const;
  int capacity() const { return cap_; }
  bool empty() const { return !buf_ || !*buf_; }

  // Grows only when there is no array or the capacity is below size.
  void reserve(int size);
  // Cuts the text to len bytes (no change when it is not longer).
  void truncate(int len);
  void clear() { truncate(0); }
  // Hands the array over to the caller (null when none); the DString is
  // empty afterwards.
  char* release();

  DString& append(const char* text, int len = -1);
  DString& operator+=(const char* text) { return append(text); }
  DString& operator+=(const DString& other) { return append(other.buf_); }
  DString& operator+=(char c) { return append(&c, 1); }
  DString& appendVf(const char* format, va_list args);
  DString& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // count copies of the code point as UTF-8; "Unicode out of range" above
  // U+10FFFF.
  DString& appendCodepoint(int codepoint, int count = 1);

  // Replaces bytes [from, to) by text; nothing unless 0 <= from <= to <= length.
  void replaceRange(int from, int to, const char* text, int len = -1);
  // Appends source to out with every occurrence of pattern replaced (null
  // replacement: removed). The pattern must not be empty.
  static void replaceAll(DString& out, const char* source, const char* pattern,
                         const char* replacement);
  // The same in place.
  void replaceAllCopy(const char* pattern, const char* replacement);
  void replaceAll(const char* pattern, const char* replacement) {
    replaceAllCopy(pattern, replacement);
  }
  // Inserts sep after every n characters, never after the last one.
  void insertEvery(char sep, int n);
  // Repairs bad UTF-8 (each bad sequence becomes U+FFFD); true when it did.
  bool makeValidUtf8();

 private:
  void grow(int need);

  char* buf_ = nullptr;  // owned
  int cap_ = 0;
  // The text's length; -1 after the array was handed out for writing.
  mutable int len_ = 0;
};

}  // namespace plat
