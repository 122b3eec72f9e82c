// Seeds of the single sign-on harness: complete exchanges of each road,
// led by the selector byte.

#include <string>
#include <vector>

namespace {

std::string u16(unsigned v) {
  return std::string{char(v >> 8), char(v)};
}

std::string str8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string list = std::string("\1\0\0\0\2", 5) + str8("Kerberos") + str8("NTLM");
  const std::string tokens = u16(3) + "abc" + u16(0) + u16(0xFFFF) + u16(2) + "xy";
  const std::string password = str8("user") + str8("secret");
  // Method 4: the list, then tokens, each message ended by 0xFF.
  const std::string methodList = u16(2) + str8("Kerberos") + str8("Other");
  return {
      std::string(1, char(0x00)) + list + tokens,
      std::string(1, char(0x12)) + list + u16(0xFFFF) + u16(0xFFFF) + password,
      std::string(1, char(0x24)) + std::string("\1\0\0\0\1", 5) + str8("Other") + password,
      std::string(1, char(0x36)) + std::string("\2", 1),
      std::string(1, char(0x0a)) + std::string("\1\0\0\4\0", 5),
      std::string(1, char(0x01)) + methodList + "\xff" + u16(3) + "abc" + "\xff" + u16(1) + "z",
      std::string(1, char(0x21)) + methodList + "\xff" + u16(0xFFFF),
      std::string(1, char(0x91)) + u16(0),
      std::string(1, char(0x31)) + methodList + "\xff" + u16(40000) + "short",
  };
}
