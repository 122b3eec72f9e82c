#include "rtp/RtcpReader.h"

namespace rtp {

bool isRtcp(size_t length, const uint8_t* bytes) {
  return length >= 4 && bytes[1] >= 194 && bytes[1] <= 223;
}

void RtcpReader::read(size_t, const uint8_t*) {
  packets.clear();
  valid = false;
}

}  // namespace rtp
