#pragma once

#include <cstdint>

#include "rfb/Region.h"

namespace rtp {

// One RTP video packet, header and payload, built in place by a video
// packetiser and queued by the video sender until it is acknowledged.
struct VideoPacket {
  static constexpr int bufMax = 1500;

  const uint8_t* data() const { return buf; }
  uint8_t* data() { return buf; }
  int length() const { return len; }

  int len = 0;  // bytes of buf in use, 0..bufMax
  uint8_t buf[bufMax];
  rfb::Region region;  // the screen area the payload covers
  uint32_t extSeq = 0;  // the RTP sequence number is its low 16 bits
  uint32_t timestamp = 0;
  uint16_t frame = 0;
  bool copyRect = false;  // the payload holds a CopyRect
  bool marker = false;    // the frame's last packet
};

}  // namespace rtp
