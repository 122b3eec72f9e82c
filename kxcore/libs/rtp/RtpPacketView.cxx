#include "rtp/RtpPacketView.h"

namespace rtp {

bool readRtpHeader(size_t, const uint8_t*, RtpPacketView& view) {
  view = RtpPacketView();
  return false;
}

}  // namespace rtp
