/*
 * Converts between hex text and bytes for tests.
 */
#pragma once

#include <string>
#include <vector>

namespace crypto_test {

inline std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  // An odd last digit is dropped: "abc" gives the single byte 0xab. A pair such as "zz" makes
  // std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string toHex(const void* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < length; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string toHex(const std::vector<unsigned char>& v) {
  return toHex(v.data(), v.size());
}

}  // namespace crypto_test
