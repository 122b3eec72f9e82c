#pragma once

// Packets the way a RADIUS server writes them, for the tests to answer
// requests with genuine, forged and broken replies.

#include <cstring>
#include <string>
#include <vector>

#include "crypto/HmacMd5.h"
#include "crypto/Md5.h"

namespace radiustest {

using Bytes = std::vector<unsigned char>;

inline void addAttr(Bytes& p, int type, const std::string& value) {
  p.push_back(uint8_t(type));
  p.push_back(uint8_t(value.size() + 2));
  p.insert(p.end(), value.begin(), value.end());
}

enum class MessageAuth { kNone, kGood, kForged };

// A reply to request: code, the request's identifier, attrs, then a
// Message-Authenticator as asked, Length set and the Response Authenticator
// computed with secret.
inline Bytes signReply(const Bytes& request, int code, const Bytes& attrs,
                       const std::string& secret, MessageAuth ma) {
  Bytes p = {uint8_t(code), request[1], 0, 0};
  p.insert(p.end(), request.begin() + 4, request.begin() + 20);
  p.insert(p.end(), attrs.begin(), attrs.end());
  size_t maAt = 0;
  if (ma != MessageAuth::kNone) {
    p.push_back(80);
    p.push_back(18);
    maAt = p.size();
    p.insert(p.end(), 16, 0);
  }
  p[2] = uint8_t(p.size() >> 8);
  p[3] = uint8_t(p.size());
  if (ma != MessageAuth::kNone) {
    crypto::HmacMd5 h(secret.data(), secret.size());
    h.update(p.data(), p.size());
    h.finish(p.data() + maAt, 16);
    if (ma == MessageAuth::kForged) p[maAt + 3] ^= 0x40;
  }
  crypto::Md5 md5;
  md5.update(p.size(), p.data());
  md5.update(secret.size(), secret.data());
  unsigned char d[16];
  md5.final(d, sizeof(d));
  memcpy(p.data() + 4, d, 16);
  return p;
}

// The attributes of a packet by type, in order; empty when malformed.
struct Attr {
  int type;
  Bytes value;
};
inline std::vector<Attr> attributes(const Bytes& p) {
  std::vector<Attr> out;
  size_t len = p.size() >= 4 ? size_t((p[2] << 8) | p[3]) : 0;
  for (size_t i = 20; i + 2 <= len && i + p[i + 1] <= len && p[i + 1] >= 2; i += p[i + 1])
    out.push_back({p[i], Bytes(p.begin() + i + 2, p.begin() + i + p[i + 1])});
  return out;
}

inline const Attr* find(const std::vector<Attr>& attrs, int type) {
  for (const Attr& a : attrs)
    if (a.type == type) return &a;
  return nullptr;
}

}  // namespace radiustest
