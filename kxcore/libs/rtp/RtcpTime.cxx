/*
 * Scales 100-ns ticks to RTCP time units, rounding down and giving 0 for times not above zero.
 */
#include "rtp/RtcpTime.h"

namespace rtp {

uint64_t ntpTimestamp(int64_t t) {
  if (t <= 0) return 0;
  // 5,000,000 ticks give 0x80000000, half a second.
  unsigned __int128 v = (unsigned __int128)t << 32;
  v /= kTimeUnitsPerSecond;
  if (v > UINT64_MAX) return UINT64_MAX;
  return uint64_t(v);
}

uint32_t rtpTimestamp(int64_t t, uint32_t clockRate) {
  if (t <= 0) return 0;
  unsigned __int128 v = (unsigned __int128)t * clockRate / kTimeUnitsPerSecond;
  if (v > UINT64_MAX) return UINT32_MAX;
  // Keeps the low 32 bits, so the RTP clock wraps.
  return uint32_t(v);
}

uint32_t delay65536(int64_t dt) {
  if (dt <= 0) return 0;
  unsigned __int128 v = ((unsigned __int128)dt << 16) / kTimeUnitsPerSecond;
  if (v > UINT32_MAX) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace rtp
