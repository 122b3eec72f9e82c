// Seeds of the public-key signature harness: DER ECDSA signatures of each
// length form, key-identifier entries of every kind, and signatures in the
// wire encodings of the six algorithms.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

namespace {

std::string integer(const std::string& v) { return std::string(1, '\x02') + char(v.size()) + v; }

std::string entry(int kind, const std::string& id, const std::string& user) {
  return std::string(1, char(kind)) + char(id.size()) + id + char(user.size()) + user;
}

std::string u16(size_t n) { return std::string(1, char(n >> 8)) + char(n & 0xff); }

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  // Mode 0: DER.
  const std::string r33 = std::string(1, '\0') + std::string(32, '\x81');
  const std::string s32(32, '\x22');
  const std::string body = integer(r33) + integer(s32);
  seeds.push_back(std::string(1, '\0') + "\x30" + char(body.size()) + body);
  seeds.push_back(std::string(1, '\0') + "\x30\x81" + char(body.size()) + body);
  seeds.push_back(std::string(1, '\0') + std::string("\x30\x82\x00", 3) + char(body.size()) + body);
  const std::string big = integer(std::string(66, '\x33')) + integer(std::string(65, '\x44'));
  seeds.push_back(std::string(1, '\0') + "\x30\x81" + char(big.size()) + big);
  seeds.push_back(std::string("\x00\x30\x83\x00\x00\x06\x02\x01\x01\x02\x01\x01", 12));
  // An empty s after a zero r: nothing left to convert.
  seeds.push_back(std::string("\x00\x30\x06\x02\x01\x00\x02\x00\x01", 9));
  // Mode 1: entries, in pieces of 1, 5 and 16 bytes.
  const std::string entries = entry(1, std::string(32, '\x5a'), "alice") +
                              entry(2, std::string(20, '\xa5'), "bob") +
                              entry(7, std::string(20, 'x'), "") + entry(1, "\x01", "") +
                              entry(2, std::string(64, 'y'), std::string(255, 'n'));
  for (int piece : {0, 4, 15})
    seeds.push_back(std::string(1, '\1') + char(piece) + entries);
  seeds.push_back(std::string("\x01\x03", 2) + entry(1, "", "u"));
  seeds.push_back(std::string("\x01\x03", 2) + entry(2, std::string(65, 'z'), "u"));
  // Mode 2: RSA blocks of the key's 256 bytes, ECDSA of each curve's width.
  for (int alg : {1, 2, 3})
    seeds.push_back(std::string("\x02", 1) + char(alg) + std::string(256, char(0x10 + alg)));
  const int widths[] = {32, 48, 66};
  for (int i = 0; i < 3; i++) {
    const int w = widths[i];
    seeds.push_back(std::string("\x02", 1) + char(4 + i) + u16(2 * w) + std::string(2 * w, '\x07'));
    seeds.push_back(std::string("\x02", 1) + char(4 + i) + u16(2 * w + 2) +
                    std::string(2 * w + 2, '\x07'));
  }
  seeds.push_back(std::string("\x02\x00", 2) + std::string(16, '\0'));
  seeds.push_back(std::string("\x02\x85", 2) + u16(64) + std::string(64, '\x01'));
  return seeds;
}
