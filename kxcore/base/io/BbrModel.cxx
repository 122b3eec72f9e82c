#include "io/BbrModel.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "io/BbrCallback.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

plat::IntParameter quantaInCwnd("_QuantaInCwnd", "", 3, false, nullptr, 0, 100);
plat::IntParameter cwndMinRtprop("_CwndMinRtprop", "", 40000, false, nullptr, 0, 1000000);
plat::IntParameter cwndMaxBurstAllowance("_CwndMaxBurstAllowance", "", 187500, false, nullptr, 0,
                                         2147483647);
plat::IntParameter rtpropFilterLen("_RtpropFilterLen", "", 11, false, nullptr, 2, 2147483647);

constexpr double kHighGain = 2.8854;  // 2 / ln 2: doubles the delivery rate each round
constexpr double kDrainGain = 0.34657239897414566;
constexpr double kGainCycle[8] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr double kToKiBps = 9765;  // bytes per 100 ns to KiB/s, as the logs show it
constexpr int64_t kSecond = 10000000;
constexpr int64_t kLossWindow = 10 * kSecond;
constexpr int64_t kProbeRttTime = 2000000;  // 200 ms at the small window
constexpr int kMaxBurstPackets = 384;
constexpr double kMinBandwidth = 1e-7;
constexpr double kMaxBandwidth = 12500;  // 125 GB/s

int clamp25(double x) {
  if (x >= 33554432) return 33554432;
  if (!(x > 0)) return 0;
  return int(x);
}

}  // namespace

BbrModel::BbrModel(BbrCallback* callback)
    : callback_(callback),
      bwFilter_(10),
      rtpropFilter_(int64_t(rtpropFilterLen.getValue()) * kSecond),
      minLossFilter_(4),
      maxLossFilter_(kLossWindow),
      rtpropFilterLen_(rtpropFilterLen.getValue()),
      timer_(this),
      // Both generators start from the same state; the stream puts each on
      // the sequence of its own address, so instances differ.
      random_(42) {}

BbrModel::~BbrModel() = default;

int BbrModel::mss() const {
  return callback_->payloadSize();
}

int BbrModel::initialWindow() const {
  const int m = mss();
  return std::max(std::min(10 * m, 14600), 2 * m);
}

void BbrModel::init(int64_t rtt, int64_t maxSendRate) {
  const int64_t now = plat::TimerClock::mono();
  // Any negative limit means none: a negative rate would stall the pacer.
  if (maxSendRate >= 0) {
    maxSendRate_ = double(maxSendRate) / 1e7;
    callback_->log(1, "BBR max send rate: %.2f KiB/s (%lldB/s)", maxSendRate_ * kToKiBps,
                   (long long)maxSendRate);
  }
  const int iw = initialWindow();
  cwnd_ = iw;
  callback_->log(1, "BBR cwnd: %dB (Init)", cwnd_);
  if (rtt > 0) {
    rtprop_ = rtpropFilter_.update(now, rtt);
    callback_->log(1, "BBR rtprop: %fms (%lld)", double(rtprop_) / 10000, (long long)rtprop_);
  } else {
    rtprop_ = kUnknownRtprop;
    callback_->log(1, "BBR rtprop: no initial value");
  }
  priorCwnd_ = 0;
  probeRttStamp_ = now;
  fullBwReached_ = false;
  roundCount_ = 0;
  roundStart_ = false;
  nextRoundDelivered_ = 0;
  packetConservation_ = false;
  probeRttDone_ = 0;
  probeRttRoundDone_ = false;
  idleRestart_ = false;
  fullBw_ = 0;
  fullBwCount_ = 0;
  burstOvershoot_ = 0;
  enterState(STARTUP, now);
  pacingRate_ = double(iw) / double(rtt > 0 ? rtt : 10000) * pacingGain_;
  if (maxSendRate_ >= 0) pacingRate_ = std::min(pacingRate_, maxSendRate_);
  callback_->log(2, "BBR pacing rate: %fKiB/s", pacingRate_ * kToKiBps);
  setSendQuantum();
  callback_->log(1, "BBR bandwidth: %fKiB/s", bandwidth_ * kToKiBps);
}

bool BbrModel::onPacketSent(BbrPacketState* record, int64_t sendTime, int bytes) {
  if (callback_->bytesInFlight() == 0) {
    // A new send interval starts with nothing in flight.
    deliveredTime_ = sendTime;
    sentMark_ = sentBytes_;
    firstSentTime_ = sendTime;
    record->sendRate = 0;
  } else {
    const int64_t interval = sendTime - firstSentTime_;
    record->sendRate = interval > 0 ? double(sentBytes_ - sentMark_) / double(interval) : 0;
  }
  record->priorDelivered = delivered_;
  record->priorDeliveredTime = deliveredTime_;
  record->sendTime = sendTime;
  record->sentBefore = sentBytes_;
  record->packetsBefore = packetsSent_;
  record->reserved = 0;
  record->appLimited = appLimited_ > 0;
  sentBytes_ += bytes;
  packetsSent_ += 1;
  return record->appLimited;
}

void BbrModel::onAck(const BbrRateSample& s) {
  callback_->log(2, "BBR ACK (%lld, %lld)", (long long)(s.packet ? s.packet->priorDelivered : 0),
                 (long long)(s.packet ? s.packet->priorDeliveredTime : 0));
  updateModel(s);
  setPacingRate(pacingGain_);
  setSendQuantum();
  setCwnd(s);
  // With the flight empty the next burst need not wait out the interval.
  if (callback_->bytesInFlight() == 0 && timer_.isRunning() && timer_.getInterval() != 0)
    timer_.start(0);
}

int64_t BbrModel::sampleRtt(const BbrRateSample& s) const {
  int64_t rtt = s.rtt;
  if (s.packet && !s.retransmitted) rtt = std::min(rtt, s.time - s.packet->sendTime);
  return rtt;
}

bool BbrModel::minLossInWindow(double* rate) const {
  if (minLossFilter_.empty() ||
      int64_t(lossSamples_) - minLossFilter_.time() > minLossFilter_.window())
    return false;
  *rate = minLossFilter_.value();
  return true;
}

bool BbrModel::maxLoss(int64_t now, double* rate) const {
  if (maxLossFilter_.empty() || now - maxLossFilter_.time() > kLossWindow) return false;
  *rate = maxLossFilter_.value();
  return true;
}

void BbrModel::updateModel(const BbrRateSample& s) {
  const BbrPacketState* p = s.packet;
  const int acked = std::max(s.acked, 0);
  const int lost = std::max(s.lost, 0);

  delivered_ += acked;
  deliveredTime_ = s.time;
  callback_->log(2, "BBR delivered: %lld (%lld)", (long long)delivered_, (long long)deliveredTime_);
  if (p) {
    sentMark_ = p->sentBefore;
    firstSentTime_ = p->sendTime;
  }

  if (p) {
    if (p->priorDelivered >= nextRoundDelivered_) {
      roundCount_ += 1;
      roundStart_ = true;
      nextRoundDelivered_ = delivered_;
    } else {
      roundStart_ = false;
    }
  }

  double rate;
  if (deliveryRate(s, &rate)) {
    bool use = true;
    if (rate < bandwidth_ && lastRateAppLimited_) {
      // An application-limited sample says little about the path, unless
      // losses are high enough that the estimate must come down.
      double minLoss;
      use = minLossInWindow(&minLoss) && minLoss > 0.1;
      if (use) callback_->log(1, "BBR bandwidth sampling due to %f%% loss", minLoss * 100);
    }
    if (use) {
      const double bw =
          bwFilter_.update(roundCount_, std::clamp(rate, kMinBandwidth, kMaxBandwidth));
      if (bw != bandwidth_) {
        bandwidth_ = bw;
        callback_->log(1, "BBR bandwidth: %fKiB/s", bandwidth_ * kToKiBps);
      }
    }
  }

  lossAcked_ += uint32_t(acked);
  lossLost_ += uint32_t(lost);
  const uint64_t sum = uint64_t(lossAcked_) + lossLost_;
  if (sum > 150000) {
    lossSamples_ += 1;
    const double r = double(lossLost_) / double(sum);
    const double minLoss = minLossFilter_.update(lossSamples_, r);
    const double maxLoss = maxLossFilter_.update(s.time, r);
    callback_->log(2, "BBR loss: %f%% (%d/%d), min: %f%%, max: %f%%", r * 100, int(lossLost_),
                   int(sum), minLoss * 100, maxLoss * 100);
    lossAcked_ = 0;
    lossLost_ = 0;
  }

  if (state_ == PROBE_BW && phaseOver(s)) {
    phase_ = (phase_ + 1) % 8;
    phaseStart_ = s.time;
    pacingGain_ = kGainCycle[phase_];
    callback_->log(1, "BBR pacing gain: %f", pacingGain_);
    callback_->log(1, "BBR advanced PROBE_BW gain to %f", pacingGain_);
  }

  if (!fullBwReached_ && roundStart_ && !lastRateAppLimited_) {
    double minLoss;
    if (minLossInWindow(&minLoss) && minLoss >= 0.02) {
      callback_->log(1, "BBR leaving STARTUP due to %f%% loss", minLoss * 100);
      fullBwReached_ = true;
    } else if (bandwidth_ >= fullBw_ * 1.25) {
      fullBw_ = bandwidth_;
      fullBwCount_ = 0;
    } else if (++fullBwCount_ > 2) {
      callback_->log(1, "BBR leaving STARTUP due to stagnant bandwidth");
      fullBwReached_ = true;
    }
  }

  if (state_ == STARTUP && fullBwReached_) enterState(DRAIN, s.time);
  if (state_ == DRAIN && callback_->bytesInFlight() <= targetCwnd(1)) enterState(PROBE_BW, s.time);

  // A sample without a round trip would otherwise enter the filter as the
  // largest value, and once the window had passed make rtprop unknown.
  const int64_t rtt = sampleRtt(s);
  if (rtt >= 0 && rtt != BbrRateSample::kNoRtt) {
    const int64_t v = rtpropFilter_.update(s.time, rtt);
    if (v != rtprop_) {
      rtprop_ = v;
      callback_->log(1, "BBR rtprop: %fms (%lld)", double(rtprop_) / 10000, (long long)rtprop_);
    }
  }

  checkProbeRtt(s);
}

bool BbrModel::deliveryRate(const BbrRateSample& s, double* rate) {
  if (appLimited_ > 0 && appLimited_ < delivered_) {
    appLimited_ = 0;
    callback_->log(1, "BBR app limited: %d", 0);
  }
  const BbrPacketState* p = s.packet;
  if (!p || p->priorDelivered < highestPriorDelivered_) return false;
  const int64_t ackElapsed = deliveredTime_ - p->priorDeliveredTime;
  lastRateAppLimited_ = p->appLimited != 0;
  highestPriorDelivered_ = p->priorDelivered;
  const int64_t rsDelivered = delivered_ - p->priorDelivered;
  PLAT_ASSERT(ackElapsed >= 0);
  PLAT_ASSERT(rsDelivered >= 0);
  // Shorter than a round trip: ack compression, not the path's rate.
  if (ackElapsed < rtprop_ || ackElapsed == 0) return false;
  double r = double(rsDelivered) / double(ackElapsed);
  callback_->log(2, "BBR delivery rate: %fKiB/s", r * kToKiBps);
  if (p->sendRate > 0 && p->sendRate < r) {
    callback_->log(1, "BBR capping delivery rate %fKiB/s to send rate %fKiB/s", r * kToKiBps,
                   p->sendRate * kToKiBps);
    r = p->sendRate;
  }
  lastRate_ = r;
  *rate = r;
  return true;
}

bool BbrModel::phaseOver(const BbrRateSample& s) const {
  const bool full = s.time - phaseStart_ > rtprop_;
  if (pacingGain_ == 1) return full;
  if (pacingGain_ > 1) return full && (s.losses > 0 || s.priorInFlight >= targetCwnd(pacingGain_));
  return full || s.priorInFlight <= targetCwnd(1);
}

void BbrModel::checkProbeRtt(const BbrRateSample& s) {
  const int inFlight = callback_->bytesInFlight();
  const int minCwnd = 4 * mss();
  if (inFlight <= minCwnd && state_ != PROBE_RTT) {
    callback_->log(1, "BBR postponing PROBE_RTT, bytes in flight is less than min cwnd");
    probeRttStamp_ = s.time;
  }
  if (inFlight > minCwnd && state_ != PROBE_RTT &&
      probeRttStamp_ + (rtpropFilterLen_ - 1) * kSecond < s.time && !idleRestart_) {
    priorCwnd_ = recovery_ != RECOVERY_NONE ? std::max(cwnd_, priorCwnd_) : cwnd_;
    callback_->log(1, "BBR setting priorCwnd to: %d for probeRTT", priorCwnd_);
    enterProbeRtt(s.time);
  }
  if (state_ == PROBE_RTT) probeRttStep(s);
  idleRestart_ = false;
}

void BbrModel::enterProbeRtt(int64_t now) {
  (void)now;
  state_ = PROBE_RTT;
  probeRttDone_ = 0;
  pacingGain_ = 1;
  cwndGain_ = 1;
  shallow_ = probeCount_ <= 9;
  probeCount_ = shallow_ ? probeCount_ + 1 : 0;
  callback_->log(1, "BBR state: %s PROBE_RTT", shallow_ ? "shallow" : "deep");
  callback_->log(1, "BBR pacing gain: %f", pacingGain_);
  callback_->log(1, "BBR cwnd gain: %f", cwndGain_);
  if (shallow_) {
    shallowTarget_ = std::max(4 * mss(), clamp25(0.75 * bandwidth_ * double(rtprop_)));
    const double limit = 1.2 * double(rtprop_);
    shallowRttLimit_ = limit < 9e18 ? int64_t(limit) : INT64_MAX;
    callback_->log(1, "BBR shallow probe target: %d bytes, %fms", shallowTarget_,
                   double(shallowRttLimit_) / 10000);
  }
}

void BbrModel::markAppLimited() {
  const int64_t before = appLimited_;
  appLimited_ = std::max(delivered_ + callback_->bytesInFlight(), int64_t(1));
  if (before <= 0) callback_->log(1, "BBR app limited: %d", 1);
}

void BbrModel::probeRttStep(const BbrRateSample& s) {
  markAppLimited();
  const int inFlight = callback_->bytesInFlight();
  const int64_t rtt = sampleRtt(s);
  bool done = false;
  if (shallow_ && rtt >= 0 && inFlight <= shallowTarget_ && rtt <= shallowRttLimit_) {
    done = true;
  } else if (probeRttDone_ == 0) {
    if (inFlight <= 4 * mss()) {
      probeRttDone_ = s.time + kProbeRttTime;
      probeRttRoundDone_ = false;
      nextRoundDelivered_ = delivered_;
    }
  } else {
    if (roundStart_) probeRttRoundDone_ = true;
    if (probeRttRoundDone_ && probeRttDone_ < s.time) {
      done = true;
      probeCount_ = 0;
    }
  }
  if (!done) return;
  cwnd_ = std::max(cwnd_, priorCwnd_);
  probeRttStamp_ = s.time;
  callback_->log(1, "BBR exiting PROBE_RTT");
  enterState(fullBwReached_ ? PROBE_BW : STARTUP, s.time);
}

void BbrModel::enterState(State s, int64_t now) {
  state_ = s;
  switch (s) {
    case STARTUP:
      pacingGain_ = kHighGain;
      cwndGain_ = kHighGain;
      callback_->log(1, "BBR state: STARTUP");
      break;
    case DRAIN:
      pacingGain_ = kDrainGain;
      cwndGain_ = kHighGain;
      callback_->log(1, "BBR state: DRAIN");
      break;
    case PROBE_BW: {
      cwndGain_ = 1.25;
      // A random start in the cycle, never the draining phase right after
      // DRAIN or PROBE_RTT.
      const unsigned u = rdr::readRandomBelow(random_, 7);
      phase_ = int((u + 2) % 8);
      phaseStart_ = now;
      pacingGain_ = kGainCycle[phase_];
      callback_->log(1, "BBR pacing gain: %f", pacingGain_);
      callback_->log(1, "BBR state: PROBE_BW (gain %f)", pacingGain_);
      break;
    }
    case PROBE_RTT:
      enterProbeRtt(now);
      return;
  }
  callback_->log(1, "BBR pacing gain: %f", pacingGain_);
  callback_->log(1, "BBR cwnd gain: %f", cwndGain_);
}

void BbrModel::setPacingRate(double gain) {
  const double rate = gain * bandwidth_;
  if (fullBwReached_ || rate > pacingRate_) {
    pacingRate_ = maxSendRate_ >= 0 ? std::min(rate, maxSendRate_) : rate;
    callback_->log(2, "BBR pacing rate: %fKiB/s", pacingRate_ * kToKiBps);
  }
}

void BbrModel::setSendQuantum() {
  if (pacingRate_ < 0.015)
    sendQuantum_ = mss();
  else if (pacingRate_ < 3 * 0.1)
    sendQuantum_ = 2 * mss();
  else
    sendQuantum_ = int(std::min(pacingRate_ * 10000, 65536.0));  // one millisecond's bytes
  callback_->log(2, "BBR send quantum: %dB", sendQuantum_);
}

int BbrModel::targetCwnd(double gain) const {
  const int m = mss();
  const int iw = std::max(std::min(10 * m, 14600), 2 * m);
  if (rtprop_ == kUnknownRtprop) return iw;
  int64_t t = int64_t(quantaInCwnd.getValue()) * sendQuantum_ +
              clamp25(gain * bandwidth_ * double(rtprop_));
  const int64_t floor = cwndMinRtprop.getValue();
  if (rtprop_ < floor) {
    // Short paths get the window they would need at the floor's round
    // trip, within the burst allowance.
    const int64_t e = t + clamp25(gain * bandwidth_ * double(floor - rtprop_));
    t = std::min(std::max(int64_t(cwndMaxBurstAllowance.getValue()), t), e);
  }
  return int(std::max(t, int64_t(iw)));
}

void BbrModel::setCwnd(const BbrRateSample& s) {
  targetCwnd_ = targetCwnd(cwndGain_);
  callback_->log(2, "BBR target cwnd: %dB", targetCwnd_);
  const int m = mss();
  const int acked = std::max(s.acked, 0);
  if (s.losses > 0) cwnd_ = std::max(cwnd_ - s.losses, m);
  if (packetConservation_) {
    cwnd_ = std::max(cwnd_, callback_->bytesInFlight() + acked);
  } else {
    if (fullBwReached_)
      cwnd_ = int(std::min(int64_t(cwnd_) + acked, int64_t(targetCwnd_)));
    else if (cwnd_ < targetCwnd_ || delivered_ < initialWindow())
      cwnd_ = int(std::min(int64_t(cwnd_) + acked, int64_t(INT_MAX)));
    cwnd_ = std::max(cwnd_, 4 * m);
  }
  if (state_ == PROBE_RTT) cwnd_ = std::min(cwnd_, 4 * m);
  callback_->log(2, "BBR cwnd: %dB (Ack)", cwnd_);
}

void BbrModel::onFastRecovery(int acked) {
  if (recovery_ != RECOVERY_NONE) return;
  priorCwnd_ = state_ == PROBE_RTT ? std::max(cwnd_, priorCwnd_) : cwnd_;
  cwnd_ = callback_->bytesInFlight() + std::max(mss(), acked);
  recovery_ = RECOVERY_FAST;
  packetConservation_ = true;
  callback_->log(1, "BBR cwnd: %dB (Fast Recovery)", cwnd_);
}

void BbrModel::onFastRecoveryRtt() {
  if (recovery_ != RECOVERY_FAST) return;
  packetConservation_ = false;
  callback_->log(1, "BBR cwnd growth restored on Fast Recovery RTT");
}

void BbrModel::onRecovery() {
  if (recovery_ == RECOVERY_NONE) return;
  cwnd_ = std::max(cwnd_, priorCwnd_);
  recovery_ = RECOVERY_NONE;
  packetConservation_ = false;
  callback_->log(1, "BBR cwnd: %dB (Recovery)", cwnd_);
}

void BbrModel::onRto(int lost) {
  // Saturating: RTOs may come one after another without an acknowledgement
  // that would take the loss sample.
  lossLost_ =
      uint32_t(std::min<uint64_t>(uint64_t(lossLost_) + uint64_t(std::max(lost, 0)), UINT32_MAX));
  if (recovery_ == RECOVERY_RTO) return;
  if (recovery_ == RECOVERY_NONE)
    priorCwnd_ = state_ == PROBE_RTT ? std::max(cwnd_, priorCwnd_) : cwnd_;
  cwnd_ = mss();
  packetConservation_ = false;
  recovery_ = RECOVERY_RTO;
  callback_->log(1, "BBR cwnd: %dB (RTO)", cwnd_);
}

int BbrModel::recoveryRoundPackets() const {
  const int64_t n = callback_->packetsOutstanding();
  const int64_t f = callback_->bytesInFlight();
  const double b =
      rtprop_ == kUnknownRtprop ? double(initialWindow()) : double(rtprop_) * bandwidth_;
  const int64_t x = std::max(int64_t(std::min(0.75 * b, double(f))), int64_t(0));
  // 64 bits: bytes times packets passes 2^31 on any fast path.
  int64_t r = f > 0 ? x * n / f : 0;
  r = std::max(std::min(r, n), int64_t(1));
  return int(std::min(r, int64_t(INT_MAX)));
}

void BbrModel::logStats() {
  callback_->log(1, "BBR pacing rate: %fKiB/s", pacingRate_ * kToKiBps);
  callback_->log(1, "BBR delivered: %lldB (%lld)", (long long)delivered_,
                 (long long)deliveredTime_);
  double loss;
  if (minLossInWindow(&loss)) callback_->log(1, "BBR min loss: %f%%", loss * 100);
  if (maxLoss(plat::TimerClock::mono(), &loss)) callback_->log(1, "BBR max loss: %f%%", loss * 100);
  callback_->log(1, "BBR send quantum: %dB", sendQuantum_);
  callback_->log(1, "BBR cwnd: %dB (Ack)", cwnd_);
  callback_->log(1, "BBR target cwnd: %dB", targetCwnd_);
}

void BbrModel::update(int64_t now) {
  if (callback_->bytesInFlight() == 0 && appLimited_ > 0) {
    // Restarting after idle: no overshoot debt, and no PROBE_RTT from the
    // first acknowledgement's stale stamp.
    callback_->log(2, "BBR idle restart");
    burstOvershoot_ = 0;
    idleRestart_ = true;
    if (state_ == PROBE_BW)
      pacingRate_ = maxSendRate_ >= 0 ? std::min(bandwidth_, maxSendRate_) : bandwidth_;
  }
  if (!timer_.isRunning()) sendBurst(now, 0);
}

void BbrModel::kick(int64_t now) {
  if (!timer_.isRunning()) sendBurst(now, 0);
}

void BbrModel::catchUp(int64_t now) {
  if (!timer_.isRunning() || timer_.expiry() >= now) return;
  timer_.stop();
  sendBurst(now, now - burstTime_);
}

bool BbrModel::handleTimeout(plat::Timer*) {
  const int64_t now = plat::TimerClock::mono();
  sendBurst(now, now - burstTime_);
  return false;
}

void BbrModel::checkAppLimited() {
  if (callback_->bytesUnsent() == 0 && callback_->bytesToRetransmit() == 0 &&
      callback_->bytesInFlight() < cwnd_)
    markAppLimited();
}

void BbrModel::sendBurst(int64_t now, int64_t lateness) {
  const int m = mss();
  int64_t amount = sendQuantum_;
  if (lateness > 0) {
    // In double: a long stall times a high rate is far beyond 32 bits.
    const double credit = double(lateness) * pacingRate_;
    if (credit > 0) amount += int64_t(std::min(credit, double(INT_MAX - amount)));
    const int64_t cap = int64_t(kMaxBurstPackets) * m;
    if (amount > cap) {
      callback_->log(1, "BBR burst of %d bytes capped to %d", int(amount), int(cap));
      amount = cap;
    }
  }
  const int64_t request = amount - burstOvershoot_;
  callback_->log(2, "-> BBR burst start (%dB req, %dB max, %dB over)", int(request), int(amount),
                 burstOvershoot_);
  if (request <= 0) {
    burstOvershoot_ = int(burstOvershoot_ - amount);
    callback_->log(2, "<- BBR burst end (%dB sent, %dB over)", 0, burstOvershoot_);
  } else {
    const int sent = callback_->sendPackets(now, int(request));
    burstOvershoot_ = int(std::max(int64_t(sent) - request, int64_t(0)));
    checkAppLimited();
    callback_->log(2, "<- BBR burst end (%dB sent, %dB over)", sent, burstOvershoot_);
    if (sent <= 0) return;  // dry: the next update, kick or acknowledgement restarts it
  }

  const double interval = double(sendQuantum_) / pacingRate_;
  // Any rate the model can have gives an interval far below 1e18 units
  // (3000 years); beyond that there is no rate at all.
  if (interval > 0 && interval < 1e18) {
    const int64_t units = int64_t(interval);
    burstTime_ = now + units;
    // Rounded up to the timer's milliseconds; the lateness credit of the
    // next burst makes up the difference.
    timer_.start(int(std::min(units / 10000 + (units % 10000 != 0), int64_t(INT_MAX))));
  } else if (interval > 0) {
    // No usable rate (a send limit of 0): wait as long as a timer can.
    burstTime_ = INT64_MAX;
    timer_.start(INT_MAX);
  } else {
    burstTime_ = now;
    timer_.start(0);
  }
}

namespace {

// Rates and gains travel as value x 1000000, truncated.
int64_t toFixed(double v) {
  const double scaled = v * 1e6;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 9.2e18) return INT64_MAX;
  if (scaled <= -9.2e18) return INT64_MIN;
  return int64_t(scaled);
}
double fromFixed(uint64_t v) {
  return double(int64_t(v)) / 1e6;
}
int64_t readS64(rdr::InStream& in) {
  return int64_t(in.readU64());
}

}  // namespace

void BbrPacketState::save(rdr::OutStream& out) const {
  out.writeU64(uint64_t(priorDelivered));
  out.writeU64(uint64_t(priorDeliveredTime));
  out.writeU64(uint64_t(sendTime));
  out.writeU64(uint64_t(sentBefore));
  out.writeU64(uint64_t(packetsBefore));
  out.writeU64(uint64_t(reserved));
  out.writeU64(uint64_t(toFixed(sendRate)));
  out.writeU8(appLimited);
}

void BbrPacketState::load(rdr::InStream& in) {
  priorDelivered = readS64(in);
  priorDeliveredTime = readS64(in);
  sendTime = readS64(in);
  sentBefore = readS64(in);
  packetsBefore = readS64(in);
  reserved = readS64(in);
  sendRate = fromFixed(in.readU64());
  appLimited = in.readU8();
}

void BbrModel::save(rdr::OutStream& out) const {
  out.writeU32(uint32_t(cwnd_));
  out.writeU32(uint32_t(priorCwnd_));
  out.writeU32(uint32_t(state_));
  out.writeU32(uint32_t(recovery_));
  out.writeU64(uint64_t(toFixed(pacingRate_)));
  out.writeU32(uint32_t(sendQuantum_));
  out.writeU64(uint64_t(toFixed(bandwidth_)));
  out.writeU64(uint64_t(rtprop_));
  out.writeU64(uint64_t(probeRttStamp_));
  out.writeU32(probeCount_);
  out.writeU8(shallow_ ? 1 : 0);
  out.writeU32(uint32_t(shallowTarget_));
  out.writeU64(uint64_t(shallowRttLimit_));
  out.writeU64(uint64_t(toFixed(pacingGain_)));
  out.writeU64(uint64_t(toFixed(cwndGain_)));
  out.writeU32(uint32_t(targetCwnd_));
  out.writeU8(fullBwReached_ ? 1 : 0);
  out.writeU32(roundCount_);
  out.writeU8(roundStart_ ? 1 : 0);
  out.writeU64(uint64_t(nextRoundDelivered_));
  out.writeU8(packetConservation_ ? 1 : 0);
  out.writeU64(uint64_t(probeRttDone_));
  out.writeU8(probeRttRoundDone_ ? 1 : 0);
  out.writeU8(idleRestart_ ? 1 : 0);
  out.writeU32(uint32_t(phase_));
  out.writeU64(uint64_t(phaseStart_));
  out.writeU64(uint64_t(toFixed(fullBw_)));
  out.writeU32(uint32_t(fullBwCount_));
  for (int64_t v : {delivered_, deliveredTime_, sentBytes_, packetsSent_, int64_t(0), sentMark_,
                    firstSentTime_, appLimited_})
    out.writeU64(uint64_t(v));
  out.writeU64(uint64_t(toFixed(lastRate_)));
  out.writeU8(lastRateAppLimited_ ? 1 : 0);
  out.writeU64(uint64_t(highestPriorDelivered_));
  out.writeU64(uint64_t(burstTime_));
  out.writeU32(lossAcked_);
  out.writeU32(lossLost_);
  out.writeU32(lossSamples_);
  out.writeU64(uint64_t(toFixed(maxSendRate_)));
  out.writeU32(uint32_t(burstOvershoot_));
}

void BbrModel::load(rdr::InStream& in) {
  const uint32_t cwnd = in.readU32();
  const uint32_t priorCwnd = in.readU32();
  const uint32_t state = in.readU32();
  const uint32_t recovery = in.readU32();
  // The state comes from another process: the values that index tables or
  // pick branches are checked before anything changes.
  if (state > PROBE_RTT || recovery > RECOVERY_RTO) throw plat::ProtocolError("bad BBR state");
  cwnd_ = int(cwnd);
  priorCwnd_ = int(priorCwnd);
  state_ = State(state);
  recovery_ = Recovery(recovery);
  pacingRate_ = fromFixed(in.readU64());
  sendQuantum_ = int(in.readU32());
  // The placeholder before the first estimate is below the saved form's
  // resolution.
  bandwidth_ = std::clamp(fromFixed(in.readU64()), kMinBandwidth, kMaxBandwidth);
  rtprop_ = readS64(in);
  probeRttStamp_ = readS64(in);
  probeCount_ = in.readU32();
  shallow_ = in.readU8() != 0;
  shallowTarget_ = int(in.readU32());
  shallowRttLimit_ = readS64(in);
  pacingGain_ = fromFixed(in.readU64());
  cwndGain_ = fromFixed(in.readU64());
  targetCwnd_ = int(in.readU32());
  fullBwReached_ = in.readU8() != 0;
  roundCount_ = in.readU32();
  roundStart_ = in.readU8() != 0;
  nextRoundDelivered_ = readS64(in);
  packetConservation_ = in.readU8() != 0;
  probeRttDone_ = readS64(in);
  probeRttRoundDone_ = in.readU8() != 0;
  idleRestart_ = in.readU8() != 0;
  const uint32_t phase = in.readU32();
  if (phase > 7) throw plat::ProtocolError("bad BBR gain phase");
  phase_ = int(phase);
  phaseStart_ = readS64(in);
  fullBw_ = fromFixed(in.readU64());
  fullBwCount_ = int(in.readU32());
  delivered_ = readS64(in);
  deliveredTime_ = readS64(in);
  sentBytes_ = readS64(in);
  packetsSent_ = readS64(in);
  readS64(in);  // reserved
  sentMark_ = readS64(in);
  firstSentTime_ = readS64(in);
  appLimited_ = readS64(in);
  lastRate_ = fromFixed(in.readU64());
  lastRateAppLimited_ = in.readU8() != 0;
  highestPriorDelivered_ = readS64(in);
  burstTime_ = readS64(in);
  lossAcked_ = in.readU32();
  lossLost_ = in.readU32();
  lossSamples_ = in.readU32();
  maxSendRate_ = fromFixed(in.readU64());
  burstOvershoot_ = int(in.readU32());
  timer_.start(0);
}

}  // namespace io
