// Seeds of the cipher-records harness: hint lists fed in pieces of 1, 2, 8
// and 128 bytes, and key-message sequences for a confirmed and an
// unconfirmed core.

#include <cstdint>
#include <string>
#include <vector>

#include "RfbTestClient.h"

std::vector<std::string> fuzzSeeds() {
  using rfbtest::Bytes;
  auto hint = [](const std::string& type, const std::string& h, std::vector<uint16_t> suites) {
    Bytes b;
    b.str8(type).u16(unsigned(h.size())).raw(h).u16(unsigned(suites.size()));
    for (uint16_t s : suites)
      b.u16(s);
    return b.s;
  };
  std::vector<std::string> seeds;
  for (uint8_t piece : {0, 2, 6, 14}) {
    const std::string mode(1, char(piece));
    seeds.push_back(mode + Bytes().u16(0).s);
    seeds.push_back(mode + Bytes().u16(2).s + hint("pskhash-sha256", std::string(32, 'h'), {0x0602}) +
                    hint(std::string(40, 't'), "", {0x0703, 0x0F03}));
    seeds.push_back(mode + Bytes().u16(65535).s);
  }
  for (uint8_t m : {1, 3}) {
    const std::string mode(1, char(m));
    // The peer's key establishment and a digest.
    seeds.push_back(mode + "\x03" + std::string("\0\0\1", 3) + "\x21" + std::string(1, '\2') +
                    std::string(32, 'd'));
    // A renegotiation request, a level change, a bad subtype.
    seeds.push_back(mode + "\x23" + std::string("\0\1\0", 3) + std::string(32, 'c') + "\x02" +
                    std::string("\1\1", 2) + "\x01\x03");
  }
  return seeds;
}
