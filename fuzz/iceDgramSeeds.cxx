// Seeds of the ICE harness: for every state, a check packet of each kind
// tagged with the peer's key (the control byte asks the harness to tag),
// an activation request, one from an unknown address, a datagram for each
// port-keyed receiver, and a wrong tag.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

namespace {

std::string record(unsigned char ctl, const std::string& bytes) {
  return std::string(1, char(ctl)) + char(bytes.size()) + bytes;
}

std::string check(int kind, char flag) {
  std::string p = {char(0x32), char(kind)};
  p += std::string(16, '\x11');
  p += flag;
  if (kind == 2) {
    p += std::string(16, '\x22');
    p += flag;
  }
  return p + std::string(16, '\0');
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  for (int state = 0; state < 8; state++) {
    std::string s(1, char(state));
    s += record(0x08, check(0, 0));
    s += record(0x08, check(1, 0));
    s += record(0x08, check(2, 0));
    s += record(0x08, check(0, 1));
    s += record(0x0A, check(0, 0));         // unknown address, tagged
    s += record(0x2A, check(2, 1));         // a new address each time
    s += record(0x0C, check(0, 0));         // the other sender
    s += record(0x00, check(0, 0));         // wrong tag
    s += record(0x00, std::string("\x26\xab\x26\xab" "data", 8));
    s += record(0x10, std::string("\x13\x88\x00\x07" "data", 8));
    s += record(0x00, std::string("\x32", 1));
    seeds.push_back(s);
  }
  return seeds;
}
