#pragma once

// A stand-in association for the receive stream's tests and benchmark:
// records the packets the stream sends and its trace lines.

#include <cstdarg>
#include <string>
#include <vector>

#include "io/DgramExceptions.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpPacketWriter.h"

namespace sctptest {

class StandInAssociation : public io::SctpInStream::Association {
 public:
  io::SctpState sctpState() override { return state; }
  int packetSize() override { return size; }
  uint16_t ownPort() override { return 9899; }
  uint16_t peerPort() override { return 5000; }
  uint32_t peerTag() override { return 0x5EED5EED; }
  void sendPacket(const io::SctpPacketWriter& packet) override {
    if (dropNext) {
      dropNext = false;
      throw io::DgramDropException();
    }
    if (failNext) {
      failNext = false;
      throw plat::Exception("socket gone");
    }
    sent.emplace_back(reinterpret_cast<const char*>(packet.bytes()), size_t(packet.size()));
  }
  void inStreamReadable() override { readable++; }
  void inStreamFailed(const plat::Exception& e) override { failures.push_back(e.message()); }
  void trace(int, const char* line) override { lines.push_back(line); }
  bool inputWaiting() override { return waiting > 0; }

  bool traced(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

  io::SctpState state = io::SctpState::Established;
  int size = 1500;
  bool dropNext = false;
  bool failNext = false;
  int readable = 0;
  int waiting = 0;  // packets the endpoint has read and not yet handed out
  std::vector<std::string> sent;
  std::vector<std::string> failures;
  std::vector<std::string> lines;
};

// One DATA chunk, padded, as the peer's send stream writes it.
inline std::string dataChunk(uint32_t tsn, uint16_t ssn, const std::string& payload,
                             bool immediate = false) {
  io::SctpPacketWriter p;
  io::writeDataChunk(p, false, immediate, tsn, 0, ssn,
                     reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()));
  return std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
}

// The declared length of a chunk written by dataChunk (without padding).
inline int chunkLength(const std::string& chunk) {
  return uint8_t(chunk[2]) << 8 | uint8_t(chunk[3]);
}

}  // namespace sctptest
