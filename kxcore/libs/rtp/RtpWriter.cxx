#include "rtp/RtpWriter.h"

namespace rtp {

void RtpWriter::writeHeader(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                            uint32_t ssrc) {
  writeU8(0x80);
  writeU8(uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7f)));
  writeU16(sequence);
  writeU32(timestamp);
  writeU32(ssrc);
}

void RtpWriter::writePacket(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                            uint32_t ssrc, const void* payload, int payloadLength) {
  writeHeader(marker, payloadType, sequence, timestamp, ssrc);
  if (payloadLength > 0) writeBytes(payload, payloadLength);
}

}  // namespace rtp
