#pragma once

// Round-trip time samples turned into a smoothed round trip and a
// retransmission time-out: RFC 6298 (SRTT, RTTVAR, RTO = SRTT + K x RTTVAR,
// exponential back-off) with two changes. The gains shrink when samples come
// more often than once per smoothed round trip, so a burst of samples from
// one round trip counts about as much as one; and RTTVAR is raised so that
// SRTT + RTTVAR never falls below the latest sample, so one slow sample
// lifts the RTO at once.

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class RttEstimator {
 public:
  // Limits in milliseconds; k multiplies the variation.
  RttEstimator(int initialMs, int minMs, int maxMs, int k);

  // Stores the limits and starts again: RTO = initial, no sample yet.
  void init(int initialMs, int minMs, int maxMs, int k);
  // One sample; now and rtt in 100-ns units (a negative rtt counts as 0).
  void update(int64_t now, int64_t rtt);
  // The next sample counts as the first; RTO back to the initial value.
  void reset();
  // RTO doubled, up to the maximum.
  void backoff();

  // In milliseconds; timers take the RTO truncated.
  double rto() const { return rto_; }
  double srtt() const { return srtt_; }
  double rttvar() const { return rttvar_; }
  int initialMs() const { return initialMs_; }
  int minMs() const { return minMs_; }
  int maxMs() const { return maxMs_; }
  int k() const { return k_; }

  // For connection transfer: the four limits (u32), RTO, SRTT and RTTVAR
  // as milliseconds x 1000000 (i64), the last sample time (u64).
  void save(rdr::OutStream& out) const;
  void load(rdr::InStream& in);

 private:
  int initialMs_;
  int minMs_;
  int maxMs_;
  int k_;
  double rto_;
  double srtt_ = 0;
  double rttvar_ = 0;
  int64_t lastSample_ = 0;  // monotonic, 100-ns units; 0: none since init or reset
};

}  // namespace io
