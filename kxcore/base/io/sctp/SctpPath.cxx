#include "io/sctp/SctpPath.h"

#include <algorithm>

#include "io/DgramExceptions.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/TimerClock.h"

namespace io {

namespace {

plat::IntParameter minMtuParam(
    "SctpMinMtu", "The minimum packet size (in bytes) to try when performing path MTU detection.",
    500, false, nullptr, 200, 1500);
plat::IntParameter maxMtuParam(
    "SctpMaxMtu", "The maximum packet size (in bytes) to try when performing path MTU detection.",
    1500, false, nullptr, 200, 1500);
plat::IntParameter fallbackMtuParam(
    "SctpFallbackMtu",
    "The MTU (in bytes) to use on platforms where MTU path detection is not supported. This is "
    "clamped to the range [SctpMinMtu, SctpMaxMtu].",
    1200, false, nullptr, 200, 1500);

// Made at static initialisation, on the main thread, as the getters need.
// Made at static initialisation, on the main thread, as the getters need.
plat::ThreadSafeParamGetter<int> minMtuGetter(minMtuParam);
plat::ThreadSafeParamGetter<int> maxMtuGetter(maxMtuParam);
plat::ThreadSafeParamGetter<int> fallbackMtuGetter(fallbackMtuParam);

int down4(int v) {
  return v & ~3;
}

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t get64(const unsigned char* p) {
  return uint64_t(get32(p)) << 32 | get32(p + 4);
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; i--) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

constexpr int kKeepAliveMs = 30000;
constexpr int kProbeDelayMs = 500;
constexpr int kQueuedHeartbeatMs = 1000;
constexpr int64_t kMaxHeartbeatAge = 600000000;  // 60 s

}  // namespace

SctpPath::SctpPath(Association* association, SctpOutStream& out, int traceLevel)
    : SctpTraceSource(traceLevel), association_(association), out_(out), heartbeatTimer_(this) {
  const int minParam = down4(minMtuGetter.get()), maxParam = down4(maxMtuGetter.get());
  minMtu_ = std::min(minParam, maxParam);
  maxMtu_ = nextProbe_ = maxParam;
}

int SctpPath::packetSize() const {
  return minMtu_ >= 1 && minMtu_ <= kSctpMaxPacket ? minMtu_ : kSctpMaxPacket;
}

int SctpPath::rtoMs() const {
  return int(out_.rtt().rto());
}

int SctpPath::initProbe() {
  lastProbeSize_ = minMtu_;
  return minMtu_;
}

void SctpPath::initAnswered() {
  mtuVerified(lastProbeSize_);
}

void SctpPath::stop() {
  heartbeatTimer_.stop();
}

void SctpPath::setHeartbeatState(uint32_t state) {
  heartbeatState_ = state;
}

void SctpPath::fitChunks(int need) {
  if (need <= minMtu_) return;
  minMtu_ = std::min(need, kSctpMaxPacket);
  maxMtu_ = std::max(maxMtu_, minMtu_);
  nextProbe_ = std::clamp(nextProbe_, minMtu_, maxMtu_);
}

void SctpPath::startPacket(SctpPacketWriter& packet) {
  packet.reset(packetSize());
  packet.writeCommonHeader(association_->ownPort(), association_->peerPort(),
                           association_->peerTag());
}

void SctpPath::send(SctpPacketWriter& packet) {
  packet.finish();
  association_->sendPacket(packet);
}

bool SctpPath::handleTimeout(plat::Timer*) {
  timerExpired();
  return false;
}

void SctpPath::setUp() {
  const int minParam = down4(minMtuGetter.get()), maxParam = down4(maxMtuGetter.get());
  int payload = down4(association_->maxPayload());
  if (probeEnabled_) {
    minMtu_ = std::min(minParam, maxParam);
    maxMtu_ = maxParam;
    if (payload > 0) {
      minMtu_ = std::min(minMtu_, payload);
      maxMtu_ = std::min(maxMtu_, payload);
    }
    nextProbe_ = maxMtu_;
  } else {
    int size = std::max(std::min(down4(fallbackMtuGetter.get()), maxParam), minParam);
    if (payload > 0) size = std::min(size, payload);
    minMtu_ = maxMtu_ = nextProbe_ = size;
  }
  probeFailures_ = 0;
  verified_ = false;
}

int SctpPath::midpoint() const {
  return maxMtu_ - minMtu_ > 50 ? minMtu_ + (maxMtu_ - minMtu_ + 1) / 2 : minMtu_;
}

void SctpPath::mtuVerified(int size) {
  if (size > minMtu_ || !verified_) minMtu_ = std::min(size, maxMtu_);
  probeFailures_ = 0;
  verified_ = true;
  nextProbe_ = std::max(nextProbe_, midpoint());
  association_->payloadVerified(size, true);
}

int SctpPath::heartbeatTimeout() {
  return int(float(int(out_.rtt().rto())) * 1.5f);
}

void SctpPath::start() {
  if (verified_ && maxMtu_ - minMtu_ <= 50) {
    heartbeatState_ = 2;
    heartbeatTimer_.start(kKeepAliveMs);
  } else {
    sendMtuProbe();
  }
}

void SctpPath::sendMtuProbe() {
  const int size = down4(nextProbe_);
  SCTP_TRACEF(2, "Sending HEARTBEAT chunk to probe MTU of %d", size);
  uint8_t info[10];
  put64(info, uint64_t(plat::TimerClock::mono()));
  info[8] = uint8_t(size >> 8);
  info[9] = uint8_t(size);
  heartbeatTimer_.start(heartbeatTimeout());
  heartbeatState_ = 1;
  lastProbeSize_ = size;
  try {
    // Not limited by the proven size: it is what the probe tests.
    SctpPacketWriter p(kSctpMaxPacket);
    p.writeCommonHeader(association_->ownPort(), association_->peerPort(), association_->peerTag());
    writeHeartbeatChunk(p, info, sizeof info);
    writePadChunk(p, size);
    send(p);
  } catch (DgramDropException&) {
    trace(1, "HEARTBEAT dropped");
    heartbeatState_ = 0;
  } catch (DgramFragException& e) {
    SCTP_TRACEF(1, "Failed to send HEARTBEAT: %s", e.message());
    mtuProbeFailed(size, true);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send HEARTBEAT: %s", e.message());
    association_->pathFailed(e);
  }
}

void SctpPath::mtuProbeFailed(int size, bool immediate) {
  bool conclusive = immediate;
  if (size <= maxMtu_) {
    if (size < minMtu_) minMtu_ = size;
    if (size == nextProbe_) {
      probeFailures_++;
    } else {
      nextProbe_ = size;
      probeFailures_ = 1;
    }
    const int threshold = !verified_ && nextProbe_ == minMtu_ ? 5 : 2;
    if (immediate || probeFailures_ >= threshold) {
      conclusive = true;
      probeFailures_ = 0;
      maxMtu_ = std::max(size - 1, minMtu_);
      nextProbe_ = midpoint();
    }
  } else {
    conclusive = true;
  }
  // A single lost probe at the lower bound proves nothing: the bound has
  // failed only once its failures are conclusive.
  if (conclusive && size <= minMtu_ && !verified_) {
    association_->pathUnusable("MTU verification failed");
    return;
  }
  if (!verified_) {
    heartbeatState_ = 0;
    heartbeatTimer_.start(kProbeDelayMs);
  } else {
    reschedule(true);
  }
}

void SctpPath::reschedule(bool always) {
  const int p = down4(nextProbe_);
  int ms;
  if (maxMtu_ - minMtu_ <= 50 || p <= minMtu_ || p > maxMtu_) {
    heartbeatState_ = 2;
    ms = kKeepAliveMs;
  } else {
    heartbeatState_ = 0;
    ms = kProbeDelayMs;
  }
  if (always || heartbeatTimer_.isRunning()) {
    heartbeatTimer_.start(ms);
    if (!always) SCTP_TRACEF(3, "Scheduled next HEARTBEAT in %dms", ms);
  }
}

void SctpPath::handleHeartbeatAck(const unsigned char* chunk, int length) {
  if (heartbeatState_ != 1 && heartbeatState_ != 4) {
    trace(1, "Ignoring unexpected HEARTBEAT ACK");
    return;
  }
  const uint8_t* info;
  int infoLength;
  if (!parseHeartbeat(chunk, length, &info, &infoLength) ||
      infoLength != (heartbeatState_ == 1 ? 10 : 8)) {
    trace(1, "Ignoring invalid HEARTBEAT ACK");
    return;
  }
  trace(3, "-> Received HEARTBEAT ACK");
  const int64_t now = plat::TimerClock::mono();
  const int64_t sent = std::clamp(int64_t(get64(info)), now - kMaxHeartbeatAge, now);
  out_.heartbeatRtt(now, sent);
  if (heartbeatState_ == 4) {
    heartbeatState_ = 2;
    if (heartbeatTimer_.isRunning()) {
      heartbeatTimer_.start(kKeepAliveMs);
      SCTP_TRACEF(3, "Scheduled next HEARTBEAT in %dms", kKeepAliveMs);
    }
  } else {
    const int size = info[8] << 8 | info[9];
    if (size == lastProbeSize_) {
      if (size > minMtu_ || !verified_) minMtu_ = std::min(size, maxMtu_);
      probeFailures_ = 0;
      verified_ = true;
      nextProbe_ = std::max(nextProbe_, midpoint());
      association_->payloadVerified(minMtu_, false);
    }
    reschedule(false);
  }
  trace(3, "<- (end of HEARTBEAT ACK)");
}

void SctpPath::timerExpired() {
  trace(2, "=> Handling HEARTBEAT timer");
  switch (heartbeatState_) {
    case 0:
      if (out_.inRtoRecovery()) {
        trace(2, "MTU probe deferred due to congestion");
        heartbeatTimer_.start(kProbeDelayMs);
      } else {
        sendMtuProbe();
      }
      break;
    case 1:
      trace(2, "MTU probe HEARTBEAT timed out");
      mtuProbeFailed(lastProbeSize_, false);
      break;
    case 4: {
      const uint32_t errors = association_->errorCount() + 1;
      association_->setErrorCount(errors);
      if (errors > SctpOutStream::kMaxErrors) {
        trace(1, "Timing out the connection");
        association_->timeOut();
        break;
      }
      out_.rtt().backoff();
      SCTP_TRACEF(2, "HEARTBEAT timed out: rto <- %d, error count <- %d", rtoMs(), int(errors));
      [[fallthrough]];
    }
    case 2:
      SCTP_TRACEF(3, "Queuing HEARTBEAT for %dms", kQueuedHeartbeatMs);
      heartbeatTimer_.start(kQueuedHeartbeatMs);
      heartbeatState_ = 3;
      break;
    case 3: {
      uint8_t info[8];
      put64(info, uint64_t(plat::TimerClock::mono()));
      heartbeatState_ = 4;
      heartbeatTimer_.start(heartbeatTimeout());
      try {
        SctpPacketWriter p;
        startPacket(p);
        writeHeartbeatChunk(p, info, sizeof info);
        SCTP_TRACEF(2, "Sending queued HEARTBEAT packet -> %u", association_->peerTag());
        send(p);
      } catch (DgramDropException&) {
        SCTP_TRACEF(1, "HEARTBEAT dropped, resending in %dms", kQueuedHeartbeatMs);
        heartbeatTimer_.start(kQueuedHeartbeatMs);
        heartbeatState_ = 3;
      } catch (plat::Exception& e) {
        SCTP_TRACEF(1, "Failed to send HEARTBEAT: %s", e.message());
        association_->pathFailed(e);
      }
      break;
    }
    default:
      break;
  }
  trace(2, "<= (end of HEARTBEAT timer)");
}

bool SctpPath::sendQueuedHeartbeat(SctpPacketWriter& packet, int room) {
  if (heartbeatState_ != 3 || !heartbeatTimer_.isRunning() || room <= 15) return false;
  trace(3, "Sending HEARTBEAT chunk");
  uint8_t info[8];
  put64(info, uint64_t(plat::TimerClock::mono()));
  writeHeartbeatChunk(packet, info, sizeof info);
  heartbeatState_ = 4;
  heartbeatTimer_.start(heartbeatTimeout());
  return true;
}

}  // namespace io
