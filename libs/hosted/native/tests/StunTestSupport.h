#pragma once

// Raw STUN datagrams for the codec's tests, made without the codec: hex
// text, a header around attribute bytes, an attribute, and the
// MESSAGE-INTEGRITY and FINGERPRINT of RFC 5389 computed independently.

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "crypto/Hmac.h"

namespace stuntest {

inline std::string fromHex(const char* hex) {
  std::string out;
  int half = -1;
  for (const char* p = hex; *p; p++) {
    if (!isxdigit(static_cast<unsigned char>(*p))) continue;
    const int v = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
    if (half < 0) {
      half = v;
    } else {
      out += char(half << 4 | v);
      half = -1;
    }
  }
  return out;
}

inline std::string u16(unsigned v) {
  return {char(v >> 8), char(v)};
}
inline std::string u32(uint32_t v) {
  return u16(v >> 16) + u16(v & 0xFFFF);
}

// One attribute: type, value length, value, padding of pad bytes.
inline std::string attribute(unsigned type, const std::string& value, char pad = 0) {
  std::string a = u16(type) + u16(unsigned(value.size())) + value;
  while (a.size() % 4)
    a += pad;
  return a;
}

inline const std::string kTransactionId = fromHex("b7e7a701bc34d686fa87dfae");

// A message of the given type word around attributes, length field right.
inline std::string message(unsigned typeWord, const std::string& attributes,
                           const std::string& transactionId = kTransactionId) {
  return u16(typeWord) + u16(unsigned(attributes.size())) + u32(0x2112A442) + transactionId +
         attributes;
}

// Appends MESSAGE-INTEGRITY keyed with key to a message.
inline std::string withIntegrity(std::string m, const std::string& key) {
  const unsigned length = unsigned(m.size()) + 24 - 20;
  m[2] = char(length >> 8);
  m[3] = char(length);
  crypto::Hmac h(160, key.data(), key.size());
  h.update(m.data(), m.size());
  unsigned char mac[20];
  h.finish(mac, sizeof mac);
  return m + attribute(0x0008, std::string(reinterpret_cast<char*>(mac), 20));
}

// Appends FINGERPRINT (CRC-32 XOR 0x5354554e) to a message.
inline std::string withFingerprint(std::string m) {
  const unsigned length = unsigned(m.size()) + 8 - 20;
  m[2] = char(length >> 8);
  m[3] = char(length);
  const uint32_t crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data()), uInt(m.size()))) ^ 0x5354554eu;
  return m + attribute(0x8028, u32(crc));
}

// Whether the message ends in a FINGERPRINT that matches its bytes.
inline bool fingerprintMatches(const std::string& m) {
  if (m.size() < 28 || uint8_t(m[m.size() - 8]) != 0x80 || uint8_t(m[m.size() - 7]) != 0x28)
    return false;
  return withFingerprint(m.substr(0, m.size() - 8)) == m;
}

}  // namespace stuntest
