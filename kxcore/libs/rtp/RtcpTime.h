#pragma once

// Monotonic clock time (100-ns units) into the time fields of RTP and RTCP.
// Every conversion multiplies the full time before dividing, in 128 bits:
// a ratio cut to an integer first (429 NTP units per 100 ns, say) drifts by
// seconds within hours.

#include <cstdint>

namespace rtp {

constexpr int64_t kTimeUnitsPerSecond = 10000000;

// 32.32 fixed-point seconds; all ones once the seconds no longer fit 32 bits.
uint64_t ntpTimestamp(int64_t t);

// The middle 32 bits of an NTP timestamp, as LSR and LRR carry it.
inline uint32_t ntpMiddle(uint64_t ntp) {
  return uint32_t(ntp >> 16);
}

// clockRate x t / 10^7 modulo 2^32; all ones when the quotient does not fit
// 64 bits.
uint32_t rtpTimestamp(int64_t t, uint32_t clockRate);

// A delay in 1/65536 s, as DLSR and DLRR carry it; 0 for a negative delay,
// all ones when it does not fit 32 bits.
uint32_t delay65536(int64_t dt);

}  // namespace rtp
