#include "io/RttEstimator.h"

#include <algorithm>
#include <cmath>

#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

RttEstimator::RttEstimator(int initialMs, int minMs, int maxMs, int k) {
  init(initialMs, minMs, maxMs, k);
}

void RttEstimator::init(int initialMs, int minMs, int maxMs, int k) {
  initialMs_ = initialMs;
  minMs_ = minMs;
  maxMs_ = maxMs;
  k_ = k;
  rto_ = initialMs;
  srtt_ = 0;
  rttvar_ = 0;
  lastSample_ = 0;
}

void RttEstimator::update(int64_t now, int64_t rtt) {
  const double r = std::clamp(double(rtt) / 10000, 0.0, 2147483647.0);
  if (lastSample_ == 0) {
    srtt_ = r;
    rttvar_ = r / 2;
  } else {
    const double e = double(now - lastSample_) / 10000;
    double alpha = 1.0 / 8;
    double beta = 1.0 / 4;
    if (srtt_ > e) {
      // Several samples within one round trip share the weight of one.
      const double q = e / srtt_;
      if (q >= 0.99) {
        alpha = 0.12375;
        beta = 0.2475;
      } else if (q > 0.01) {
        alpha = q / 8;
        beta = q / 4;
      } else {
        alpha = 0.00125;
        beta = 0.0025;
      }
    }
    rttvar_ = (1 - beta) * rttvar_ + beta * std::fabs(srtt_ - r);
    srtt_ = (1 - alpha) * srtt_ + alpha * r;
    // A sample above SRTT + RTTVAR lifts the RTO at once.
    if (srtt_ + rttvar_ < r) rttvar_ = r - srtt_;
  }
  lastSample_ = now;
  if (rttvar_ == 0) rttvar_ = 15;
  rto_ = std::max(std::min(srtt_ + k_ * rttvar_, double(maxMs_)), double(minMs_));
}

void RttEstimator::reset() {
  lastSample_ = 0;
  rto_ = initialMs_;
}

void RttEstimator::backoff() {
  rto_ = std::min(2 * rto_, double(maxMs_));
}

void RttEstimator::save(rdr::OutStream& out) const {
  out.writeU32(uint32_t(initialMs_));
  out.writeU32(uint32_t(minMs_));
  out.writeU32(uint32_t(maxMs_));
  out.writeU32(uint32_t(k_));
  for (double v : {rto_, srtt_, rttvar_})
    out.writeU64(uint64_t(int64_t(v * 1e6)));
  out.writeU64(uint64_t(lastSample_));
}

void RttEstimator::load(rdr::InStream& in) {
  initialMs_ = int(in.readU32());
  minMs_ = int(in.readU32());
  maxMs_ = int(in.readU32());
  k_ = int(in.readU32());
  rto_ = double(int64_t(in.readU64())) / 1e6;
  srtt_ = double(int64_t(in.readU64())) / 1e6;
  rttvar_ = double(int64_t(in.readU64())) / 1e6;
  lastSample_ = int64_t(in.readU64());
}

}  // namespace io
