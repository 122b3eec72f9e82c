// Seeds of the connection-transfer harness: a fresh connection's request,
// the same without its descriptor, the bound and a quit byte.

#include <string>
#include <vector>

namespace {

// quit, type 0, no flags, no unread bytes, a fresh connection's state (the
// capabilities, versions, view rectangle and state words as a sender writes
// them), no session.
std::string body(char quit) {
  std::string b;
  b.push_back(quit);
  b.append(4, '\0');                // type 0
  b.push_back('\0');                // no flags
  b.append(4, '\0');                // no unread bytes
  b.append(std::string(64, '\0'));  // connection state, mostly zero
  b.push_back('\0');                // no session
  return b;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      std::string(1, '\3') + body('\0'),
      std::string(1, '\3') + body('\1'),
      std::string(1, '\2') + body('\0'),
      std::string(1, '\1') + std::string("\xC0\xCC\x8F\xF2\x00\x10\x00\x01", 8),
      std::string(1, '\1') + std::string("\xC0\xCC\x8F\xF3\x00\x00\x00\x04quit", 12),
      std::string(1, '\3') + std::string(1, '\0') + std::string("\0\0\0\1", 4),
  };
}
