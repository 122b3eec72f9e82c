// Seeds of the UDP listener harness: records of kind, source, 16-bit
// length and bytes (kind 1 an INIT, 2 a COOKIE ECHO of the source's last
// cookie, 3 chunks with its tag, 4 from a fresh port, 5 a clock step of the length in tens of milliseconds).

#include <string>
#include <vector>

#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpPacketWriter.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string record(int kind, int source, const std::string& d) {
  std::string r;
  r += char(kind);
  r += char(source);
  r += char(d.size() >> 8);
  r += char(d.size());
  return r + d;
}

template <class F>
std::string chunks(F write) {
  io::SctpPacketWriter p;
  p.writeCommonHeader(0, 0, 0);
  write(p);
  return std::string(reinterpret_cast<const char*>(p.bytes()) + 12, size_t(p.size() - 12));
}

// Advances the clock by ms (a multiple of ten).
std::string step(int ms) {
  std::string r;
  r += char(5);
  r += char(0);
  r += char((ms / 10) >> 8);
  r += char(ms / 10);
  return r;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const uint8_t bytes[64] = {1, 2, 3};
  const uint8_t info[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<std::string> seeds;
  // A whole association: INIT, COOKIE ECHO, DATA, HEARTBEAT, SHUTDOWN.
  seeds.push_back(
      record(1, 0, "") + record(2, 0, "") +
      record(3, 0, chunks([&](io::SctpPacketWriter& p) {
               io::writeDataChunk(p, false, true, 0, 0, 0, bytes, sizeof bytes);
             })) +
      record(3, 0, chunks([&](io::SctpPacketWriter& p) { io::writeHeartbeatChunk(p, info, 8); })) +
      step(200) +
      record(3, 0, chunks([&](io::SctpPacketWriter& p) { io::writeShutdownChunk(p, 0); })));
  // INITs from many sources and fresh ports, then junk, then the idle time.
  std::string many;
  for (int s = 0; s < 40; s++)
    many += record(s % 3 == 0 ? 0x84 : 1, s, std::string(s % 5, char(s)));
  many += record(0, 3, std::string(40, '\xff')) + step(6000);
  seeds.push_back(many);
  // Damaged cookies, a half cookie, one with tag 0, then the sound one.
  seeds.push_back(record(1, 5, "") + record(2, 5, std::string("\x00\x01\x2c\x80", 4)) +
                  record(0x82, 5, "") + record(0x42, 5, "") + record(2, 5, ""));
  // Cookies after ten minutes.
  seeds.push_back(record(1, 7, "") + step(600010) + record(2, 7, ""));
  return seeds;
}
