#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/SmallVector.h"

namespace rtp {

// True for a datagram that is RTCP rather than RTP under rtcp-mux: at least
// 4 bytes with a second byte of 194 to 223.
bool isRtcp(size_t length, const uint8_t* bytes);

// Reads one compound RTCP datagram from outside into one record per packet.
// A compound is taken whole or not at all: one bad packet anywhere makes it
// invalid. Never logs or raises; the records are owned by the reader.
class RtcpReader {
 public:
  enum PauseResume : uint8_t { PAUSE = 0, RESUME = 1, PAUSED = 2, REFUSED = 3 };
  static constexpr uint8_t kNone = 255;

  struct ReportBlock {
    uint32_t ssrc = 0;
    uint32_t highestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // signed 24 bits on the wire
  };
  struct XrBlock {
    uint8_t blockType = 0;
    uint64_t receiverReferenceTime = 0;  // block type 4
    uint32_t dlrrCount = 0;              // block type 5: sub-blocks
    uint32_t dlrrSsrc = 0;               // first sub-block only
    uint32_t lastRr = 0;
    uint32_t delaySinceLastRr = 0;
  };
  struct SdesItem {
    uint8_t type = 0;
    std::string text;
  };
  struct SdesChunk {
    uint32_t ssrc = 0;
    plat::SmallVector<SdesItem, 4> items;
  };

  // Values a packet type does not carry stay 0, empty or kNone.
  struct Packet {
    uint8_t packetType = kNone;
    uint64_t ntpTimestamp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    plat::SmallVector<ReportBlock, 2> reportBlocks;
    plat::SmallVector<XrBlock, 2> xrBlocks;
    plat::SmallVector<uint32_t, 4> byeSsrcs;
    std::optional<std::string> byeReason;
    uint8_t count = kNone;  // report count, source count, format or subtype
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;
    uint32_t targetSsrc = 0;
    std::vector<uint16_t> nackSequences;  // lost, in serial-number order
    plat::SmallVector<uint32_t, 2> firSsrcs;
    uint16_t pauseId = 0;  // also the id of a resume acknowledgement
    uint8_t pauseResume = kNone;
    uint32_t pausedSequence = 0;
    uint32_t appName = 0;
    plat::SmallVector<SdesChunk, 4> sdesChunks;
  };

  // Reads length bytes; the previous records are dropped first.
  void read(size_t length, const uint8_t* bytes);

  bool valid = false;
  plat::SmallVector<Packet, 8> packets;
};

}  // namespace rtp
