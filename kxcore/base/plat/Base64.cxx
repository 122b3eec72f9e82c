#include "plat/Base64.h"

#include <cstring>

#include "plat/String.h"

namespace plat {

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Six-bit value of a character of either alphabet, or -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Result copies that use less than half of a large allocation get an
// allocation of their own size.
const int kShrinkMin = 128;

}  // namespace

char* base64Encode(int length, const void* bytes, bool urlSafe) {
  if (length < 0) length = 0;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  const char* alphabet = urlSafe ? kUrlSafe : kStandard;
  int groups = (length + 2) / 3;
  char* out = new char[groups * 4 + 1];
  char* o = out;
  int i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  int rest = length - i;
  if (rest) {
    unsigned v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
    if (!urlSafe) {
      if (rest == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  *o = '\0';
  return out;
}

bool base64Decode(const char* text, MBuf<unsigned char>& out) {
  int len = strLen(text);
  if (len % 4 == 1) return false;
  if (len == 0) {
    out.replaceBuf(0, nullptr);
    return true;
  }
  int alloc = (len + 3) / 4 * 3;
  unsigned char* bytes = new unsigned char[alloc];
  int n = 0;
  unsigned bits = 0;
  int nbits = 0;
  bool ok = true;
  for (int i = 0; i < len; i++) {
    unsigned char c = text[i];
    if (c == '=') {
      // Only as the end of the text: xx== or xxx=.
      int inGroup = i % 4;
      bool padEnd =
          (inGroup == 2 && i + 2 == len && text[i + 1] == '=') || (inGroup == 3 && i + 1 == len);
      if (!padEnd) ok = false;
      break;
    }
    int v = sextet(c);
    if (v < 0) {
      ok = false;
      break;
    }
    bits = bits << 6 | v;
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      bytes[n++] = static_cast<unsigned char>(bits >> nbits);
      bits &= (1u << nbits) - 1;
    }
  }
  if (!ok) {
    secureZero(bytes, alloc);
    delete[] bytes;
    return false;
  }
  if (alloc >= kShrinkMin && n < alloc / 2) {
    unsigned char* fitted = n ? new unsigned char[n] : nullptr;
    if (n) std::memcpy(fitted, bytes, n);
    secureZero(bytes, alloc);
    delete[] bytes;
    bytes = fitted;
  }
  out.replaceBuf(n, bytes);
  return true;
}

}  // namespace plat
