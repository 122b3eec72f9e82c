#pragma once

// BBR (version 1) congestion control with its pacer, for one sender. The
// model estimates the bottleneck bandwidth (windowed maximum of delivery
// rates) and the round-trip propagation time (windowed minimum of round
// trips), runs the states STARTUP, DRAIN, PROBE_BW and PROBE_RTT, and from
// them derives a pacing rate and a congestion window. Unlike the published
// design, amounts are bytes; a loss estimate lets STARTUP end on loss; a
// delivery rate is capped by the rate at which its packet was sent; and
// PROBE_RTT usually takes a shallow form that ends as soon as a low round
// trip is seen.
//
// The pacer turns the pacing rate into bursts of about one send quantum on
// a millisecond timer, crediting the time the timer fired late and taking
// whole-packet overshoot from the next burst.
//
// Times are monotonic-clock values in 100-ns units, rates bytes per 100 ns,
// amounts bytes. Everything runs on the sender's thread; the timer fires
// from that thread's event loop.

#include <cstdint>

#include "io/WindowedFilter.h"
#include "plat/Timer.h"
#include "rdr/PseudoRandomStream.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class BbrCallback;

// Filled by the model when a packet is sent; the sender keeps it with the
// packet and hands it back in the rate sample of the acknowledgement.
struct BbrPacketState {
  int64_t priorDelivered = 0;
  int64_t priorDeliveredTime = 0;
  int64_t sendTime = 0;
  int64_t sentBefore = 0;     // bytes sent before this packet
  int64_t packetsBefore = 0;  // packets sent before this packet
  int64_t reserved = 0;
  double sendRate = 0;  // over the send interval so far; 0: unknown
  uint8_t appLimited = 0;

  // Saved with its packet in an association's state: the fields in order,
  // the send rate as rate x 1000000.
  void save(rdr::OutStream& out) const;
  void load(rdr::InStream& in);
};

// One acknowledgement, as the sender saw it.
struct BbrRateSample {
  static constexpr int64_t kNoRtt = INT64_MAX;

  int64_t time = 0;
  // The most recently sent packet the acknowledgement covers; null: none.
  const BbrPacketState* packet = nullptr;  // not owned
  int32_t losses = 0;                      // bytes that cut the cwnd at once
  int32_t acked = 0;                       // bytes newly acknowledged
  int32_t lost = 0;                        // bytes newly declared lost
  int32_t priorInFlight = 0;               // bytes in flight before the acknowledgement
  int64_t rtt = kNoRtt;                    // kNoRtt: the packet's age is used
  // The packet repeats earlier data: the acknowledgement may be for an
  // earlier transmission, so its age is no round trip (Karn).
  bool retransmitted = false;
};

class BbrModel : public plat::Timer::Callback {
 public:
  enum State { STARTUP = 0, DRAIN = 1, PROBE_BW = 2, PROBE_RTT = 3 };
  enum Recovery { RECOVERY_NONE = 0, RECOVERY_FAST = 1, RECOVERY_RTO = 2 };

  // callback: not owned; outlives the model.
  explicit BbrModel(BbrCallback* callback);
  ~BbrModel() override;
  BbrModel(const BbrModel&) = delete;
  BbrModel& operator=(const BbrModel&) = delete;

  // Once the path is up. rtt: 100-ns units, 0 or less when unknown;
  // maxSendRate: bytes per second, -1 when unlimited.
  void init(int64_t rtt, int64_t maxSendRate);

  // The sender queued data while it had none unsent: a burst now unless
  // the pacer is already waiting.
  void update(int64_t now);
  // The sender processed an acknowledgement: a burst now when the pacer is
  // idle.
  void kick(int64_t now);
  // The sender queued data while unsent data was already waiting: a burst
  // now only when the pacer's timer is overdue (the loop is running late).
  void catchUp(int64_t now);

  // Fills record for a packet of bytes sent at sendTime; returns whether
  // the flow is application-limited.
  bool onPacketSent(BbrPacketState* record, int64_t sendTime, int bytes);
  void onAck(const BbrRateSample& sample);

  // Recovery events from the sender's loss detection.
  void onFastRecovery(int acked);
  void onFastRecoveryRtt();
  void onRecovery();
  void onRto(int lost = 0);

  // Outstanding packets that make up three quarters of a bandwidth-delay
  // product (where the first round of fast recovery ends); at least 1.
  int recoveryRoundPackets() const;
  // Whether the maximum-loss filter has a sample within 10 s of now; rate
  // gets its value.
  bool maxLoss(int64_t now, double* rate) const;
  int targetCwnd(double gain) const;

  int cwnd() const { return cwnd_; }
  double pacingRate() const { return pacingRate_; }
  int sendQuantum() const { return sendQuantum_; }
  // Bottleneck bandwidth; a tiny placeholder before the first estimate.
  double bandwidth() const { return bandwidth_; }
  bool hasBandwidth() const { return !bwFilter_.empty(); }
  // Round-trip propagation time; kUnknownRtprop until the first sample.
  static constexpr int64_t kUnknownRtprop = INT64_MAX;
  int64_t rtprop() const { return rtprop_; }
  State state() const { return state_; }
  Recovery recovery() const { return recovery_; }
  double pacingGain() const { return pacingGain_; }
  double cwndGain() const { return cwndGain_; }
  int gainPhase() const { return phase_; }
  bool fullBandwidthReached() const { return fullBwReached_; }
  int64_t appLimitedMark() const { return appLimited_; }
  int burstOvershoot() const { return burstOvershoot_; }
  int64_t scheduledBurstTime() const { return burstTime_; }
  unsigned probeRttCount() const { return probeCount_; }
  bool probeRttShallow() const { return shallow_; }
  double maxSendRate() const { return maxSendRate_; }

  // The pacer's one-shot timer; stopping it pauses the pacer until the
  // next update or kick.
  plat::Timer& pacingTimer() { return timer_; }

  // Statistics lines at log level 1.
  void logStats();

  // The model's state for connection transfer (the filters' samples are not
  // part of it). load raises plat::ProtocolError for a state, recovery state
  // or gain phase out of range, and starts the pacer.
  void save(rdr::OutStream& out) const;
  void load(rdr::InStream& in);

  bool handleTimeout(plat::Timer* timer) override;

 private:
  int mss() const;
  int initialWindow() const;
  void enterState(State s, int64_t now);
  void setPacingRate(double gain);
  void setSendQuantum();
  void setCwnd(const BbrRateSample& s);
  void updateModel(const BbrRateSample& s);
  bool deliveryRate(const BbrRateSample& s, double* rate);
  bool phaseOver(const BbrRateSample& s) const;
  void checkProbeRtt(const BbrRateSample& s);
  void enterProbeRtt(int64_t now);
  void probeRttStep(const BbrRateSample& s);
  void markAppLimited();
  void checkAppLimited();
  void sendBurst(int64_t now, int64_t lateness);
  bool minLossInWindow(double* rate) const;
  int64_t sampleRtt(const BbrRateSample& s) const;

  BbrCallback* callback_;  // not owned; outlives this

  int cwnd_ = 0;
  int priorCwnd_ = 0;
  State state_ = STARTUP;
  Recovery recovery_ = RECOVERY_NONE;
  double pacingRate_ = 0;
  int sendQuantum_ = 0;
  double bandwidth_ = 1e-7;
  int64_t rtprop_ = kUnknownRtprop;
  int64_t probeRttStamp_ = 0;
  unsigned probeCount_ = 0;
  bool shallow_ = false;
  int shallowTarget_ = 0;
  int64_t shallowRttLimit_ = 0;
  double pacingGain_ = 1;
  double cwndGain_ = 1;
  int targetCwnd_ = 0;
  bool fullBwReached_ = false;
  uint32_t roundCount_ = 0;
  bool roundStart_ = false;
  int64_t nextRoundDelivered_ = 0;
  bool packetConservation_ = false;
  int64_t probeRttDone_ = 0;
  bool probeRttRoundDone_ = false;
  bool idleRestart_ = false;
  int phase_ = 0;
  int64_t phaseStart_ = 0;
  double fullBw_ = 0;
  int fullBwCount_ = 0;
  int64_t delivered_ = 0;
  int64_t deliveredTime_ = 0;
  int64_t sentBytes_ = 0;
  int64_t packetsSent_ = 0;
  int64_t sentMark_ = 0;
  int64_t firstSentTime_ = 0;
  int64_t appLimited_ = 0;
  double lastRate_ = 0;
  bool lastRateAppLimited_ = false;
  int64_t highestPriorDelivered_ = -1;
  int64_t burstTime_ = 0;
  uint32_t lossAcked_ = 0;
  uint32_t lossLost_ = 0;
  uint32_t lossSamples_ = 0;
  double maxSendRate_ = -1;
  int burstOvershoot_ = 0;

  WindowedMaxFilter<double> bwFilter_;
  WindowedMinFilter<int64_t> rtpropFilter_;
  WindowedMinFilter<double> minLossFilter_;
  WindowedMaxFilter<double> maxLossFilter_;
  int64_t rtpropFilterLen_;  // seconds, read once at construction
  plat::Timer timer_;
  rdr::PseudoRandomStream random_;
};

}  // namespace io
