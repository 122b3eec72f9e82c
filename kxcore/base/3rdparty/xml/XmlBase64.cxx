/*
 * Turns bytes into Base64 text and back, with one growing buffer per object that both directions
 * write to. The member decode asks decodeSize for a byte count, reserves that plus a spare group,
 * and hands the buffer to the static decode, which does the decoding and needs no object. Both
 * scans classify characters through digitOf, whose negative results mark white space, padding and
 * illegal characters.
 */
#include "xml/XmlBase64.h"

#include <cstdlib>
#include <cstring>

#include "impl/XmlNodeData.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 18;  // 72 characters

constexpr int kSkip = -1;
constexpr int kPad = -2;
constexpr int kIllegal = -3;

int digitOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return kSkip;
  return kIllegal;
}

void setError(XmlError* error, XmlError e) {
  if (error) *error = e;
}

}  // namespace

XmlBase64::~XmlBase64() {
  free(buffer_);
}

// A request that fits keeps the block; a larger one may move it, which leaves pointers returned
// earlier dangling.
void XmlBase64::reserve(size_t size) {
  if (size <= size_) return;
  buffer_ = static_cast<unsigned char*>(xmlRealloc(buffer_, size));
  size_ = size;
}

int XmlBase64::encodeLength(int n, bool formatted) {
  if (n < 0) n = 0;
  // Unformatted, n = 4 gives 3 / 3 * 4 + 5 = 9: two groups and the NUL. Zero gives 5, because -1 /
  // 3 truncates to 0, so encode has room for its NUL even without input.
  return (n - 1) / 3 * 4 + 5 + (formatted ? n / 54 : 0);
}

// bytes must not point into buffer_, as a result of the member decode does: the output would
// overwrite input not yet read.
const char* XmlBase64::encode(const unsigned char* bytes, int n, bool formatted) {
  if (!bytes || n < 0) n = 0;
  reserve(static_cast<size_t>(encodeLength(n, formatted)));
  char* o = reinterpret_cast<char*>(buffer_);
  int groups = 0;
  for (int i = 0; i < n; i += 3) {
    const int rest = n - i;
    const unsigned v = (unsigned{bytes[i]} << 16) | (rest > 1 ? unsigned{bytes[i + 1]} << 8 : 0) |
                       (rest > 2 ? unsigned{bytes[i + 2]} : 0);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = rest > 2 ? kAlphabet[v & 63] : '=';
    if (formatted && ++groups == kGroupsPerLine) {
      *o++ = '\n';
      groups = 0;
    }
  }
  *o = '\0';
  return reinterpret_cast<const char*>(buffer_);
}

int XmlBase64::decodeSize(const char* text, XmlError* error) {
  setError(error, XmlError::None);
  if (!text) return 0;
  int digits = 0;
  int pads = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const int d = digitOf(*p);
    if (d == kIllegal) {
      setError(error, XmlError::Base64IllegalCharacter);
      return 0;
    }
    if (d == kPad)
      ++pads;
    else if (d >= 0 && pads == 0)
      ++digits;  // digits after padding are not decoded
  }
  if ((digits + pads) % 4 != 0) setError(error, XmlError::Base64LengthNotMultipleOf4);
  // The division drops leftover bits: "TQ==" has two digits, and 6 / 4 gives 1 byte.
  return digits * 3 / 4;
}

// Bytes go out as each group fills, so a failure can leave out partly written while *length stays
// 0.
bool XmlBase64::decode(const char* text, unsigned char* out, int size, int* length,
                       XmlError* error) {
  setError(error, XmlError::None);
  if (length) *length = 0;
  int n = 0;
  unsigned group = 0;
  int inGroup = 0;
  bool padded = false;
  auto emit = [&](unsigned char b) {
    if (n >= size) return false;
    out[n++] = b;
    return true;
  };
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    const int d = digitOf(*p);
    if (d == kSkip) continue;
    if (d == kPad) {
      padded = true;
      break;
    }
    if (d == kIllegal) {
      setError(error, XmlError::Base64IllegalCharacter);
      return false;
    }
    group = (group << 6) | static_cast<unsigned>(d);
    if (++inGroup == 4) {
      if (!emit(group >> 16) || !emit((group >> 8) & 0xFF) || !emit(group & 0xFF)) {
        setError(error, XmlError::Base64BufferTooSmall);
        return false;
      }
      group = 0;
      inGroup = 0;
    }
  }
  // A partial group: two digits give one byte, three give two; a single digit gives none.
  bool ok = true;
  // The low four or two bits left over are dropped unchecked. "TWE=" has digits 19, 22 and 4, so
  // group is 79236; shifted by 10 it gives 77, and by 2 and masked 97, the bytes of "Ma".
  if (inGroup == 2) {
    ok = emit((group >> 4) & 0xFF);
  } else if (inGroup == 3) {
    ok = emit((group >> 10) & 0xFF) && emit((group >> 2) & 0xFF);
  }
  if (!ok) {
    setError(error, XmlError::Base64BufferTooSmall);
    return false;
  }
  // A single digit warns even when '=' follows, since its six bits cannot fill a byte.
  if (inGroup == 1 || (inGroup != 0 && !padded)) setError(error, XmlError::Base64Truncated);
  if (length) *length = n;
  return true;
}

const unsigned char* XmlBase64::decode(const char* text, int* length, XmlError* error) {
  // Three bytes for every four digits, and one group more for a partial one.
  const int size = decodeSize(text, nullptr) + 3;
  reserve(static_cast<size_t>(size));
  if (!decode(text, buffer_, size, length, error)) return nullptr;
  return buffer_;
}
