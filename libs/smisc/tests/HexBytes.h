#pragma once

// Bytes as lower-case hex, for the tests' records of message bodies and
// keys.

#include <string>

namespace smisc_test {

inline std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace smisc_test
