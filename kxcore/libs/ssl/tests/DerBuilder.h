#pragma once

// Hand-made DER for the reader tables, and a re-encoder that swaps one
// primitive value inside a certificate and fixes every enclosing length.

#include <string>

namespace ssl_test {

inline std::string derLength(size_t n) {
  if (n < 0x80) return std::string(1, char(n));
  std::string bytes;
  while (n) {
    bytes.insert(bytes.begin(), char(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, char(0x80 | bytes.size())) + bytes;
}

inline std::string tlv(unsigned tag, const std::string& body) {
  return std::string(1, char(tag)) + derLength(body.size()) + body;
}

inline std::string seq(const std::string& body) {
  return tlv(0x30, body);
}

// Extensions holding one extension.
inline std::string oneExtension(const std::string& oid, const std::string& contents,
                                bool critical = false) {
  std::string ext = tlv(0x06, oid);
  if (critical) ext += tlv(0x01, std::string(1, '\xFF'));
  return seq(seq(ext + tlv(0x04, contents)));
}

inline const std::string kSanOid = "\x55\x1D\x11";
inline const std::string kCrlDpOid = "\x55\x1D\x1F";
inline const std::string kAiaOid = "\x2B\x06\x01\x05\x05\x07\x01\x01";
inline const std::string kOcspOid = "\x2B\x06\x01\x05\x05\x07\x30\x01";
inline const std::string kCaIssuersOid = "\x2B\x06\x01\x05\x05\x07\x30\x02";

// Rebuilds the TLV at pos (and those inside it), with every primitive
// value equal to from replaced by to. A BIT STRING that holds DER (unused
// bits 0, then a SEQUENCE) is rebuilt inside too.
inline std::string rebuild(const std::string& der, size_t& pos, const std::string& from,
                           const std::string& to) {
  unsigned char tag = (unsigned char)der[pos++];
  size_t len = (unsigned char)der[pos++];
  if (len & 0x80) {
    int n = int(len & 0x7F);
    len = 0;
    while (n--)
      len = (len << 8) | (unsigned char)der[pos++];
  }
  const size_t end = pos + len;
  std::string body;
  if (tag & 0x20) {
    while (pos < end)
      body += rebuild(der, pos, from, to);
  } else if (tag == 0x03 && len > 1 && der[pos] == 0 && der[pos + 1] == 0x30) {
    size_t inner = pos + 1;
    body = std::string(1, '\0') + rebuild(der, inner, from, to);
    pos = end;
  } else {
    body = der.substr(pos, len);
    if (body == from) body = to;
    pos = end;
  }
  return tlv(tag, body);
}

inline std::string replaceValue(const std::string& der, const std::string& from,
                                const std::string& to) {
  size_t pos = 0;
  return rebuild(der, pos, from, to);
}

}  // namespace ssl_test
