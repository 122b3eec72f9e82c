#include "intText/svr/duo/DuoCredentials.h"

#include <cstring>

#include "plat/BinToHex.h"

namespace intText {

namespace {

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void wipe(plat::String& s) {
  if (!s.isNull()) plat::secureZero(s.buf(), size_t(s.length()));
  s = plat::String();
}

// Percent-decodes n bytes into a buffer of its own, which takes no more
// room than the input; false for a bad escape (nothing kept).
bool decode(const char* text, size_t n, plat::String& out) {
  char* buf = new char[n + 1];
  size_t o = 0;
  bool ok = true;
  for (size_t i = 0; i < n; i++) {
    if (text[i] != '%') {
      buf[o++] = text[i];
      continue;
    }
    int hi = i + 2 < n ? plat::hexDigitToInt(text[i + 1]) : -1;
    int lo = hi < 0 ? -1 : plat::hexDigitToInt(text[i + 2]);
    if (lo < 0) {
      ok = false;
      break;
    }
    buf[o++] = char(hi * 16 + lo);
    i += 2;
  }
  buf[o] = 0;
  if (!ok || memchr(buf, 0, o)) {
    plat::secureZero(buf, n + 1);
    delete[] buf;
    return false;
  }
  out.take(buf);
  return true;
}

}  // namespace

DuoCredentials::~DuoCredentials() {
  clear();
}

void DuoCredentials::clear() {
  wipe(integrationKey);
  wipe(secretKey);
  host.clear();
}

bool DuoCredentials::read(const char* text) {
  clear();
  if (!text) return false;
  const char* rest = text;
  if (isAlpha(*rest)) {
    const char* p = rest + 1;
    while (isSchemeChar(*p))
      p++;
    if (strncmp(p, "://", 3) == 0) rest = p + 3;
  }
  size_t at = strcspn(rest, "/?#[]@");
  if (rest[at] != '@') return false;
  const char* colon = static_cast<const char*>(memchr(rest, ':', at));
  if (!colon || memchr(colon + 1, ':', size_t(rest + at - colon - 1))) return false;
  const char* hostStart = rest + at + 1;
  size_t hostLength = strcspn(hostStart, "/?#");
  if (hostLength == 0) return false;
  if (hostStart[0] == '[' && !memchr(hostStart, ']', hostLength)) return false;
  if (!decode(rest, size_t(colon - rest), integrationKey) ||
      !decode(colon + 1, size_t(rest + at - colon - 1), secretKey) || integrationKey.empty() ||
      secretKey.empty()) {
    clear();
    return false;
  }
  host.assign(hostStart, hostLength);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return true;
}

}  // namespace intText
