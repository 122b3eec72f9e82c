#include "plat/svc/Uuid.h"

#include <cstring>

#include "crypto/RandomStream.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"

namespace plat {

Uuid Uuid::generate() {
  uint8_t random[kSize];
  crypto::RandomStream rs;
  // readBytes may hand out its own buffer instead of filling ours.
  const void* p = rs.readBytes(random, kSize);
  return fromBytes(static_cast<const uint8_t*>(p));
}

Uuid Uuid::fromBytes(const uint8_t* bytes) {
  Uuid u;
  std::memcpy(u.bytes_, bytes, kSize);
  u.bytes_[6] = (u.bytes_[6] & 0x0f) | 0x40;
  u.bytes_[8] = (u.bytes_[8] & 0x3f) | 0x80;
  return u;
}

char* Uuid::toString(bool withDashes) const {
  char* out = new char[37];
  char* o = out;
  for (int i = 0; i < kSize; i++) {
    if (withDashes && (i == 4 || i == 6 || i == 8 || i == 10)) *o++ = '-';
    *o++ = hexDigit(bytes_[i] >> 4);
    *o++ = hexDigit(bytes_[i] & 15);
  }
  *o = '\0';
  return out;
}

bool Uuid::tryParse(Uuid& out, const char* text) {
  Uuid u;
  if (text && *text) {
    const char* p = text;
    for (int i = 0; i < kSize; i++) {
      if (*p == '-') p++;
      int hi = hexDigitToInt(p[0]);
      if (hi < 0) return false;
      int lo = hexDigitToInt(p[1]);
      if (lo < 0) return false;
      u.bytes_[i] = static_cast<uint8_t>(hi << 4 | lo);
      p += 2;
    }
    if (*p) return false;
  }
  out = u;
  return true;
}

Uuid Uuid::parse(const char* text) {
  Uuid u;
  if (!tryParse(u, text)) throw Exception(kFmt, "Invalid Uuid '%s'", text ? text : "");
  return u;
}

bool Uuid::isNil() const {
  for (uint8_t b : bytes_)
    if (b) return false;
  return true;
}

}  // namespace plat
