#pragma once

#include <cstdint>

#include "rdr/FixedMemOutStream.h"

namespace rtp {

// One RTP data packet in a caller's buffer (not owned; it outlives the
// writer): version 2, no padding, extension or CSRCs. Writing past the end
// raises rdr::OutStreamFull; the caller takes length() as the packet size.
class RtpWriter : public rdr::FixedMemOutStream {
 public:
  static constexpr int kHeaderSize = 12;

  RtpWriter(void* buffer, int size) : rdr::FixedMemOutStream(buffer, size) {}

  // The 12-byte header; the payload follows with writeBytes.
  void writeHeader(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                   uint32_t ssrc);
  // Header and payload in one go.
  void writePacket(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                   uint32_t ssrc, const void* payload, int payloadLength);
};

}  // namespace rtp
