#pragma once

#include <cstddef>
#include <cstdint>

namespace rtp {

// Where the parts of one received RTP packet lie; the pointers point into
// the datagram, which must outlive the view.
struct RtpPacketView {
  uint8_t marker = 0;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t csrcLength = 0;  // bytes, 4 per CSRC
  const uint8_t* csrc = nullptr;
  size_t extensionLength = 0;  // bytes after the 4-byte extension header
  const uint8_t* extension = nullptr;
  size_t payloadLength = 0;  // without padding
  const uint8_t* payload = nullptr;
  bool valid = false;
};

constexpr size_t kMaxRtpPacketSize = 1500;

// Fills view from a datagram from outside; returns view.valid. Never reads
// outside the length bytes.
bool readRtpHeader(size_t length, const uint8_t* bytes, RtpPacketView& view);

}  // namespace rtp
