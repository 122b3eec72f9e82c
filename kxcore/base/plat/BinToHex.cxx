#include "plat/BinToHex.h"

#include "plat/Exception.h"
#include "plat/String.h"

namespace plat {

// A digit value out of range is a fault the caller can survive, so the
// assertion is raised rather than fatal.
char hexDigit(int i) {
  PLAT_ASSERT_RAISE(i >= 0 && i <= 15);
  return "0123456789abcdef"[i];
}

char* binToHex(int length, const void* bytes) {
  if (length < 0) length = 0;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  char* out = new char[2 * length + 1];
  for (int i = 0; i < length; i++) {
    out[2 * i] = hexDigit(in[i] >> 4);
    out[2 * i + 1] = hexDigit(in[i] & 15);
  }
  out[2 * length] = '\0';
  return out;
}

bool hexToBinInto(const char* text, int byteCount, unsigned char* out) {
  for (int i = 0; i < byteCount; i++) {
    // Digits are checked one at a time, so the NUL of a short text stops us.
    int hi = hexDigitToInt(text[2 * i]);
    if (hi < 0) return false;
    int lo = hexDigitToInt(text[2 * i + 1]);
    if (lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool hexToBin(const char* text, MBuf<unsigned char>& out) {
  int len = strLen(text);
  if (len % 2) return false;
  int n = len / 2;
  unsigned char* bytes = n ? new unsigned char[n] : nullptr;
  if (!hexToBinInto(text, n, bytes)) {
    secureZero(bytes, n);  // the text may have been a key
    delete[] bytes;
    return false;
  }
  out.replaceBuf(n, bytes);
  return true;
}

MBuf<unsigned char> hexToBinOrThrow(const char* text) {
  MBuf<unsigned char> out;
  if (!hexToBin(text, out)) throw Exception("Bad hex string");
  return out;
}

}  // namespace plat
