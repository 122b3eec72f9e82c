// Seeds of the association harness: records of kind, 16-bit length and a
// datagram (kind 1 puts the association's ports in, and its tag with bit
// 0x80; kind 2 addresses the listener), and clock steps (kind 3).

#include <string>
#include <vector>

#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpPacketWriter.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string record(int kind, const std::string& d) {
  std::string r;
  r += char(kind);
  r += char(d.size() >> 8);
  r += char(d.size());
  return r + d;
}

template <class F>
std::string packet(F chunks) {
  io::SctpPacketWriter p;
  p.writeCommonHeader(5000, 9899, 0);
  chunks(p);
  p.finish();
  return std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const uint8_t bytes[100] = {1, 2, 3};
  const uint8_t info[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<std::string> seeds;
  // DATA, then a SACK for it, with the association's tag.
  seeds.push_back(record(0x81, packet([&](io::SctpPacketWriter& p) {
                           io::writeDataChunk(p, false, true, 77, 0, 0, bytes, sizeof bytes);
                         })) +
                  record(3, std::string(50, '\0')));
  // HEARTBEAT, an unknown chunk that asks for an ERROR, SHUTDOWN.
  seeds.push_back(
      record(0x81, packet([&](io::SctpPacketWriter& p) { io::writeHeartbeatChunk(p, info, 8); })) +
      record(0x81, std::string(12, '\0') + std::string("\xc1\0\0\x08\1\2\3\4", 8)) +
      record(0x81,
             packet([&](io::SctpPacketWriter& p) { io::writeShutdownChunk(p, 0xFFFFFFFFu); })));
  // ABORT with the wrong tag, then the right one.
  seeds.push_back(
      record(0x01, packet([&](io::SctpPacketWriter& p) { io::writeAbortChunk(p, "x"); })) +
      record(0x81, packet([&](io::SctpPacketWriter& p) { io::writeAbortChunk(p, "bye"); })));
  // INITs and a made-up COOKIE ECHO at the listener.
  seeds.push_back(record(0x02, packet([&](io::SctpPacketWriter& p) {
                           io::writeInitChunk(p, 1234, 0x800000, 1, 1, 0, 500);
                         })) +
                  record(0x12, packet([&](io::SctpPacketWriter& p) {
                           io::writeCookieEchoChunk(p, bytes, 76);
                         })));
  return seeds;
}
