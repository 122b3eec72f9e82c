#pragma once

// Packets written out as hex in the tests' tables.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rtptest {

// "80 c8 00 06" and "80c80006" alike; "'text'" adds the characters of text.
inline std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size();) {
    char c = hex[i];
    if (c == ' ') {
      i++;
    } else if (c == '\'') {
      size_t end = hex.find('\'', i + 1);
      out.insert(out.end(), hex.begin() + long(i) + 1, hex.begin() + long(end));
      i = end + 1;
    } else {
      out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string hexOf(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

inline std::string hexOf(const std::vector<uint8_t>& v) {
  return hexOf(v.data(), v.size());
}

}  // namespace rtptest
