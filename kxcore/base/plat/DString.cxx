#include "plat/DString.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "plat/String.h"
#include "plat/utf8.h"

namespace plat {

DString::DString(FmtTag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendVf(format, args);
  va_end(args);
}

DString::DString(const DString& other) : cap_(other.cap_), len_(other.len_) {
  if (other.buf_) {
    buf_ = new char[cap_];
    memcpy(buf_, other.buf_, cap_);
  }
}

DString::DString(DString&& other) noexcept : buf_(other.buf_), cap_(other.cap_), len_(other.len_) {
  other.buf_ = nullptr;
  other.cap_ = 0;
  other.len_ = 0;
}

DString& DString::operator=(const DString& other) {
  if (this != &other) {
    char* copy = nullptr;
    if (other.buf_) {
      copy = new char[other.cap_];
      memcpy(copy, other.buf_, other.cap_);
    }
    delete[] buf_;
    buf_ = copy;
    cap_ = other.buf_ ? other.cap_ : 0;
    len_ = other.buf_ ? other.len_ : 0;
  }
  return *this;
}

DString& DString::operator=(DString&& other) noexcept {
  if (this != &other) {
    delete[] buf_;
    buf_ = std::exchange(other.buf_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

DString::~DString() {
  delete[] buf_;
}

int DString::capacityFor(int n) {
  if (n < 8) return 8;
  unsigned cap = 8;
  while (cap < static_cast<unsigned>(n))
    cap <<= 1;
  return static_cast<int>(cap);
}

int DString::length() const {
  if (!buf_) return 0;
  if (len_ < 0) len_ = static_cast<int>(strlen(buf_));
  return len_;
}

void DString::grow(int need) {
  int cur = length();
  int cap = capacityFor(need);
  char* grown = new char[cap];
  if (buf_) {
    memcpy(grown, buf_, cap_);
    grown[cap_] = '\0';
    delete[] buf_;
  } else {
    grown[0] = '\0';
  }
  buf_ = grown;
  cap_ = cap;
  if (need > 0) buf_[need - 1] = '\0';
  len_ = need > 0 && cur >= need ? need - 1 : cur;
}

void DString::reserve(int size) {
  if (!buf_ || cap_ < size) grow(size);
}

void DString::truncate(int len) {
  if (buf_ && len >= 0 && len < length()) {
    buf_[len] = '\0';
    len_ = len;
  }
}

char* DString::release() {
  cap_ = 0;
  len_ = 0;
  return std::exchange(buf_, nullptr);
}

DString& DString::append(const char* text, int len) {
  if (!text) return *this;
  int n = strLenMax(text, len);
  int cur = length();
  // The text may lie inside our own array, which growing frees.
  std::unique_ptr<char[]> own;
  if (buf_ && text >= buf_ && text < buf_ + cap_) {
    own.reset(strDup(text, n));
    text = own.get();
  }
  reserve(cur + n + 1);
  memcpy(buf_ + cur, text, n);
  buf_[cur + n] = '\0';
  len_ = cur + n;
  return *this;
}

DString& DString::appendVf(const char* format, va_list args) {
  int cur = length();
  int guess = strLen(format);
  for (;;) {
    reserve(cur + guess + 1);
    va_list again;
    va_copy(again, args);
    int written = vsnprintf(buf_ + cur, cap_ - cur, format, again);
    va_end(again);
    if (written >= 0 && written < cap_ - cur) {
      len_ = cur + written;
      return *this;
    }
    buf_[cur] = '\0';
    len_ = cur;
    if (written >= 0) {
      guess = written;
    } else {
      // A formatting error that more room does not cure ends the append
      // with the text unchanged.
      if (guess > (1 << 20)) return *this;
      guess = guess ? guess * 2 : 16;
    }
  }
}

DString& DString::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendVf(format, args);
  va_end(args);
  return *this;
}

DString& DString::appendCodepoint(int codepoint, int count) {
  char seq[4];
  char* end = seq;
  utf8Encode(codepoint, end);
  if (count < 1) return *this;
  int n = static_cast<int>(end - seq);
  int cur = length();
  reserve(cur + n * count + 1);
  for (int i = 0; i < count; i++, cur += n)
    memcpy(buf_ + cur, seq, n);
  buf_[cur] = '\0';
  len_ = cur;
  return *this;
}

void DString::replaceRange(int from, int to, const char* text, int len) {
  int cur = length();
  if (from < 0 || from > to || to > cur) return;
  int n = strLenMax(text, len);
  std::unique_ptr<char[]> own;
  if (buf_ && text && text >= buf_ && text < buf_ + cap_) {
    own.reset(strDup(text, n));
    text = own.get();
  }
  int newLen = cur - (to - from) + n;
  reserve(newLen + 1);
  memmove(buf_ + from + n, buf_ + to, cur - to + 1);
  if (n) memcpy(buf_ + from, text, n);
  len_ = newLen;
}

void DString::replaceAll(DString& out, const char* source, const char* pattern,
                         const char* replacement) {
  int findLen = strLen(pattern);
  PLAT_ASSERT(findLen);
  if (!source) return;
  const char* p = source;
  while (const char* hit = strstr(p, pattern)) {
    out.append(p, static_cast<int>(hit - p));
    out += replacement;
    p = hit + findLen;
  }
  out += p;
}

void DString::replaceAllCopy(const char* pattern, const char* replacement) {
  if (!buf_) return;
  std::unique_ptr<char[]> old(buf_);
  int cap = cap_;
  buf_ = nullptr;
  cap_ = 0;
  len_ = 0;
  reserve(cap);
  replaceAll(*this, old.get(), pattern, replacement);
}

void DString::insertEvery(char sep, int n) {
  if (!buf_ || n < 1) return;
  DString out;
  out.reserve(cap_);
  int chars = 0;
  for (const char* p = buf_; *p; p++) {
    bool charStart = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    if (charStart) {
      if (chars && chars % n == 0) out += sep;
      chars++;
    }
    out += *p;
  }
  *this = std::move(out);
}

bool DString::makeValidUtf8() {
  if (!buf_ || isValidUtf8(buf_)) return false;
  char* fixed = utf8Repair(buf_);
  delete[] buf_;
  buf_ = fixed;
  len_ = static_cast<int>(strlen(fixed));
  cap_ = len_ + 1;
  return true;
}

}  // namespace plat
