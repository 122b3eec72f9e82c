#include "io/sctp/SctpIo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "crypto/RandomStream.h"
#include "io/DgramExceptions.h"
#include "io/FdIo.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpChunks.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ThreadSafeParamGetter.h"
#include "plat/TimerClock.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

const char kUnsentAtShutdown[] = "Shutdown timed out with data unsent";

plat::LogSrc debugLog("SctpDebug");
plat::LogSrc vlog("SctpIo");

plat::IntParameter loggingParam("_SctpLogging", "", 0, false, nullptr, 0, 3);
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
plat::ThreadSafeParamGetter<int> loggingGetter(loggingParam);
plat::ThreadSafeParamGetter<int> minMtuGetter(minMtuParam);
plat::ThreadSafeParamGetter<int> maxMtuGetter(maxMtuParam);
plat::ThreadSafeParamGetter<int> fallbackMtuGetter(fallbackMtuParam);

int down4(int v) {
  return v & ~3;
}

// The failures kept for the user, with their own message.
class SctpSystemError : public plat::SystemException {
 public:
  SctpSystemError(int err, const char* type, const char* message) noexcept {
    setError(err);
    if (type && *type) setType(type);
    setMessage(message);
  }
};

class SctpError : public plat::Exception {
 public:
  SctpError(const char* type, const char* message) noexcept : plat::Exception(message) {
    if (type && *type) setType(type);
  }
};

std::unique_ptr<plat::Exception> copyOf(const plat::Exception& e, const char* message) {
  if (const auto* s = dynamic_cast<const plat::SystemException*>(&e))
    return std::make_unique<SctpSystemError>(s->errorNumber(), s->type(), message);
  return std::make_unique<SctpError>(e.type(), message);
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

bool knownType(uint8_t t) {
  return t <= kSctpCookieAck || t == kSctpShutdownComplete || t == kSctpPad;
}

// Every association of the process; those still open when the process
// ends tell their peers.
struct Registry {
  std::vector<SctpIo*> list;
  ~Registry() {
    for (SctpIo* a : list)
      a->abandon();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

SctpIo::SctpIo(uint16_t ownPort, uint16_t peerPort)
    : ownPort_(ownPort),
      peerPort_(peerPort),
      initTimer_(this),
      cookieTimer_(this),
      shutdownTimer_(this),
      guardTimer_(this),
      heartbeatTimer_(this),
      stallTimer_(this),
      completeTimer_(this),
      readableTimer_(this),
      writableTimer_(this),
      traceLevel_(loggingGetter.get()),
      in_(static_cast<SctpInStream::Association*>(this), traceLevel_),
      out_(static_cast<SctpOutStream::Association*>(this), traceLevel_) {
  const int minParam = down4(minMtuGetter.get()), maxParam = down4(maxMtuGetter.get());
  minMtu_ = std::min(minParam, maxParam);
  maxMtu_ = nextProbe_ = maxParam;
  Io::in = &in_;
  Io::out = &out_;
  registry().list.push_back(this);
}

SctpIo::~SctpIo() {
  leaveSwitch();
  auto& l = registry().list;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

plat::LogSrc& SctpIo::traceLog() {
  return debugLog;
}

int SctpIo::traceLevelSetting() {
  return loggingGetter.get();
}

size_t SctpIo::liveCount() {
  return registry().list.size();
}

void SctpIo::abandon() {
  // The loop may be gone by now: only the peer is told, and not at all
  // when another process carries the association on.
  if (!transferred_ && state_ != SctpState::Closed && peerTag_ != 0 && switch_) {
    sendAbort("Abandoning shutdown attempt");
    state_ = SctpState::Closed;
  }
}

const char* SctpIo::stateName(SctpState s) {
  switch (s) {
    case SctpState::CookieWait:
      return "COOKIE-WAIT";
    case SctpState::CookieEchoed:
      return "COOKIE-ECHOED";
    case SctpState::Established:
      return "ESTABLISHED";
    case SctpState::ShutdownPending:
      return "SHUTDOWN-PENDING";
    case SctpState::ShutdownSent:
      return "SHUTDOWN-SENT";
    case SctpState::ShutdownReceived:
      return "SHUTDOWN-RECEIVED";
    case SctpState::ShutdownAckSent:
      return "SHUTDOWN-ACK-SENT";
    case SctpState::Closed:
      break;
  }
  return "CLOSED";
}

// ---- tracing

bool SctpIo::tracing(int level) const {
  return level <= traceLevel_ && debugLog.admits(100);
}

void SctpIo::trace(int level, const char* line) {
  if (!tracing(level)) return;
  if (line[0] == '<') indent_ = std::max(0, indent_ - 3);
  char buf[256];
  const int pad = std::min(indent_, 200);
  memset(buf, ' ', size_t(pad));
  snprintf(buf + pad, sizeof buf - size_t(pad), "%s", line);
  debugLog.debug("[%p] %s", static_cast<void*>(this), buf);
  if (line[0] && line[1] == '>') indent_ += 3;
}

void SctpIo::tracef(int level, const char* format, ...) {
  if (!tracing(level)) return;
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  trace(level, line);
}

// ---- wiring

int SctpIo::rtoMs() {
  return int(out_.rtt().rto());
}

void SctpIo::setState(SctpState s) {
  state_ = s;
}

void SctpIo::join(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch) {
  if (switch_.get() != dgramSwitch.get()) leaveSwitch();
  switch_ = dgramSwitch;
  switch_->registerAcceptor(this, ownPort_, peerPort_, true);
  registered_ = true;
}

void SctpIo::leaveSwitch() {
  if (registered_ && switch_) switch_->registerAcceptor(this, ownPort_, peerPort_, false);
  registered_ = false;
}

int SctpIo::packetSize() {
  return minMtu_ >= 1 && minMtu_ <= kSctpMaxPacket ? minMtu_ : kSctpMaxPacket;
}

void SctpIo::startPacket(SctpPacketWriter& packet, uint32_t tag) {
  packet.reset(packetSize());
  packet.writeCommonHeader(ownPort_, peerPort_, tag);
}

void SctpIo::sendPacket(const SctpPacketWriter& packet) {
  if (!switch_) throw plat::Exception("Association has no datagram endpoint");
  DgramBuf b;
  b.len = packet.size();
  b.data = packet.bytes();
  switch_->dgram()->send(1, &b);
}

int SctpIo::sendPackets(const SctpPacketWriter* packets, int count) {
  if (!switch_) throw plat::Exception("Association has no datagram endpoint");
  DgramBuf bufs[SctpOutStream::kSendBatch];
  DgramMsg msgs[SctpOutStream::kSendBatch];
  count = std::min(count, SctpOutStream::kSendBatch);
  for (int i = 0; i < count; i++) {
    bufs[i].len = packets[i].size();
    bufs[i].data = packets[i].bytes();
    msgs[i].count = 1;
    msgs[i].bufs = &bufs[i];
  }
  return switch_->dgram()->sendBatch(count, msgs);
}

void SctpIo::send(SctpPacketWriter& packet) {
  packet.finish();
  sendPacket(packet);
}

int SctpIo::bundleControl(SctpPacketWriter& packet, int dataBytes) {
  int n = in_.bundleSack(packet, true, packet.room() - dataBytes) ? 1 : 0;
  if (sendQueuedHeartbeat(packet, packet.room() - dataBytes)) n++;
  return n;
}

int64_t SctpIo::bandwidthLimit() {
  return switch_ ? switch_->dgram()->bandwidth() : -1;
}

int SctpIo::maxPayload() {
  return switch_ ? switch_->dgram()->maxPayload() : 0;
}

void SctpIo::setRttHint(int64_t rtt) {
  if (switch_) switch_->dgram()->setRtt(rtt);
}

void SctpIo::setUpMtu() {
  const int minParam = down4(minMtuGetter.get()), maxParam = down4(maxMtuGetter.get());
  int payload = switch_ ? down4(switch_->dgram()->maxPayload()) : 0;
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

int SctpIo::midpoint() const {
  return maxMtu_ - minMtu_ > 50 ? minMtu_ + (maxMtu_ - minMtu_ + 1) / 2 : minMtu_;
}

void SctpIo::mtuVerified(int size) {
  if (size > minMtu_ || !verified_) minMtu_ = std::min(size, maxMtu_);
  probeFailures_ = 0;
  verified_ = true;
  nextProbe_ = std::max(nextProbe_, midpoint());
  if (switch_) {
    vlog.debug("Initialising max payload estimate to %d", size);
    switch_->dgram()->raiseVerifiedPayload(size);
  }
}

int SctpIo::heartbeatTimeout() {
  return int(float(int(out_.rtt().rto())) * 1.5f);
}

void SctpIo::established() {
  if (verified_ && maxMtu_ - minMtu_ <= 50) {
    heartbeatState_ = 2;
    heartbeatTimer_.start(kKeepAliveMs);
  } else {
    sendMtuProbe();
  }
}

void SctpIo::sendMtuProbe() {
  const int size = down4(nextProbe_);
  tracef(2, "Sending HEARTBEAT chunk to probe MTU of %d", size);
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
    p.writeCommonHeader(ownPort_, peerPort_, peerTag_);
    writeHeartbeatChunk(p, info, sizeof info);
    writePadChunk(p, size);
    send(p);
  } catch (DgramDropException&) {
    trace(1, "HEARTBEAT dropped");
    heartbeatState_ = 0;
  } catch (DgramFragException& e) {
    tracef(1, "Failed to send HEARTBEAT: %s", e.message());
    mtuProbeFailed(size, true);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send HEARTBEAT: %s", e.message());
    transportError(e);
  }
}

void SctpIo::mtuProbeFailed(int size, bool immediate) {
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
    sendAbort("MTU verification failed");
    closeWithErrno(110, "MTU verification failed");
    return;
  }
  if (!verified_) {
    heartbeatState_ = 0;
    heartbeatTimer_.start(kProbeDelayMs);
  } else {
    reschedule(true);
  }
}

void SctpIo::reschedule(bool always) {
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
    if (!always) tracef(3, "Scheduled next HEARTBEAT in %dms", ms);
  }
}

void SctpIo::handleHeartbeatAck(const unsigned char* chunk, int length) {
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
      tracef(3, "Scheduled next HEARTBEAT in %dms", kKeepAliveMs);
    }
  } else {
    const int size = info[8] << 8 | info[9];
    if (size == lastProbeSize_) {
      if (size > minMtu_ || !verified_) minMtu_ = std::min(size, maxMtu_);
      probeFailures_ = 0;
      verified_ = true;
      nextProbe_ = std::max(nextProbe_, midpoint());
      vlog.debug("Raising max payload estimate to %d", minMtu_);
      if (switch_) switch_->dgram()->raiseVerifiedPayload(minMtu_);
    }
    reschedule(false);
  }
  trace(3, "<- (end of HEARTBEAT ACK)");
}

void SctpIo::heartbeatTimer() {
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
    case 4:
      if (++errorCount_ > SctpOutStream::kMaxErrors) {
        trace(1, "Timing out the connection");
        closeWith(plat::SystemException("", 110));
        break;
      }
      out_.rtt().backoff();
      tracef(2, "HEARTBEAT timed out: rto <- %d, error count <- %d", rtoMs(), int(errorCount_));
      [[fallthrough]];
    case 2:
      tracef(3, "Queuing HEARTBEAT for %dms", kQueuedHeartbeatMs);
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
        startPacket(p, peerTag_);
        writeHeartbeatChunk(p, info, sizeof info);
        tracef(2, "Sending queued HEARTBEAT packet -> %u", peerTag_);
        send(p);
      } catch (DgramDropException&) {
        tracef(1, "HEARTBEAT dropped, resending in %dms", kQueuedHeartbeatMs);
        heartbeatTimer_.start(kQueuedHeartbeatMs);
        heartbeatState_ = 3;
      } catch (plat::Exception& e) {
        tracef(1, "Failed to send HEARTBEAT: %s", e.message());
        transportError(e);
      }
      break;
    }
    default:
      break;
  }
  trace(2, "<= (end of HEARTBEAT timer)");
}

bool SctpIo::sendQueuedHeartbeat(SctpPacketWriter& packet, int room) {
  if (heartbeatState_ != 3 || !heartbeatTimer_.isRunning() || room <= 15) return false;
  trace(3, "Sending HEARTBEAT chunk");
  uint8_t info[8];
  put64(info, uint64_t(plat::TimerClock::mono()));
  writeHeartbeatChunk(packet, info, sizeof info);
  heartbeatState_ = 4;
  heartbeatTimer_.start(heartbeatTimeout());
  return true;
}

IoTransportDetails* SctpIo::transportDetails() {
  return switch_ ? &details_ : nullptr;
}

const char* SctpIo::displayName() {
  const char* n = switch_ ? switch_->dgram()->displayName() : nullptr;
  return n ? n : "";
}

plat::String SctpIo::peerEndpoint() {
  return plat::String(switch_ ? switch_->dgram()->peerEndpoint() : nullptr);
}

plat::String SctpIo::resolvedPeerEndpoint() {
  return plat::String(switch_ ? switch_->dgram()->resolvedPeerEndpoint() : nullptr);
}

plat::String SctpIo::peerAddress() {
  return plat::String(switch_ ? switch_->dgram()->peerAddress() : nullptr);
}

plat::String SctpIo::myEndpoint() {
  return plat::String(switch_ ? switch_->dgram()->myEndpoint() : nullptr);
}

// ---- events

void SctpIo::markReadable() {
  trace(3, "markReadable");
  const bool open =
      state_ == SctpState::Established || (state_ == SctpState::ShutdownReceived && !ulpShutdown_);
  if (wantRead_ && handler_ && open && reported_ && !readableTimer_.isRunning())
    readableTimer_.start(0);
}

void SctpIo::markWritable() {
  trace(3, "markWritable");
  const bool open =
      state_ == SctpState::Established || (state_ == SctpState::ShutdownReceived && !ulpShutdown_);
  if (handler_ && open && !writableTimer_.isRunning()) writableTimer_.start(0);
}

void SctpIo::setHandler(IoHandler* handler, bool wantRead) {
  handler_ = handler;
  wantRead_ = wantRead;
  if (!handler_ || ulpShutdown_) {
    readableTimer_.stop();
    writableTimer_.stop();
    return;
  }
  if (wantRead_ && in_.hasData())
    markReadable();
  else
    readableTimer_.stop();
  markWritable();
}

void SctpIo::readableEvent() {
  if (!handler_) return;
  try {
    handler_->readable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.error("Read error: %s", e.message());
    shutdown(false, true);
  }
}

void SctpIo::writableEvent() {
  bool first = false;
  if (state_ == SctpState::Established && !reported_) {
    reported_ = true;
    first = true;
  }
  if (handler_) {
    try {
      handler_->writable(this);
    } catch (plat::Exception& e) {
      vlog.error("Write error: %s", e.message());
      shutdown(false, true);
      return;
    }
  }
  // Data that came before the user was told of the connection waits for
  // this moment, or it would wait for the next packet.
  if (first && wantRead_ && in_.hasData()) markReadable();
}

void SctpIo::completeEvent() {
  vlog.debug("shutdown complete %p", static_cast<void*>(this));
  if (handler_) {
    try {
      handler_->shutdownComplete(this);
    } catch (plat::Exception& e) {
      vlog.error("Shutdown error: %s", e.message());
    }
  }
  delete this;
}

bool SctpIo::handleTimeout(plat::Timer* timer) {
  if (timer == &readableTimer_) {
    readableEvent();
  } else if (timer == &writableTimer_) {
    writableEvent();
  } else if (timer == &completeTimer_) {
    completeEvent();  // deletes this
  } else if (timer == &initTimer_) {
    handshakeTimer(true);
  } else if (timer == &cookieTimer_) {
    handshakeTimer(false);
  } else if (timer == &shutdownTimer_) {
    shutdownRetransmission();
  } else if (timer == &guardTimer_) {
    shutdownGuard();
  } else if (timer == &heartbeatTimer_) {
    heartbeatTimer();
  } else if (timer == &stallTimer_) {
    stalled();
  }
  return false;
}

// ---- failures

void SctpIo::rethrowError() {
  if (!error_) return;
  if (const auto* s = dynamic_cast<const plat::SystemException*>(error_.get()))
    throw SctpSystemError(s->errorNumber(), s->type(), s->message());
  throw SctpError(error_->type(), error_->message());
}

void SctpIo::timeOut() {
  closeWith(plat::SystemException("", 110));
}

void SctpIo::transportError(const plat::Exception& failure) {
  if (dynamic_cast<const DgramAbortException*>(&failure) && state_ != SctpState::Closed &&
      peerTag_ != 0)
    sendAbort(failure.message());
  // Room for the whole message after the prefix; the exception cuts it.
  char text[plat::Exception::kMessageSize + 32];
  snprintf(text, sizeof text, "Transport error: %s", failure.message());
  closeWith(*copyOf(failure, text));
}

void SctpIo::closeWithErrno(int err, const char* message) {
  closeWith(SctpSystemError(err, nullptr, message));
}

void SctpIo::stopAllTimers() {
  initTimer_.stop();
  cookieTimer_.stop();
  shutdownTimer_.stop();
  guardTimer_.stop();
  heartbeatTimer_.stop();
  stallTimer_.stop();
  out_.stopTimers();
  in_.stopSackTimer();
}

void SctpIo::closeWith(const plat::Exception& failure) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, failure);
  tracef(2, "Changing state to %s: error <- %s", stateName(SctpState::Closed), full);
  error_ = copyOf(failure, failure.message());
  in_.setError(*error_);
  if (ulpShutdown_ || state_ == SctpState::CookieWait || state_ == SctpState::CookieEchoed ||
      state_ == SctpState::Closed || !reported_) {
    completeTimer_.start(0);
    readableTimer_.stop();
    writableTimer_.stop();
  } else if (wantRead_) {
    writableTimer_.stop();
    readableTimer_.start(0);
  } else {
    readableTimer_.stop();
    writableTimer_.start(0);
  }
  setState(SctpState::Closed);
  stopAllTimers();
}

void SctpIo::handleError(const plat::Exception& failure) {
  tracef(1, "Reading packet failed, error: %s", failure.message());
  if (dynamic_cast<const DgramFragException*>(&failure)) return;
  transportError(failure);
}

// ---- establishment

void SctpIo::connect(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, Progress* progress) {
  PLAT_ASSERT(state_ == SctpState::Closed);
  progress_ = progress;
  {
    crypto::RandomStream random;
    ownTag_ = rdr::readRandomBelow(random, 0xFFFFFFFEu) + 1;
  }
  join(dgramSwitch);
  setUpMtu();
  trace(1, "=> Received ULP connect():");
  tracef(1, "    My Verification Tag <- %u", ownTag_);
  tracef(1, "    My MTU <- %d", minMtu_);
  tracef(2, "Changing state to %s", stateName(SctpState::CookieWait));
  setState(SctpState::CookieWait);
  ownInitialTsn_ = 0;
  try {
    sendInit(false);
  } catch (plat::Exception& e) {
    tracef(2, "Failed to send INIT: %s", e.message());
    transportError(e);
  }
  trace(1, "<= (end of connect)");
}

void SctpIo::sendInit(bool resend) {
  initSendTime_ = plat::TimerClock::mono();
  SctpPacketWriter p;
  startPacket(p, 0);
  if (resend) {
    trace(2, "Sending INIT packet -> 0:");
    tracef(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d", ownTag_, int(in_.receiveWindow()), 1,
           1);
  } else {
    trace(2, "Sending INIT packet -> 0:");
    tracef(2, "    Initiate Tag=%u, Peer Rwnd=%u, OS=%d, MOS=%d", ownTag_, in_.receiveWindow(), 1,
           1);
  }
  writeInitChunk(p, ownTag_, in_.receiveWindow(), 1, 1, 0, minMtu_);
  lastProbeSize_ = minMtu_;
  if (!resend) {
    tracef(3, "Resending INIT in %dms", kInitTimeoutMs);
    initTimer_.start(kInitTimeoutMs);
  }
  send(p);
}

void SctpIo::sendCookieEcho(uint32_t tag) {
  SctpPacketWriter p;
  // A standard stack's cookie holds a copy of our INIT, which is padded to
  // the proven size already: its COOKIE ECHO may need a whole packet.
  const bool large = kSctpCommonHeader + 4 + int64_t(cookie_.size()) + 3 > packetSize();
  p.reset(large ? kSctpMaxPacket : packetSize());
  p.writeCommonHeader(ownPort_, peerPort_, tag);
  tracef(2, "Sending COOKIE ECHO packet -> %u: %d-byte State Cookie", tag, int(cookie_.size()));
  writeCookieEchoChunk(p, cookie_.data(), int(cookie_.size()));
  send(p);
}

void SctpIo::handshakeTimer(bool init) {
  const char* name = init ? "INIT" : "COOKIE ECHO";
  tracef(2, "=> Handling %s timer, state=%s", name, stateName(state_));
  if (initRetransmits_++ > uint32_t(kMaxInitRetransmits - 1)) {
    trace(1, "Reached Max.Init.Retransmits");
    closeWith(plat::SystemException("", 110));
    trace(2, "<= (end of timer)");
    return;
  }
  plat::Timer& t = init ? initTimer_ : cookieTimer_;
  t.start(2 * t.getInterval());
  try {
    if (init)
      sendInit(true);
    else
      sendCookieEcho(peerTag_);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send %s: %s", name, e.message());
    transportError(e);
  }
  tracef(2, "<= (end of %s timer)", name);
}

void SctpIo::handleInitAck(const unsigned char* chunk, int length) {
  SctpInitFields f;
  std::vector<uint8_t> cookie;
  if (!parseInitAck(chunk, length, &f, &cookie)) {
    trace(1, "Ignoring invalid INIT ACK");
    return;
  }
  trace(2, "-> Received INIT ACK");
  if (progress_) progress_->peerAnswered(this);
  mtuVerified(lastProbeSize_);
  cookie_ = std::move(cookie);
  try {
    sendCookieEcho(f.initiateTag);
    tracef(2, "Changing state to %s:", stateName(SctpState::CookieEchoed));
    tracef(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u", f.initiateTag,
           f.initialTsn, f.rwnd);
    setState(SctpState::CookieEchoed);
    peerTag_ = f.initiateTag;
    in_.setNextTsn(f.initialTsn);
    out_.setInitialParameters(f.rwnd, ownInitialTsn_, initSendTime_);
    initRetransmits_ = 0;
    initTimer_.stop();
    tracef(3, "Resending COOKIE ECHO in %dms", kInitTimeoutMs);
    cookieTimer_.start(kInitTimeoutMs);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send COOKIE ECHO: %s", e.message());
    transportError(e);
  }
  trace(2, "<- (end of INIT ACK)");
}

void SctpIo::handleCookieAck() {
  trace(2, "-> Received COOKIE ACK");
  if (state_ != SctpState::CookieEchoed) {
    trace(3, "Ignoring COOKIE ACK (duplicate)");
  } else {
    tracef(2, "Changing state to %s", stateName(SctpState::Established));
    cookieTimer_.stop();
    setState(SctpState::Established);
    markWritable();
    established();
  }
  trace(2, "<- (end of COOKIE ACK)");
}

void SctpIo::handleInit(const unsigned char* chunk, int length, uint32_t) {
  SctpInitFields f;
  if (!parseInit(chunk, length, &f)) {
    trace(1, "Ignoring invalid INIT");
    return;
  }
  trace(2, "-> Received INIT (simultaneous open)");
  if (cookieKey_.length() == 0) cookieKey_ = makeCookieKey();
  try {
    rdr::MemOutStream cookie;
    writeStateCookie(cookie, cookieKey_, ownTag_, chunk, ownInitialTsn_);
    SctpPacketWriter p;
    startPacket(p, f.initiateTag);
    tracef(2, "Sending INIT ACK packet -> %u:", f.initiateTag);
    tracef(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d, %d-byte State Cookie", ownTag_,
           int(in_.receiveWindow()), 1, 1, int(cookie.length()));
    writeInitAckChunk(p, ownTag_, in_.receiveWindow(), 1, 1, ownInitialTsn_,
                      reinterpret_cast<const uint8_t*>(cookie.data()), int(cookie.length()));
    send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send INIT ACK: %s", e.message());
  }
  trace(2, "<- (end of INIT)");
}

void SctpIo::handleCookieEcho(const unsigned char* chunk, int length, uint32_t tag) {
  SctpCookieFields f;
  const bool valid =
      readStateCookie(chunk + 4, length - 4, cookieKey_, ownTag_, &f) && f.ownTag == tag;
  // The listener wrote the cookie of an accepted association under its own
  // key; once established the tag is what proves the peer, so a COOKIE
  // ECHO repeated because the COOKIE ACK was lost is answered all the same.
  const bool repeat = state_ == SctpState::Established && tag == ownTag_;
  if (!valid && !repeat) {
    trace(1, "Ignoring invalid COOKIE ECHO");
    return;
  }
  trace(2, "-> Received COOKIE ECHO");
  try {
    const uint32_t to = state_ == SctpState::Established ? peerTag_ : f.peerTag;
    SctpPacketWriter p;
    startPacket(p, to);
    tracef(2, "Sending COOKIE ACK packet -> %u", to);
    writeCookieAckChunk(p);
    send(p);
    if (state_ != SctpState::Established) {
      ownInitialTsn_ = f.ownInitialTsn;
      tracef(2, "Changing state to %s:", stateName(SctpState::Established));
      tracef(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u", f.peerTag,
             f.peerInitialTsn, f.peerRwnd);
      peerTag_ = f.peerTag;
      in_.setNextTsn(f.peerInitialTsn);
      out_.setInitialParameters(f.peerRwnd, ownInitialTsn_, int64_t(f.creationTime));
      trace(2, "Stopping initialization timers (simultaneous open)");
      initTimer_.stop();
      cookieTimer_.stop();
      setState(SctpState::Established);
      markWritable();
      established();
    }
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send COOKIE ACK: %s", e.message());
    transportError(e);
  }
  trace(2, "<- (end of COOKIE ECHO)");
}

void SctpIo::accept(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint32_t ownTag,
                    uint32_t peerTag, uint32_t peerRwnd, uint32_t ownInitialTsn,
                    uint32_t peerInitialTsn, uint64_t cookieTime) {
  join(dgramSwitch);
  setUpMtu();
  tracef(1, "Received peer connection from port %d", peerPort_);
  tracef(2, "Changing state to %s:", stateName(SctpState::Established));
  tracef(1, "    My Verification Tag <- %u", ownTag);
  tracef(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u", peerTag,
         peerInitialTsn, peerRwnd);
  tracef(1, "    My MTU <- %d", minMtu_);
  ownTag_ = ownTag;
  peerTag_ = peerTag;
  ownInitialTsn_ = ownInitialTsn;
  in_.setNextTsn(peerInitialTsn);
  out_.setInitialParameters(peerRwnd, ownInitialTsn, int64_t(cookieTime));
  setState(SctpState::Established);
  reported_ = true;
  markWritable();
  established();
}

// ---- packets

void SctpIo::handlePacket(int length, const unsigned char* bytes) {
  if (transferred_) return;
  if (length < kSctpCommonHeader) {
    trace(1, "Received a non-SCTP packet");
    return;
  }
  const uint32_t tag = get32(bytes + 4);
  tracef(2, "=> Received packet[%d->%d,%u]", bytes[0] << 8 | bytes[1], bytes[2] << 8 | bytes[3],
         tag);
  try {
    processChunks(bytes, length, tag);
  } catch (plat::Exception& e) {
    tracef(2, "<= (end of packet, processing error: %s)", e.message());
    return;
  }
  trace(2, "<= (end of packet)");
}

void SctpIo::processChunks(const unsigned char* bytes, int length, uint32_t tag) {
  tracef(2, "Processing packet for association, state=%s", stateName(state_));
  if (length - kSctpCommonHeader < 4) {
    in_.endOfPacket(0, false, false);
    return;
  }
  int dataChunks = 0;
  bool anyAccepted = false, immediate = false;
  errorAnswered_ = false;
  SctpChunkWalker w(bytes, length);
  for (; !w.done(); w.next()) {
    const uint8_t type = w.type();
    if (type == kSctpData) {
      const bool open = state_ == SctpState::Established || state_ == SctpState::ShutdownPending ||
                        state_ == SctpState::ShutdownSent;
      if (tag == ownTag_ && open) {
        if (const char* violation = unsupportedData(w.chunk(), w.chunkLength())) {
          // Dropping it would leave the peer resending it for ever.
          protocolViolation(violation);
          return;
        }
        dataChunks++;
        const auto r = in_.handleData(w.chunk(), w.chunkLength());
        anyAccepted |= r.accepted;
        immediate |= r.immediate;
      } else {
        tracef(1, "Received chunk at unexpected state: type %d", type);
      }
      continue;
    }
    if (type == kSctpAbort && state_ != SctpState::Closed &&
        handleAbort(w.chunk(), w.chunkLength(), w.flags(), tag))
      return;
    bool stop = false;
    if (!handleChunk(w.chunk(), w.chunkLength(), type, w.flags(), tag, &stop))
      tracef(1, "Received chunk at unexpected state: type %d", type);
    if (stop) break;
  }
  if (w.malformed()) trace(1, "Skipping invalid chunk");
  in_.endOfPacket(dataChunks, anyAccepted, immediate);
  if (anyAccepted && state_ == SctpState::ShutdownSent) {
    tracef(3, "Resending SHUTDOWN in %dms", rtoMs());
    shutdownTimer_.start(rtoMs());
  }
}

bool SctpIo::handleChunk(const unsigned char* chunk, int length, uint8_t type, uint8_t flags,
                         uint32_t tag, bool* stop) {
  const SctpState s = state_;
  const bool own = tag == ownTag_;
  const bool handshaking = s == SctpState::CookieWait || s == SctpState::CookieEchoed;
  const int si = int(s);
  const int est = int(SctpState::Established);
  switch (type) {
    case kSctpInit:
      if (tag != 0 || !handshaking) return false;
      handleInit(chunk, length, tag);
      return true;
    case kSctpInitAck:
      if (!own || s != SctpState::CookieWait) return false;
      handleInitAck(chunk, length);
      return true;
    case kSctpSack:
      if (!own || !(s == SctpState::Established || s == SctpState::ShutdownPending ||
                    s == SctpState::ShutdownReceived))
        return false;
      out_.handleSack(chunk, length);
      watchWindow();
      if (out_.queueEmpty()) finishOutstanding();
      return true;
    case kSctpHeartbeat:
      if (!own || s == SctpState::CookieWait || s == SctpState::Closed) return false;
      handleHeartbeat(chunk, length);
      return true;
    case kSctpHeartbeatAck:
      if (!own || si < est || si > int(SctpState::ShutdownAckSent)) return false;
      handleHeartbeatAck(chunk, length);
      return true;
    case kSctpAbort:
      return s != SctpState::Closed;  // an ABORT not taken: the walk goes on
    case kSctpShutdown:
      if (!own || si < est || si > int(SctpState::ShutdownReceived)) return false;
      handleShutdown(chunk, length);
      return true;
    case kSctpShutdownAck:
      if (!own || !(s == SctpState::ShutdownSent || s == SctpState::ShutdownAckSent)) return false;
      handleShutdownAck();
      return true;
    case kSctpError:
      if (s == SctpState::Closed) return false;
      tracef(1, "Received ERROR: %s", formatErrorCauses(chunk, length).str());
      return true;
    case kSctpCookieEcho:
      if (handshaking || (s == SctpState::Established && own)) {
        handleCookieEcho(chunk, length, tag);
        return true;
      }
      if (s == SctpState::ShutdownAckSent) {
        tracef(1, "Received chunk at unexpected state: type %d", type);
        if (!errorAnswered_) {
          errorAnswered_ = true;
          sendError(true, chunk, length);
        }
        return true;
      }
      return false;
    case kSctpCookieAck:
      if (!own) return false;
      handleCookieAck();
      return true;
    case kSctpShutdownComplete:
      if (s != SctpState::ShutdownAckSent) return false;
      handleShutdownComplete(flags, tag);
      return true;
    case kSctpPad:
      tracef(3, "Received PAD: %d bytes", length);
      return true;
    default:
      break;
  }
  if (knownType(type)) return false;
  tracef(1, "Received unknown chunk: type 0x%x", type);
  // Reported only to a peer that knows the tag, and once per packet, so
  // that a packet of small chunks cannot be turned into a flood of ERRORs.
  if ((type & 0x40) && own && s != SctpState::Closed && !errorAnswered_) {
    errorAnswered_ = true;
    sendError(false, chunk, length);
  }
  if (!(type & 0x80)) *stop = true;
  return true;
}

void SctpIo::sendError(bool cookieError, const unsigned char* chunk, int length) {
  const char* what =
      cookieError ? "Cookie Received While Shutting Down" : "Unrecognized Chunk Type";
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    tracef(2, "Sending ERROR packet -> %u: %s", peerTag_, what);
    if (cookieError)
      writeCookieErrorChunk(p);
    else
      writeUnrecognizedChunkError(p, chunk, length);
    send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send ERROR: %s", e.message());
    if (!cookieError) transportError(e);
  }
}

void SctpIo::handleHeartbeat(const unsigned char* chunk, int length) {
  const uint8_t* info;
  int infoLength;
  if (!parseHeartbeat(chunk, length, &info, &infoLength)) {
    trace(1, "Ignoring invalid HEARTBEAT");
    return;
  }
  trace(3, "-> Received HEARTBEAT");
  if (state_ == SctpState::ShutdownAckSent)
    tracef(1, "Peer should not have sent HEARTBEAT in state %s", stateName(state_));
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    tracef(2, "Sending HEARTBEAT ACK packet -> %u: %d bytes", peerTag_, infoLength);
    writeHeartbeatAckChunk(p, info, infoLength);
    send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send HEARTBEAT ACK: %s", e.message());
  }
  trace(3, "<- (end of HEARTBEAT)");
}

// ---- shutdown and abort

void SctpIo::shutdown(bool flush, bool tellHandler) {
  if (tellHandler) {
    PLAT_ASSERT(!tellHandler || handler_);
    if (ulpShutdown_) return;
  } else {
    handler_ = nullptr;
    if (ulpShutdown_) return;
  }
  vlog.debug("shutdown %p, flush %s (tellHandler %s)", static_cast<void*>(this),
             flush ? "true" : "false", tellHandler ? "true" : "false");
  tracef(2, "=> Received ULP shutdown(), state=%s", stateName(state_));
  ulpShutdown_ = true;
  readableTimer_.stop();
  writableTimer_.stop();
  if (transferred_) {
    // Its state lives on elsewhere: it ends without a word to the peer,
    // not even a retransmission or a SACK.
    leaveSwitch();
    stopAllTimers();
    setState(SctpState::Closed);
    completeTimer_.start(0);
    trace(2, "<= (end of shutdown)");
    return;
  }
  const bool handshaking = state_ == SctpState::CookieWait || state_ == SctpState::CookieEchoed;
  if (handshaking || (state_ != SctpState::Closed && !reported_)) {
    tracef(2, "Changing state to %s: giving up on connection establishment",
           stateName(SctpState::Closed));
    if (peerTag_ != 0) sendAbort("Abandoning connection attempt");
  }
  switch (state_) {
    case SctpState::Established:
      if (reported_) {
        tracef(2, "Changing state to %s", stateName(SctpState::ShutdownPending));
        setState(SctpState::ShutdownPending);
        in_.endOfData();
        if (!flush) out_.discardUnsent();
        guardTimer_.start(out_.shutdownGuardTime());
        if (out_.queueEmpty()) finishOutstanding();
        break;
      }
      [[fallthrough]];
    case SctpState::Closed:
    case SctpState::CookieWait:
    case SctpState::CookieEchoed:
      setState(SctpState::Closed);
      completeTimer_.start(0);
      stopAllTimers();
      break;
    case SctpState::ShutdownReceived:
      if (!reported_) {
        setState(SctpState::Closed);
        completeTimer_.start(0);
        stopAllTimers();
        break;
      }
      guardTimer_.start(out_.shutdownGuardTime());
      if (out_.queueEmpty()) finishOutstanding();
      break;
    default:
      break;
  }
  trace(2, "<= (end of shutdown)");
}

void SctpIo::finishOutstanding() {
  bool ack;
  SctpState next;
  if (state_ == SctpState::ShutdownPending) {
    guardTimer_.start(out_.shutdownGuardTime());
    ack = false;
    next = SctpState::ShutdownSent;
  } else if (state_ == SctpState::ShutdownReceived && ulpShutdown_) {
    ack = true;
    next = SctpState::ShutdownAckSent;
  } else {
    return;
  }
  const char* name = ack ? "SHUTDOWN ACK" : "SHUTDOWN";
  SctpPacketWriter p;
  startShutdownPacket(p, ack, name);
  // The SHUTDOWN carries the cumulative ack a SACK would.
  if (!ack) in_.stopSackTimer();
  tracef(2, "Changing state to %s (no more outstanding data)", stateName(next));
  setState(next);
  heartbeatTimer_.stop();
  const int rto = rtoMs();
  tracef(3, "Resending %s in %dms", name, rto);
  shutdownTimer_.start(rto);
  if (!transferred_) sendShutdownPacket(p, name);
}

void SctpIo::startShutdownPacket(SctpPacketWriter& packet, bool ack, const char* name) {
  startPacket(packet, peerTag_);
  if (ack) {
    tracef(2, "Sending %s packet -> %u", name, peerTag_);
    writeShutdownAckChunk(packet);
  } else {
    tracef(2, "-> Sending %s packet -> %u", name, peerTag_);
    in_.writeShutdown(packet);
    tracef(2, "<- (end of %s packet)", name);
  }
}

void SctpIo::sendShutdownPacket(SctpPacketWriter& packet, const char* name) {
  try {
    send(packet);
  } catch (DgramDropException&) {
    tracef(1, "%s dropped", name);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send %s: %s", name, e.message());
    transportError(e);
  }
}

void SctpIo::shutdownRetransmission() {
  if (++errorCount_ > SctpOutStream::kMaxErrors) {
    trace(1, "Handling shutdown retransmission timer: timing out the connection");
    closeWith(plat::SystemException("", 110));
    return;
  }
  tracef(2, "=> Handling shutdown retransmission timer: error count <- %d", int(errorCount_));
  const bool ack = state_ == SctpState::ShutdownAckSent;
  if (ack || state_ == SctpState::ShutdownSent) {
    const char* name = ack ? "SHUTDOWN ACK" : "SHUTDOWN";
    SctpPacketWriter p;
    startShutdownPacket(p, ack, name);
    const int next = std::min(2 * shutdownTimer_.getInterval(), kMaxShutdownTimeoutMs);
    tracef(3, "Resending %s in %dms", name, next);
    shutdownTimer_.start(next);
    if (!transferred_) sendShutdownPacket(p, name);
  }
  trace(2, "<= (end of shutdown retransmission timer)");
}

void SctpIo::shutdownGuard() {
  trace(2, "=> Handling shutdown guard timer");
  if (state_ == SctpState::ShutdownPending && out_.stateBytes(SctpOutStream::kUnsent) > 0) {
    // A clean SHUTDOWN now would tell the peer it had all the data.
    trace(2, "Giving up on unflushed data");
    sendAbort(kUnsentAtShutdown);
    closeWithErrno(110, kUnsentAtShutdown);
  } else {
    sendAbort("Shutdown timed out");
    closeWithErrno(110, "Shutdown timed out");
  }
  trace(2, "<= (end of shutdown guard timer)");
}

void SctpIo::handleShutdown(const unsigned char* chunk, int length) {
  uint32_t c;
  if (!parseShutdown(chunk, length, &c)) {
    trace(1, "Ignoring invalid SHUTDOWN");
    return;
  }
  tracef(2, "-> Received SHUTDOWN: Cumulative TSN Ack=%u", c);
  in_.stopSackTimer();
  switch (state_) {
    case SctpState::Established:
      tracef(2, "Changing state to %s", stateName(SctpState::ShutdownReceived));
      setState(SctpState::ShutdownReceived);
      in_.endOfData();
      out_.discardUnsent();
      if (!reported_) {
        closeWithErrno(104, "Received SHUTDOWN during establishment");
        trace(2, "<- (end of SHUTDOWN)");
        return;
      }
      if (wantRead_)
        markReadable();
      else
        markWritable();
      break;
    case SctpState::ShutdownPending:
      tracef(2, "Changing state to %s (simultaneous close, SHUTDOWN not sent)",
             stateName(SctpState::ShutdownReceived));
      setState(SctpState::ShutdownReceived);
      out_.discardUnsent();
      break;
    case SctpState::ShutdownSent: {
      SctpPacketWriter p;
      startPacket(p, peerTag_);
      writeShutdownAckChunk(p);
      tracef(2, "Sending SHUTDOWN ACK packet -> %u", peerTag_);
      tracef(2, "Changing state to %s (simultaneous close)", stateName(SctpState::ShutdownAckSent));
      setState(SctpState::ShutdownAckSent);
      const int rto = rtoMs();
      tracef(3, "Resending SHUTDOWN ACK in %dms", rto);
      shutdownTimer_.start(rto);
      if (!transferred_) {
        try {
          send(p);
        } catch (DgramDropException&) {
          trace(1, "SHUTDOWN ACK dropped");
        } catch (plat::Exception& e) {
          tracef(1, "Failed to send SHUTDOWN ACK: %s", e.message());
          transportError(e);
          trace(2, "<- (end of SHUTDOWN)");
          return;
        }
      }
      break;
    }
    case SctpState::ShutdownReceived:
      trace(3, "Processed SHUTDOWN acknowledgement only");
      break;
    default:
      break;
  }
  out_.handleShutdownTsn(c);
  if (out_.queueEmpty()) finishOutstanding();
  trace(2, "<- (end of SHUTDOWN)");
}

void SctpIo::handleShutdownAck() {
  trace(2, "-> Received SHUTDOWN ACK");
  const bool simultaneous = state_ == SctpState::ShutdownAckSent;
  if (!simultaneous) in_.stopSackTimer();
  tracef(2, "Changing state to %s%s", stateName(SctpState::Closed),
         simultaneous ? " (simultaneous close)" : "");
  setState(SctpState::Closed);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    tracef(2, "Sending SHUTDOWN COMPLETE packet -> %u", peerTag_);
    writeShutdownCompleteChunk(p);
    send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send SHUTDOWN COMPLETE: %s", e.message());
  }
  stopAllTimers();
  completeTimer_.start(0);
  trace(2, "<- (end of SHUTDOWN ACK)");
}

void SctpIo::handleShutdownComplete(uint8_t flags, uint32_t tag) {
  if (tag != ((flags & 1) ? peerTag_ : ownTag_)) {
    trace(1, "Ignoring invalid SHUTDOWN COMPLETE");
    return;
  }
  trace(2, "-> Received SHUTDOWN COMPLETE");
  tracef(2, "Changing state to %s", stateName(SctpState::Closed));
  setState(SctpState::Closed);
  stopAllTimers();
  completeTimer_.start(0);
  trace(2, "<- (end of SHUTDOWN COMPLETE)");
}

bool SctpIo::handleAbort(const unsigned char* chunk, int length, uint8_t flags, uint32_t tag) {
  const plat::String causes = formatErrorCauses(chunk, length);
  if (tag != ((flags & 1) ? peerTag_ : ownTag_) || tag == 0) {
    tracef(1, "Ignoring invalid ABORT (message: %s)", causes.str());
    return false;
  }
  trace(2, "-> Received ABORT");
  char text[plat::Exception::kMessageSize];
  if (causes.str()[0])
    snprintf(text, sizeof text, "Connection aborted by peer (%s)", causes.str());
  else
    snprintf(text, sizeof text, "Connection aborted by peer");
  closeWithErrno(104, text);
  trace(2, "<- (end of ABORT)");
  return true;
}

const char* SctpIo::unsupportedData(const unsigned char* chunk, int length) {
  // Short chunks are the receive stream's to refuse.
  if (length < 17) return nullptr;
  if (chunk[1] & kSctpFlagU) return "Unordered DATA is not supported";
  if ((chunk[8] << 8 | chunk[9]) != 0) return "DATA on a stream other than 0 is not supported";
  return nullptr;
}

void SctpIo::protocolViolation(const char* what) {
  tracef(1, "Aborting connection: %s", what);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    writeProtocolViolationAbort(p, what);
    tracef(2, "Sending ABORT packet -> %u", peerTag_);
    if (!transferred_) send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send ABORT: %s", e.message());
  }
  vlog.status("Ending association: %s", what);
  closeWithErrno(71, what);
}

void SctpIo::watchWindow() {
  // The peer acknowledges but takes nothing in: after the slow-viewer limit
  // its reader hears "Timed out", as a TCP connection's does.
  const bool closed = !out_.queueEmpty() && out_.advertisedWindow() < uint32_t(packetSize());
  if (!closed)
    stallTimer_.stop();
  else if (!stallTimer_.isRunning())
    stallTimer_.start(lazyFlushTimeoutMs());
}

void SctpIo::stalled() {
  if (state_ == SctpState::Closed) return;
  trace(1, "Peer's window stayed closed: timing out the reader");
  in_.setError(plat::TimedOut("Timed out"));
  markReadable();
}

void SctpIo::sendAbort(const char* reason) {
  tracef(2, "Aborting connection: %s", reason);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    writeAbortChunk(p, reason);
    tracef(2, "Sending ABORT packet -> %u", peerTag_);
    if (!transferred_) send(p);
  } catch (plat::Exception& e) {
    tracef(1, "Failed to send ABORT: %s", e.message());
  }
}

// ---- transfer

namespace {

// The saved state numbers: the handshake states first, CLOSED last.
uint32_t savedState(SctpState s) {
  return s == SctpState::Closed ? 7 : uint32_t(s) - 1;
}

}  // namespace

void SctpIo::saveState(rdr::OutStream& out) {
  writeIoFlags(out, flags);
  out.writeU32(savedState(state_));
  out.writeU32(heartbeatState_);
  out.writeU32(errorCount_);
  out.writeU8(reported_ ? 1 : 0);
  out.writeU16(ownPort_);
  out.writeU16(peerPort_);
  out.writeU32(ownTag_);
  out.writeU32(peerTag_);
  out.writeU32(ownInitialTsn_);
  out.writeU32(initRetransmits_);
  out.writeU8(wantRead_ ? 1 : 0);
  in_.save(out);
  out_.save(out);
}

void SctpIo::loadState(rdr::InStream& in) {
  IoFlags loaded;
  readIoFlags(in, loaded);
  const uint32_t s = in.readU32();
  const uint32_t heartbeat = in.readU32();
  const uint32_t errors = in.readU32();
  const bool reported = in.readU8() != 0;
  const uint16_t ownPort = in.readU16();
  const uint16_t peerPort = in.readU16();
  const uint32_t ownTag = in.readU32();
  const uint32_t peerTag = in.readU32();
  const uint32_t ownInitialTsn = in.readU32();
  const uint32_t initRetransmits = in.readU32();
  const bool wantRead = in.readU8() != 0;
  // Values the association could never have had end this transfer only.
  if (s > 7) throw plat::ProtocolError("Bad saved association state");
  if (heartbeat > 4) throw plat::ProtocolError("Bad saved heartbeat state");
  if (errors > SctpOutStream::kMaxErrors) throw plat::ProtocolError("Bad saved error count");
  if (ownPort == 0 || peerPort == 0) throw plat::ProtocolError("Bad saved association ports");
  flags = loaded;
  state_ = s == 7 ? SctpState::Closed : SctpState(s + 1);
  heartbeatState_ = heartbeat;
  errorCount_ = errors;
  reported_ = reported;
  ownPort_ = ownPort;
  peerPort_ = peerPort;
  ownTag_ = ownTag;
  peerTag_ = peerTag;
  ownInitialTsn_ = ownInitialTsn;
  initRetransmits_ = initRetransmits;
  wantRead_ = wantRead;
  in_.load(in);
  out_.load(in);
  // The queued chunks were cut for packets the old association had proven;
  // the same path carries them, and a smaller limit would strand them.
  int need = 0;
  for (size_t i = 0; i < out_.queueSize(); i++)
    need = std::max(need, kSctpCommonHeader + 16 + int((out_.entry(i).chunk.length + 3) & ~3u));
  if (need > minMtu_) {
    minMtu_ = std::min(need, kSctpMaxPacket);
    maxMtu_ = std::max(maxMtu_, minMtu_);
    nextProbe_ = std::clamp(nextProbe_, minMtu_, maxMtu_);
  }
}

void SctpIo::setTransferred() {
  transferred_ = true;
  stopAllTimers();
}

void SctpIo::setDgramSwitch(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch) {
  join(dgramSwitch);
  // A SACK the old association still owed: without it the peer waits for
  // its retransmission timer before it hears that its data arrived.
  if (in_.sackPending() > 0 && peerTag_ != 0 && state_ != SctpState::Closed) in_.sendSack();
}

}  // namespace io
