/*
 * Runs one SCTP association on top of a shared datagram switch. Packets enter at handlePacket, and
 * a table indexed by chunk type and state picks a handler for each chunk, which passes user data
 * to in_, acknowledgements to out_ and heartbeat answers to path_. The user's handler is called
 * from zero-delay timers, not from inside packet processing. The handshake, transfer and shutdown
 * steps share state_, while reported_, ulpShutdown_ and transferred_ decide who still has to hear
 * about a change. An association that ends for its user does so through completeTimer_, whose
 * event deletes the object.
 */
#include "io/sctp/SctpIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "crypto/RandomStream.h"
#include "io/DgramExceptions.h"
#include "io/FdIo.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpShutdownAnswer.h"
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

// One text serves both the ABORT sent to the peer and the local error, so both ends give the same
// cause.
const char kUnsentAtShutdown[] = "Shutdown timed out with data unsent";

plat::LogSrc vlog("SctpIo");

plat::IntParameter loggingParam("_SctpLogging", "", 0, false, nullptr, 0, 3);
plat::ThreadSafeParamGetter<int> loggingGetter(loggingParam);

// The failures kept for the user, with their own message.
class SctpSystemError : public plat::SystemException {
 public:
  // A null or empty type leaves the one the base class has set; closeWithErrno relies on this by
  // passing null.
  SctpSystemError(int err, const char* type, const char* message) noexcept {
    setError(err);
    if (type && *type) setType(type);
    setMessage(message);
  }
};

// Stands in for failures without an error number, so that error_ and rethrowError need to tell
// just two kinds apart.
class SctpError : public plat::Exception {
 public:
  SctpError(const char* type, const char* message) noexcept : plat::Exception(message) {
    if (type && *type) setType(type);
  }
};

// Makes a copy that outlives the catch block the original came from. A SystemException keeps its
// error number and any other class is reduced to type and message. The message is a separate
// argument so that transportError can put a prefix before it.
std::unique_ptr<plat::Exception> copyOf(const plat::Exception& e, const char* message) {
  if (const auto* s = dynamic_cast<const plat::SystemException*>(&e))
    return std::make_unique<SctpSystemError>(s->errorNumber(), s->type(), message);
  return std::make_unique<SctpError>(e.type(), message);
}

// Reads network byte order: 00 00 01 02 gives 258. The casts come before the shifts because a byte
// of 0x80 or more, promoted to int, would overflow when shifted by 24.
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every association of the process; those still open when the process
// ends tell their peers.
struct Registry {
  // Plain pointers, not owned: the constructor adds an entry and the destructor removes it.
  std::vector<SctpIo*> list;
  // Runs during static destruction. The loop may walk the list directly because abandon neither
  // deletes an association nor changes the list.
  ~Registry() {
    for (SctpIo* a : list)
      a->abandon();
  }
};

// A function-local static is built on first use, so the list exists before the first constructor
// adds to it, whatever the order of other static objects.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

SctpIo::SctpIo(uint16_t ownPort, uint16_t peerPort)
    : SctpTraceSource(loggingGetter.get()),
      ownPort_(ownPort),
      peerPort_(peerPort),
      initTimer_(this),
      cookieTimer_(this),
      shutdownTimer_(this),
      guardTimer_(this),
      stallTimer_(this),
      completeTimer_(this),
      readableTimer_(this),
      writableTimer_(this),
      in_(static_cast<SctpInStream::Association*>(this), traceLevel_),
      out_(static_cast<SctpOutStream::Association*>(this), traceLevel_),
      path_(static_cast<SctpPath::Association*>(this), out_, traceLevel_) {
  Io::in = &in_;
  Io::out = &out_;
  // Comes last, once the members are built, so that the registry does not list a half-made
  // association.
  registry().list.push_back(this);
}

SctpIo::~SctpIo() {
  // The switch has to forget this object before its members go, or it could still hand packets to
  // it.
  leaveSwitch();
  auto& l = registry().list;
  // Without this the registry would call abandon on a deleted object when the process ends.
  // liveCount also depends on it.
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

plat::LogSrc& SctpIo::traceLog() {
  return sctpTraceLog();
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
    // Set directly, since closeWith would start completeTimer_ and so lead to a delete. A second
    // call finds the state closed and does nothing.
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
      // Closed shares the final return, which also gives a defined answer for a value outside the
      // enumeration.
      break;
  }
  return "CLOSED";
}

// ---- tracing

bool SctpIo::tracing(int level) const {
  return level <= traceLevel_ && sctpTraceLog().admits(100);
}

void SctpIo::trace(int level, const char* line) {
  if (tracing(level)) writeNestedTrace(this, indent_, line);
}

// ---- wiring

int SctpIo::rtoMs() {
  return path_.rtoMs();
}

void SctpIo::setState(SctpState s) {
  state_ = s;
}

// The switch must not be null, as it is used at once. The registration is made with the ports held
// at this moment, so they must not change while registered_ is true, and loadState, which replaces
// them, has to run before setDgramSwitch.
void SctpIo::join(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch) {
  // Must come before switch_ is replaced, because leaveSwitch unregisters from whatever switch_
  // holds. Joining the same switch again skips this step.
  if (switch_.get() != dgramSwitch.get()) leaveSwitch();
  switch_ = dgramSwitch;
  switch_->registerAcceptor(this, ownPort_, peerPort_, true);
  registered_ = true;
}

// Ends the registration but keeps switch_, so packets can still be sent and the endpoint names
// still asked for afterwards. registered_ makes a second call harmless.
void SctpIo::leaveSwitch() {
  if (registered_ && switch_) switch_->registerAcceptor(this, ownPort_, peerPort_, false);
  registered_ = false;
}

int SctpIo::packetSize() {
  return path_.packetSize();
}

// The tag is a parameter because peerTag_ is not always the right one: an INIT goes out with 0,
// and an INIT ACK is addressed with the tag from the peer's INIT before peerTag_ is known.
void SctpIo::startPacket(SctpPacketWriter& packet, uint32_t tag) {
  packet.reset(packetSize());
  packet.writeCommonHeader(ownPort_, peerPort_, tag);
}

void SctpIo::sendPacket(const SctpPacketWriter& packet) {
  // The callers that build control packets catch this like any other send failure, so a missing
  // switch does not escape into the event loop from them.
  if (!switch_) throw plat::Exception("Association has no datagram endpoint");
  DgramBuf b;
  b.len = packet.size();
  b.data = packet.bytes();
  switch_->dgram()->send(1, &b);
}

int SctpIo::sendPackets(const SctpPacketWriter* packets, int count) {
  if (!switch_) throw plat::Exception("Association has no datagram endpoint");
  DgramBuf bufs[SctpOutStream::kSendBatch][3];
  DgramMsg msgs[SctpOutStream::kSendBatch];
  // A larger count is cut to the size of the arrays on the stack, so the caller has to go by the
  // result and not assume that its whole count was taken.
  count = std::min(count, SctpOutStream::kSendBatch);
  for (int i = 0; i < count; i++) {
    // Each packet has room for three buffers here; pieces must not fill more than that.
    msgs[i].count = packets[i].pieces(bufs[i]);
    msgs[i].bufs = bufs[i];
  }
  return switch_->dgram()->sendBatch(count, msgs);
}

void SctpIo::send(SctpPacketWriter& packet) {
  // Has to follow the last chunk: what finish completes is what sendPacket hands over.
  packet.finish();
  sendPacket(packet);
}

// Adds control chunks to a data packet without taking the space its data needs, and returns how
// many were added. With 1400 bytes of room and 1000 of data, the SACK may use 400; if it takes 16,
// the heartbeat is offered 384, because room() is read again.
int SctpIo::bundleControl(SctpPacketWriter& packet, int dataBytes) {
  int n = in_.bundleSack(packet, true, packet.room() - dataBytes) ? 1 : 0;
  if (path_.sendQueuedHeartbeat(packet, packet.room() - dataBytes)) n++;
  return n;
}

int64_t SctpIo::bandwidthLimit() {
  return switch_ ? switch_->dgram()->bandwidth() : -1;
}

// Tells in_ that more packets are already at hand, so a due SACK can wait for them and cover them
// too.
bool SctpIo::inputWaiting() {
  return switch_ && switch_->dgram()->bufferedCount() > 0;
}

int SctpIo::maxPayload() {
  return switch_ ? switch_->dgram()->maxPayload() : 0;
}

void SctpIo::setRttHint(int64_t rtt) {
  if (switch_) switch_->dgram()->setRtt(rtt);
}

void SctpIo::payloadVerified(int size, bool first) {
  if (first) {
    // The first value only sets up the endpoint's estimate, so without an endpoint there is
    // nothing to log either.
    if (!switch_) return;
    vlog.debug("Initialising max payload estimate to %d", size);
  } else {
    vlog.debug("Raising max payload estimate to %d", size);
  }
  if (switch_) switch_->dgram()->raiseVerifiedPayload(size);
}

void SctpIo::pathUnusable(const char* reason) {
  sendAbort(reason);
  closeWithErrno(110, reason);
}

IoTransportDetails* SctpIo::transportDetails() {
  return switch_ ? &details_ : nullptr;
}

// Never returns null: a missing switch and a null name both become an empty string.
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
  // ShutdownReceived still counts as open: the peer has finished sending, but the user may read
  // what arrived and write more until it calls shutdown itself.
  const bool open =
      state_ == SctpState::Established || (state_ == SctpState::ShutdownReceived && !ulpShutdown_);
  // Read events are held back while reported_ is false, so that the first thing a handler hears of
  // a new connection is the writable event. A timer already running is left alone, so several
  // packets in one pass lead to one event.
  if (wantRead_ && handler_ && open && reported_ && !readableTimer_.isRunning())
    readableTimer_.start(0);
}

void SctpIo::markWritable() {
  trace(3, "markWritable");
  const bool open =
      state_ == SctpState::Established || (state_ == SctpState::ShutdownReceived && !ulpShutdown_);
  // Does not test reported_, unlike markReadable, because writableEvent is what sets it; a test
  // here would keep a new connection from being announced.
  if (handler_ && open && !writableTimer_.isRunning()) writableTimer_.start(0);
}

void SctpIo::setHandler(IoHandler* handler, bool wantRead) {
  handler_ = handler;
  wantRead_ = wantRead;
  // Events already scheduled are cancelled, or they would reach a handler that is gone or a user
  // that has shut down.
  if (!handler_ || ulpShutdown_) {
    readableTimer_.stop();
    writableTimer_.stop();
    return;
  }
  if (wantRead_ && in_.hasData())
    markReadable();
  else
    readableTimer_.stop();
  // Scheduled whatever wantRead is, so a handler set before or after establishment gets the
  // writable event once the state is open.
  markWritable();
}

void SctpIo::readableEvent() {
  // The handler may have been taken away between the start of the timer and this call.
  if (!handler_) return;
  try {
    // A BlockException only means that the reader ran out of bytes; it is dropped, and the next
    // markReadable brings the handler back.
    handler_->readable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.error("Read error: %s", e.message());
    // Discards unsent data but keeps the handler, so that it still gets shutdownComplete.
    shutdown(false, true);
  }
}

void SctpIo::writableEvent() {
  bool first = false;
  if (state_ == SctpState::Established && !reported_) {
    // Set before the handler is called, since the handler may call shutdown, which treats an
    // unreported association as a failed handshake and aborts it instead of closing it in order.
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

// The one place in this code where the association deletes itself. An exception from the handler
// is logged and goes no further, so the delete is reached either way; with no handler the object
// goes silently.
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

// Returns false for every timer; the retransmission steps restart their own timers with a longer
// interval. After completeEvent the object no longer exists, so nothing but the constant return
// may follow it.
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
  } else if (timer == &stallTimer_) {
    stalled();
  }
  return false;
}

// ---- failures

void SctpIo::rethrowError() {
  // Throws a fresh exception built from error_, which stays in place, so a later call raises the
  // same failure again. The two branches match the two classes copyOf makes and keep the error
  // number.
  if (!error_) return;
  if (const auto* s = dynamic_cast<const plat::SystemException*>(error_.get()))
    throw SctpSystemError(s->errorNumber(), s->type(), s->message());
  throw SctpError(error_->type(), error_->message());
}

void SctpIo::timeOut() {
  closeWith(plat::SystemException("", 110));
}

// Only a DgramAbortException is worth an ABORT, and only when a peer tag is known and the
// association is not closed yet. Other failures end it locally without a word to the peer.
void SctpIo::transportError(const plat::Exception& failure) {
  if (dynamic_cast<const DgramAbortException*>(&failure) && state_ != SctpState::Closed &&
      peerTag_ != 0)
    sendAbort(failure.message());
  // Room for the whole message after the prefix; the exception cuts it.
  char text[plat::Exception::kMessageSize + 32];
  snprintf(text, sizeof text, "Transport error: %s", failure.message());
  // copyOf carries the error number and type over to the prefixed text, so the user sees the same
  // kind of failure.
  closeWith(*copyOf(failure, text));
}

void SctpIo::closeWithErrno(int err, const char* message) {
  closeWith(SctpSystemError(err, nullptr, message));
}

// Leaves completeTimer_, readableTimer_ and writableTimer_ running. closeWith and shutdown depend
// on this: they schedule the event that tells the user and then stop the rest.
void SctpIo::stopAllTimers() {
  initTimer_.stop();
  cookieTimer_.stop();
  shutdownTimer_.stop();
  guardTimer_.stop();
  path_.stop();
  stallTimer_.stop();
  out_.stopTimers();
  in_.stopSackTimer();
}

// Ends the association locally and picks the event through which the user learns of it. The peer
// is not told here; callers that want an ABORT send it first.
void SctpIo::closeWith(const plat::Exception& failure) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, failure);
  SCTP_TRACEF(2, "Changing state to %s: error <- %s", stateName(SctpState::Closed), full);
  error_ = copyOf(failure, failure.message());
  // The reader meets the failure when it next uses the stream, which is how the readable event
  // below reports it.
  in_.setError(*error_);
  // Looks at state_ as it was, so setState must stay below. A user that has shut down, or was
  // never told of a connection, gets shutdownComplete and the object goes. Otherwise a reading
  // user is woken to find the error in in_, and a user that is not reading gets the writable
  // event.
  if (ulpShutdown_ || state_ == SctpState::CookieWait || state_ == SctpState::CookieEchoed ||
      state_ == SctpState::Closed || !reported_) {
    completeTimer_.start(0);
    readableTimer_.stop();
    writableTimer_.stop();
  } else if (wantRead_) {
    writableTimer_.stop();
    // Started directly, because markReadable would also ask for an open state and a handler.
    readableTimer_.start(0);
  } else {
    readableTimer_.stop();
    writableTimer_.start(0);
  }
  setState(SctpState::Closed);
  stopAllTimers();
}

void SctpIo::handleError(const plat::Exception& failure) {
  SCTP_TRACEF(1, "Reading packet failed, error: %s", failure.message());
  // A fragmentation failure does not end the association; the others go on to transportError.
  if (dynamic_cast<const DgramFragException*>(&failure)) return;
  transportError(failure);
}

// ---- establishment

void SctpIo::connect(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, Progress* progress) {
  // Only a closed association may connect. A failed send is not thrown to the caller:
  // transportError closes the association, and the user hears of it later through completeTimer_.
  PLAT_ASSERT(state_ == SctpState::Closed);
  progress_ = progress;
  {
    crypto::RandomStream random;
    // Adding one keeps 0 out: a packet with an INIT carries tag 0, and this code also uses a zero
    // tag for a peer not yet known.
    ownTag_ = rdr::readRandomBelow(random, 0xFFFFFFFEu) + 1;
  }
  join(dgramSwitch);
  path_.setUp();
  trace(1, "=> Received ULP connect():");
  SCTP_TRACEF(1, "    My Verification Tag <- %u", ownTag_);
  SCTP_TRACEF(1, "    My MTU <- %d", path_.minMtu());
  SCTP_TRACEF(2, "Changing state to %s", stateName(SctpState::CookieWait));
  // Set before sendInit, so that a failed send is handled by closeWith as a handshake that did not
  // succeed.
  setState(SctpState::CookieWait);
  ownInitialTsn_ = 0;
  try {
    sendInit(false);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(2, "Failed to send INIT: %s", e.message());
    transportError(e);
  }
  trace(1, "<= (end of connect)");
}

void SctpIo::sendInit(bool resend) {
  // Renewed on a resend too, so the time given to out_ with the INIT ACK is that of the latest
  // INIT.
  initSendTime_ = plat::TimerClock::mono();
  SctpPacketWriter p;
  startPacket(p, 0);
  if (resend) {
    trace(2, "Sending INIT packet -> 0:");
    SCTP_TRACEF(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d", ownTag_,
                int(in_.receiveWindow()), 1, 1);
  } else {
    trace(2, "Sending INIT packet -> 0:");
    SCTP_TRACEF(2, "    Initiate Tag=%u, Peer Rwnd=%u, OS=%d, MOS=%d", ownTag_, in_.receiveWindow(),
                1, 1);
  }
  writeInitChunk(p, ownTag_, in_.receiveWindow(), 1, 1, 0, path_.initProbe());
  // On a resend handshakeTimer has already started the timer with the doubled interval; starting
  // it here would throw the doubling away.
  if (!resend) {
    SCTP_TRACEF(3, "Resending INIT in %dms", kInitTimeoutMs);
    initTimer_.start(kInitTimeoutMs);
  }
  send(p);
}

// The tag is passed in because the first COOKIE ECHO goes out before peerTag_ is set.
void SctpIo::sendCookieEcho(uint32_t tag) {
  SctpPacketWriter p;
  // A standard stack's cookie holds a copy of our INIT, which is padded to
  // the proven size already: its COOKIE ECHO may need a whole packet.
  const bool large = kSctpCommonHeader + 4 + int64_t(cookie_.size()) + 3 > packetSize();
  // The size counts the common header, 4 bytes of chunk header, the cookie and up to 3 bytes of
  // padding. With the 12-byte SCTP header a 1200-byte cookie counts as 1219, so a packetSize() of
  // 1200 would make the packet use kSctpMaxPacket instead.
  p.reset(large ? kSctpMaxPacket : packetSize());
  p.writeCommonHeader(ownPort_, peerPort_, tag);
  SCTP_TRACEF(2, "Sending COOKIE ECHO packet -> %u: %d-byte State Cookie", tag,
              int(cookie_.size()));
  writeCookieEchoChunk(p, cookie_.data(), int(cookie_.size()));
  send(p);
}

void SctpIo::handshakeTimer(bool init) {
  const char* name = init ? "INIT" : "COOKIE ECHO";
  SCTP_TRACEF(2, "=> Handling %s timer, state=%s", name, stateName(state_));
  // The old value is compared, so the limit counts resends: were it 8, the first 8 expiries would
  // resend and the ninth would close. An INIT ACK sets the counter back to 0, which gives the
  // COOKIE ECHO a count of its own.
  if (initRetransmits_++ > uint32_t(kMaxInitRetransmits - 1)) {
    trace(1, "Reached Max.Init.Retransmits");
    closeWith(plat::SystemException("", 110));
    trace(2, "<= (end of timer)");
    return;
  }
  plat::Timer& t = init ? initTimer_ : cookieTimer_;
  // Each wait is twice the one before: 1000 ms would be followed by 2000 and 4000. Restarted
  // before the send, because a failed send stops the timers and a start after it would revive one
  // on a closed association.
  t.start(2 * t.getInterval());
  try {
    if (init)
      sendInit(true);
    else
      sendCookieEcho(peerTag_);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send %s: %s", name, e.message());
    transportError(e);
  }
  SCTP_TRACEF(2, "<= (end of %s timer)", name);
}

// The table calls this in CookieWait alone, so a repeated INIT ACK is reported as unexpected and
// cannot replace the tag or the TSN taken from the first.
SctpIo::Taken SctpIo::handleInitAck_5_1(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  SctpInitFields f;
  std::vector<uint8_t> cookie;
  if (!parseInitAck(c.bytes, c.length, &f, &cookie)) {
    trace(1, "Ignoring invalid INIT ACK");
    return Taken::Yes;
  }
  trace(2, "-> Received INIT ACK");
  if (progress_) progress_->peerAnswered(this);
  path_.initAnswered();
  cookie_ = std::move(cookie);
  try {
    // Comes before the peer's values are stored: if it throws, the association closes from
    // CookieWait with peerTag_ still 0 and no ABORT is sent.
    sendCookieEcho(f.initiateTag);
    SCTP_TRACEF(2, "Changing state to %s:", stateName(SctpState::CookieEchoed));
    SCTP_TRACEF(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u",
                f.initiateTag, f.initialTsn, f.rwnd);
    setState(SctpState::CookieEchoed);
    peerTag_ = f.initiateTag;
    // The peer's first DATA chunk carries its initial TSN itself, so this is the next TSN expected
    // without adding one.
    in_.setNextTsn(f.initialTsn);
    out_.setInitialParameters(f.rwnd, ownInitialTsn_, initSendTime_);
    initRetransmits_ = 0;
    initTimer_.stop();
    SCTP_TRACEF(3, "Resending COOKIE ECHO in %dms", kInitTimeoutMs);
    cookieTimer_.start(kInitTimeoutMs);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send COOKIE ECHO: %s", e.message());
    transportError(e);
  }
  trace(2, "<- (end of INIT ACK)");
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleCookieAck_5_1(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  trace(2, "-> Received COOKIE ACK");
  // The table sends a COOKIE ACK here in every state. One that arrives after a crossing COOKIE
  // ECHO has already established the association is normal and is traced as a duplicate.
  if (state_ != SctpState::CookieEchoed) {
    trace(3, "Ignoring COOKIE ACK (duplicate)");
  } else {
    SCTP_TRACEF(2, "Changing state to %s", stateName(SctpState::Established));
    cookieTimer_.stop();
    setState(SctpState::Established);
    // Has to follow setState, because markWritable does nothing unless the state is open.
    markWritable();
    path_.start();
  }
  trace(2, "<- (end of COOKIE ACK)");
  return Taken::Yes;
}

// Answers an INIT that crossed our own without changing state_: what is needed later travels in
// the cookie and comes back with the COOKIE ECHO. The packet must carry tag 0, as SCTP requires
// for an INIT.
SctpIo::Taken SctpIo::handleInit_5_2_1(const Chunk& c) {
  if (c.tag != 0) return Taken::Unexpected;
  SctpInitFields f;
  if (!parseInit(c.bytes, c.length, &f)) {
    trace(1, "Ignoring invalid INIT");
    return Taken::Yes;
  }
  trace(2, "-> Received INIT (simultaneous open)");
  // Made once and kept, so cookies sent in answer to earlier copies of the INIT can still be
  // verified.
  if (cookieKey_.length() == 0) cookieKey_ = makeCookieKey();
  try {
    rdr::MemOutStream cookie;
    // The cookie holds ownTag_, the tag our own INIT announced, so the association has the same
    // tag whichever of the crossing handshakes finishes first.
    writeStateCookie(cookie, cookieKey_, ownTag_, c.bytes, ownInitialTsn_);
    SctpPacketWriter p;
    startPacket(p, f.initiateTag);
    SCTP_TRACEF(2, "Sending INIT ACK packet -> %u:", f.initiateTag);
    SCTP_TRACEF(2, "    Initiate Tag=%u, a_rwnd=%d, OS=%d, MIS=%d, %d-byte State Cookie", ownTag_,
                int(in_.receiveWindow()), 1, 1, int(cookie.length()));
    writeInitAckChunk(p, ownTag_, in_.receiveWindow(), 1, 1, ownInitialTsn_,
                      reinterpret_cast<const uint8_t*>(cookie.data()), int(cookie.length()));
    send(p);
  } catch (plat::Exception& e) {
    // Only traced: initTimer_ keeps our own handshake going, and the peer repeats its INIT if it
    // hears nothing.
    SCTP_TRACEF(1, "Failed to send INIT ACK: %s", e.message());
  }
  trace(2, "<- (end of INIT)");
  return Taken::Yes;
}

// Used once established. With the right tag handleCookieEcho_5_2_4 takes the chunk as a repeat,
// even when its cookie does not verify.
SctpIo::Taken SctpIo::handleRepeatedCookieEcho_5_2_4(const Chunk& c) {
  return c.own ? handleCookieEcho_5_2_4(c) : Taken::Unexpected;
}

SctpIo::Taken SctpIo::handleCookieEcho_5_2_4(const Chunk& c) {
  const uint32_t tag = c.tag;
  SctpCookieFields f;
  const bool valid =
      readStateCookie(c.bytes + 4, c.length - 4, cookieKey_, ownTag_, &f) && f.ownTag == tag;
  // The listener wrote the cookie of an accepted association under its own
  // key; once established the tag is what proves the peer, so a COOKIE
  // ECHO repeated because the COOKIE ACK was lost is answered all the same.
  const bool repeat = state_ == SctpState::Established && tag == ownTag_;
  if (!valid && !repeat) {
    trace(1, "Ignoring invalid COOKIE ECHO");
    return Taken::Yes;
  }
  trace(2, "-> Received COOKIE ECHO");
  try {
    // Once established the cookie may not have been readable, so f cannot be relied on and the
    // stored tag is used.
    const uint32_t to = state_ == SctpState::Established ? peerTag_ : f.peerTag;
    SctpPacketWriter p;
    startPacket(p, to);
    SCTP_TRACEF(2, "Sending COOKIE ACK packet -> %u", to);
    writeCookieAckChunk(p);
    send(p);
    // A repeated COOKIE ECHO gets its COOKIE ACK and nothing more; taking the TSNs from the cookie
    // again would reset streams that already carry data.
    if (state_ != SctpState::Established) {
      ownInitialTsn_ = f.ownInitialTsn;
      SCTP_TRACEF(2, "Changing state to %s:", stateName(SctpState::Established));
      SCTP_TRACEF(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u", f.peerTag,
                  f.peerInitialTsn, f.peerRwnd);
      peerTag_ = f.peerTag;
      in_.setNextTsn(f.peerInitialTsn);
      // The time the cookie was made takes the place initSendTime_ has in the INIT ACK path.
      out_.setInitialParameters(f.peerRwnd, ownInitialTsn_, int64_t(f.creationTime));
      trace(2, "Stopping initialization timers (simultaneous open)");
      initTimer_.stop();
      cookieTimer_.stop();
      setState(SctpState::Established);
      markWritable();
      path_.start();
    }
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send COOKIE ACK: %s", e.message());
    transportError(e);
  }
  trace(2, "<- (end of COOKIE ECHO)");
  return Taken::Yes;
}

// Enters after the listener has finished the handshake, so it goes straight to Established with
// values handed in instead of read from chunks.
void SctpIo::accept(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint32_t ownTag,
                    uint32_t peerTag, uint32_t peerRwnd, uint32_t ownInitialTsn,
                    uint32_t peerInitialTsn, uint64_t cookieTime) {
  join(dgramSwitch);
  path_.setUp();
  SCTP_TRACEF(1, "Received peer connection from port %d", peerPort_);
  SCTP_TRACEF(2, "Changing state to %s:", stateName(SctpState::Established));
  SCTP_TRACEF(1, "    My Verification Tag <- %u", ownTag);
  SCTP_TRACEF(2, "    Peer Verification Tag <- %u, Next TSN <- %u, Peer Rwnd <- %u", peerTag,
              peerInitialTsn, peerRwnd);
  SCTP_TRACEF(1, "    My MTU <- %d", path_.minMtu());
  ownTag_ = ownTag;
  peerTag_ = peerTag;
  ownInitialTsn_ = ownInitialTsn;
  in_.setNextTsn(peerInitialTsn);
  out_.setInitialParameters(peerRwnd, ownInitialTsn, int64_t(cookieTime));
  setState(SctpState::Established);
  // Set at once because this connection needs no announcement; until it is set, markReadable would
  // hold back data and shutdown would abort instead of closing in order.
  reported_ = true;
  markWritable();
  path_.start();
}

// ---- packets

void SctpIo::handlePacket(int length, const unsigned char* bytes) {
  // Another process carries the association on; handling the packet here as well would produce a
  // second set of answers.
  if (transferred_) return;
  // The tag is read from bytes 4 to 7, so the length has to be tested first.
  if (length < kSctpCommonHeader) {
    trace(1, "Received a non-SCTP packet");
    return;
  }
  const uint32_t tag = get32(bytes + 4);
  SCTP_TRACEF(2, "=> Received packet[%d->%d,%u]", bytes[0] << 8 | bytes[1],
              bytes[2] << 8 | bytes[3], tag);
  // An exception from a handler costs the rest of this packet, not the association. Handlers that
  // mean to end it call transportError or closeWith themselves.
  try {
    processChunks(bytes, length, tag);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(2, "<= (end of packet, processing error: %s)", e.message());
    return;
  }
  trace(2, "<= (end of packet)");
}

void SctpIo::processChunks(const unsigned char* bytes, int length, uint32_t tag) {
  SCTP_TRACEF(2, "Processing packet for association, state=%s", stateName(state_));
  // No room for even a chunk header after the common header; the receive stream is still told that
  // a packet ended, with no data in it.
  if (length - kSctpCommonHeader < 4) {
    in_.endOfPacket(0, false, false);
    return;
  }
  // What the handlers note about this packet. It must start empty each time, or data counts and
  // the mark for an ERROR already sent would carry over from the packet before.
  walk_ = PacketWalk();
  SctpChunkWalker w(bytes, length);
  for (; !w.done(); w.next()) {
    const Chunk c{w.chunk(), w.chunkLength(), w.type(), w.flags(), tag, tag == ownTag_};
    // Looked up afresh for every chunk: one may change the state for the
    // next.
    const ChunkHandler handler = handlerFor(c.type, state_);
    const Taken taken = handler ? (this->*handler)(c) : Taken::Unexpected;
    // EndPacket returns at once, because the association has been closed and must not send a SACK.
    // StopWalk only leaves the loop, so DATA chunks seen earlier in the packet are still
    // acknowledged below.
    if (taken == Taken::Unexpected)
      SCTP_TRACEF(1, "Received chunk at unexpected state: type %d", c.type);
    else if (taken == Taken::EndPacket)
      return;
    else if (taken == Taken::StopWalk)
      break;
  }
  if (w.malformed()) trace(1, "Skipping invalid chunk");
  // Called once after the walk, so several DATA chunks in a packet lead to one decision about a
  // SACK.
  in_.endOfPacket(walk_.dataChunks, walk_.anyAccepted, walk_.immediate);
  if (walk_.anyAccepted && state_ == SctpState::ShutdownSent) {
    SCTP_TRACEF(3, "Resending SHUTDOWN in %dms", rtoMs());
    // Accepted data shows that the peer is still sending, so the wait starts again from the plain
    // RTO and drops any doubling from shutdownRetransmission.
    shutdownTimer_.start(rtoMs());
  }
}

SctpIo::ChunkHandler SctpIo::handlerFor(uint8_t type, SctpState state) {
  constexpr ChunkHandler no = nullptr;
  constexpr ChunkHandler data = &SctpIo::handleData_6_2;
  constexpr ChunkHandler init = &SctpIo::handleInit_5_2_1;
  constexpr ChunkHandler initAck = &SctpIo::handleInitAck_5_1;
  constexpr ChunkHandler sack = &SctpIo::handleSack_6_2_1;
  constexpr ChunkHandler hb = &SctpIo::handleHeartbeat_8_3;
  constexpr ChunkHandler hbAck = &SctpIo::handleHeartbeatAck_8_3;
  constexpr ChunkHandler abort = &SctpIo::handleAbort_9_1;
  constexpr ChunkHandler sd = &SctpIo::handleShutdown_9_2;
  constexpr ChunkHandler sdAck = &SctpIo::handleShutdownAck_9_2;
  constexpr ChunkHandler error = &SctpIo::handleError_3_3_10;
  constexpr ChunkHandler echo = &SctpIo::handleCookieEcho_5_2_4;
  constexpr ChunkHandler echoAgain = &SctpIo::handleRepeatedCookieEcho_5_2_4;
  constexpr ChunkHandler echoLate = &SctpIo::handleCookieEchoWhileClosing_5_2_4;
  constexpr ChunkHandler cookieAck = &SctpIo::handleCookieAck_5_1;
  constexpr ChunkHandler sdDone = &SctpIo::handleShutdownComplete_9_2;
  constexpr ChunkHandler unknown = &SctpIo::handleUnknown_3_2;
  // One row per chunk type up to SHUTDOWN COMPLETE, one column per state in
  // the order of SctpState; no handler: "unexpected in this state". ECNE
  // and CWR are types this transport does not know (it has no ECN).
  // clang-format off
  static constexpr ChunkHandler table[kSctpShutdownComplete + 1][kStateCount] = {
    //                 CLOSED     COOKIE-   COOKIE-   ESTAB-     SHUTDOWN-  SHUTDOWN-  SHUTDOWN-  SHUTDOWN-
    //                            WAIT      ECHOED    LISHED     PENDING    SENT       RECEIVED   ACK-SENT
    /* DATA */         {no,        no,       no,       data,      data,      data,      no,        no},
    /* INIT */         {no,        init,     init,     no,        no,        no,        no,        no},
    /* INIT ACK */     {no,        initAck,  no,       no,        no,        no,        no,        no},
    /* SACK */         {no,        no,       no,       sack,      sack,      no,        sack,      no},
    /* HEARTBEAT */    {no,        no,       hb,       hb,        hb,        hb,        hb,        hb},
    /* HEARTBEAT ACK */{no,        no,       no,       hbAck,     hbAck,     hbAck,     hbAck,     hbAck},
    /* ABORT */        {no,        abort,    abort,    abort,     abort,     abort,     abort,     abort},
    /* SHUTDOWN */     {no,        no,       no,       sd,        sd,        sd,        sd,        no},
    /* SHUTDOWN ACK */ {no,        no,       no,       no,        no,        sdAck,     no,        sdAck},
    /* ERROR */        {no,        error,    error,    error,     error,     error,     error,     error},
    /* COOKIE ECHO */  {no,        echo,     echo,     echoAgain, no,        no,        no,        echoLate},
    /* COOKIE ACK */   {cookieAck, cookieAck,cookieAck,cookieAck, cookieAck, cookieAck, cookieAck, cookieAck},
    /* ECNE */         {unknown,   unknown,  unknown,  unknown,   unknown,   unknown,   unknown,   unknown},
    /* CWR */          {unknown,   unknown,  unknown,  unknown,   unknown,   unknown,   unknown,   unknown},
    /* SHUTDOWN
       COMPLETE */     {no,        no,       no,       no,        no,        no,        no,        sdDone},
  };
  // clang-format on
  const size_t s = size_t(state);
  PLAT_ASSERT(s < kStateCount);
  // The size test comes before the lookup, since the type is a byte from the peer and can be past
  // the last row.
  if (type < std::size(table)) return table[type][s];
  return type == kSctpPad ? &SctpIo::handlePad : unknown;
}

SctpIo::Taken SctpIo::handleData_6_2(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  if (const char* violation = unsupportedData(c.bytes, c.length)) {
    // Dropping it would leave the peer resending it for ever.
    protocolViolation(violation);
    return Taken::EndPacket;
  }
  // Counted before in_ judges the chunk, so endOfPacket also hears of data that was refused or had
  // come before.
  walk_.dataChunks++;
  const auto r = in_.handleData(c.bytes, c.length);
  walk_.anyAccepted |= r.accepted;
  walk_.immediate |= r.immediate;
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleHeartbeatAck_8_3(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  path_.handleHeartbeatAck(c.bytes, c.length);
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleSack_6_2_1(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  // Read before out_ handles the SACK, as drainProgress compares the two values to see whether
  // anything new was acknowledged.
  const uint32_t before = out_.cumulativeAck();
  out_.handleSack(c.bytes, c.length);
  // Follows handleSack because it looks at the window and the queue that the SACK has just
  // updated.
  watchWindow();
  drainProgress(before);
  // Harmless in the middle of a connection: finishOutstanding acts only in a shutdown that was
  // waiting for the queue to empty.
  if (out_.queueEmpty()) finishOutstanding();
  return Taken::Yes;
}

// Only traced; an ERROR from the peer neither changes the state nor gets an answer.
SctpIo::Taken SctpIo::handleError_3_3_10(const Chunk& c) {
  SCTP_TRACEF(1, "Received ERROR: %s", formatErrorCauses(c.bytes, c.length).str());
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleCookieEchoWhileClosing_5_2_4(const Chunk& c) {
  SCTP_TRACEF(1, "Received chunk at unexpected state: type %d", c.type);
  // Shares its mark with handleUnknown_3_2, so one packet brings at most one ERROR whichever kind
  // of chunk asks for it.
  if (!walk_.errorAnswered) {
    walk_.errorAnswered = true;
    sendError(true, c.bytes, c.length);
  }
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handlePad(const Chunk& c) {
  SCTP_TRACEF(3, "Received PAD: %d bytes", c.length);
  return Taken::Yes;
}

// The two upper bits of the type decide. Type 0xC1 has both set: it is reported and the walk goes
// on. Type 0x41 is reported but ends the walk, 0x81 is skipped silently, and 0x0C ends the walk
// without a report.
SctpIo::Taken SctpIo::handleUnknown_3_2(const Chunk& c) {
  SCTP_TRACEF(1, "Received unknown chunk: type 0x%x", c.type);
  // Reported only to a peer that knows the tag, and once per packet, so
  // that a packet of small chunks cannot be turned into a flood of ERRORs.
  if ((c.type & 0x40) && c.own && state_ != SctpState::Closed && !walk_.errorAnswered) {
    walk_.errorAnswered = true;
    sendError(false, c.bytes, c.length);
  }
  // The upper bit clear: the rest of the packet is not to be processed.
  return (c.type & 0x80) ? Taken::Yes : Taken::StopWalk;
}

void SctpIo::sendError(bool cookieError, const unsigned char* chunk, int length) {
  const char* what =
      cookieError ? "Cookie Received While Shutting Down" : "Unrecognized Chunk Type";
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    SCTP_TRACEF(2, "Sending ERROR packet -> %u: %s", peerTag_, what);
    if (cookieError)
      writeCookieErrorChunk(p);
    else
      writeUnrecognizedChunkError(p, chunk, length);
    send(p);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send ERROR: %s", e.message());
    // A cookie error that cannot be sent changes nothing, because it arises in ShutdownAckSent,
    // where shutdownTimer_ goes on retrying anyway.
    if (!cookieError) transportError(e);
  }
}

SctpIo::Taken SctpIo::handleHeartbeat_8_3(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  const uint8_t* info;
  int infoLength;
  if (!parseHeartbeat(c.bytes, c.length, &info, &infoLength)) {
    trace(1, "Ignoring invalid HEARTBEAT");
    return Taken::Yes;
  }
  trace(3, "-> Received HEARTBEAT");
  // Only noted in the trace; the heartbeat is answered all the same.
  if (state_ == SctpState::ShutdownAckSent)
    SCTP_TRACEF(1, "Peer should not have sent HEARTBEAT in state %s", stateName(state_));
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    SCTP_TRACEF(2, "Sending HEARTBEAT ACK packet -> %u: %d bytes", peerTag_, infoLength);
    writeHeartbeatAckChunk(p, info, infoLength);
    send(p);
  } catch (plat::Exception& e) {
    // Not passed to transportError: to the peer it looks like a lost heartbeat, which its own
    // retries cover.
    SCTP_TRACEF(1, "Failed to send HEARTBEAT ACK: %s", e.message());
  }
  trace(3, "<- (end of HEARTBEAT)");
  return Taken::Yes;
}

// ---- shutdown and abort

void SctpIo::shutdown(bool flush, bool tellHandler) {
  // With tellHandler the handler stays to receive shutdownComplete. Without it the handler is
  // dropped even if a shutdown is already under way, so a user that is going away is not called
  // later.
  if (tellHandler) {
    PLAT_ASSERT(!tellHandler || handler_);
    if (ulpShutdown_) return;
  } else {
    handler_ = nullptr;
    if (ulpShutdown_) return;
  }
  vlog.debug("shutdown %p, flush %s (tellHandler %s)", static_cast<void*>(this),
             flush ? "true" : "false", tellHandler ? "true" : "false");
  SCTP_TRACEF(2, "=> Received ULP shutdown(), state=%s", stateName(state_));
  // From here setHandler schedules nothing more, a failure leads straight to completion, and
  // finishOutstanding may answer the peer's SHUTDOWN.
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
  // The second half covers an association that is open on the wire but was never announced to the
  // user; it is given up like an unfinished handshake.
  if (handshaking || (state_ != SctpState::Closed && !reported_)) {
    SCTP_TRACEF(2, "Changing state to %s: giving up on connection establishment",
                stateName(SctpState::Closed));
    // In CookieWait the peer's tag is still 0, so there is nobody to address and the attempt ends
    // silently.
    if (peerTag_ != 0) sendAbort("Abandoning connection attempt");
  }
  switch (state_) {
    case SctpState::Established:
      if (reported_) {
        SCTP_TRACEF(2, "Changing state to %s", stateName(SctpState::ShutdownPending));
        setState(SctpState::ShutdownPending);
        in_.endOfData();
        // Only data not yet sent is dropped. What is already on its way still has to be
        // acknowledged before the SHUTDOWN goes out.
        if (!flush) out_.discardUnsent();
        guardTimer_.start(out_.shutdownGuardTime());
        // With nothing outstanding no SACK will come to trigger the next step, so it is taken
        // here.
        if (out_.queueEmpty()) finishOutstanding();
        break;
      }
      [[fallthrough]];
    case SctpState::Closed:
    case SctpState::CookieWait:
    case SctpState::CookieEchoed:
      setState(SctpState::Closed);
      // Even an association that is already closed completes through the timer, so
      // shutdownComplete is not called from inside shutdown and the object outlives this call.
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
      // The peer's SHUTDOWN came first. flush makes no difference here: what was written is still
      // delivered, and the SHUTDOWN ACK follows when the queue is empty.
      guardTimer_.start(out_.shutdownGuardTime());
      if (out_.queueEmpty()) finishOutstanding();
      break;
    default:
      break;
  }
  trace(2, "<= (end of shutdown)");
}

// Sends the message that follows the last acknowledged data: SHUTDOWN if this side closes first,
// SHUTDOWN ACK if the peer did and the user has shut down too. In other states it returns without
// effect, so callers need only check that the queue is empty.
void SctpIo::finishOutstanding() {
  bool ack;
  SctpState next;
  if (state_ == SctpState::ShutdownPending) {
    // The exchange of SHUTDOWN messages gets a guard period of its own, apart from the time that
    // draining the data took.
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
  SCTP_TRACEF(2, "Changing state to %s (no more outstanding data)", stateName(next));
  setState(next);
  path_.stop();
  const int rto = rtoMs();
  SCTP_TRACEF(3, "Resending %s in %dms", name, rto);
  shutdownTimer_.start(rto);
  // Sending comes last: a failure closes the association and stops its timers, and a state or
  // timer set after that would undo it.
  if (!transferred_) sendShutdownPacket(p, name);
}

// The packet is built anew for each transmission, so a repeated SHUTDOWN carries the cumulative
// ack of that moment and not an old one.
void SctpIo::startShutdownPacket(SctpPacketWriter& packet, bool ack, const char* name) {
  startPacket(packet, peerTag_);
  if (ack) {
    SCTP_TRACEF(2, "Sending %s packet -> %u", name, peerTag_);
    writeShutdownAckChunk(packet);
  } else {
    SCTP_TRACEF(2, "-> Sending %s packet -> %u", name, peerTag_);
    in_.writeShutdown(packet);
    SCTP_TRACEF(2, "<- (end of %s packet)", name);
  }
}

void SctpIo::sendShutdownPacket(SctpPacketWriter& packet, const char* name) {
  try {
    send(packet);
  } catch (DgramDropException&) {
    // A local drop is treated like a loss on the way: shutdownTimer_ is already running and will
    // send again.
    SCTP_TRACEF(1, "%s dropped", name);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send %s: %s", name, e.message());
    transportError(e);
  }
}

void SctpIo::shutdownRetransmission() {
  // The count goes up before the test: were the limit 10, ten expiries would resend and the
  // eleventh would close. errorCount_ is also part of the saved state.
  if (++errorCount_ > SctpOutStream::kMaxErrors) {
    trace(1, "Handling shutdown retransmission timer: timing out the connection");
    closeWith(plat::SystemException("", 110));
    return;
  }
  SCTP_TRACEF(2, "=> Handling shutdown retransmission timer: error count <- %d", int(errorCount_));
  const bool ack = state_ == SctpState::ShutdownAckSent;
  if (ack || state_ == SctpState::ShutdownSent) {
    const char* name = ack ? "SHUTDOWN ACK" : "SHUTDOWN";
    SctpPacketWriter p;
    startShutdownPacket(p, ack, name);
    // Doubled up to the cap: from 400 ms the next waits are 800 and 1600, until
    // kMaxShutdownTimeoutMs is reached.
    const int next = std::min(2 * shutdownTimer_.getInterval(), kMaxShutdownTimeoutMs);
    SCTP_TRACEF(3, "Resending %s in %dms", name, next);
    shutdownTimer_.start(next);
    if (!transferred_) sendShutdownPacket(p, name);
  }
  trace(2, "<= (end of shutdown retransmission timer)");
}

void SctpIo::drainProgress(uint32_t before) {
  // The guard is there for a peer that stopped taking data; one that takes
  // it slowly over a lossy path would otherwise lose the rest to an ABORT.
  const bool draining =
      state_ == SctpState::ShutdownPending || state_ == SctpState::ShutdownReceived;
  // Compared for inequality because TSNs wrap round to 0. The guard is restarted only if it
  // already runs: after the peer's SHUTDOWN there is none until the user shuts down as well.
  if (draining && guardTimer_.isRunning() && out_.cumulativeAck() != before)
    guardTimer_.start(out_.shutdownGuardTime());
}

void SctpIo::shutdownGuard() {
  trace(2, "=> Handling shutdown guard timer");
  const bool draining =
      state_ == SctpState::ShutdownPending || state_ == SctpState::ShutdownReceived;
  if (draining && out_.stateBytes(SctpOutStream::kUnsent) > 0) {
    // A clean SHUTDOWN now would tell the peer it had all the data.
    trace(2, "Giving up on unflushed data");
    sendAbort(kUnsentAtShutdown);
    closeWithErrno(110, kUnsentAtShutdown);
  } else {
    // Reached when the data was sent but not acknowledged, or when the peer did not finish the
    // exchange of SHUTDOWN messages. The error number is the same; only the text differs.
    sendAbort("Shutdown timed out");
    closeWithErrno(110, "Shutdown timed out");
  }
  trace(2, "<= (end of shutdown guard timer)");
}

SctpIo::Taken SctpIo::handleShutdown_9_2(const Chunk& chunk) {
  if (!chunk.own) return Taken::Unexpected;
  uint32_t c;
  if (!parseShutdown(chunk.bytes, chunk.length, &c)) {
    trace(1, "Ignoring invalid SHUTDOWN");
    return Taken::Yes;
  }
  SCTP_TRACEF(2, "-> Received SHUTDOWN: Cumulative TSN Ack=%u", c);
  // The peer sends SHUTDOWN once its own data has been acknowledged, so no SACK is owed any more.
  in_.stopSackTimer();
  switch (state_) {
    case SctpState::Established:
      SCTP_TRACEF(2, "Changing state to %s", stateName(SctpState::ShutdownReceived));
      setState(SctpState::ShutdownReceived);
      in_.endOfData();
      // What the user wrote still goes, unsent or not: the SHUTDOWN ACK
      // waits until the peer has acknowledged all of it.
      if (!reported_) {
        // The user has not heard of this connection yet, so it is reported as failed through
        // completeTimer_ instead of as a normal end of data.
        closeWithErrno(104, "Received SHUTDOWN during establishment");
        trace(2, "<- (end of SHUTDOWN)");
        return Taken::Yes;
      }
      // A reader is woken to find the end of the data; a user that is not reading gets a writable
      // event instead.
      if (wantRead_)
        markReadable();
      else
        markWritable();
      break;
    case SctpState::ShutdownPending:
      SCTP_TRACEF(2, "Changing state to %s (simultaneous close, SHUTDOWN not sent)",
                  stateName(SctpState::ShutdownReceived));
      // ulpShutdown_ is already set on this path, so once the queue is empty finishOutstanding
      // sends a SHUTDOWN ACK in place of the SHUTDOWN that was planned.
      setState(SctpState::ShutdownReceived);
      break;
    // Both sides sent SHUTDOWN. Ours went out only after the queue was empty, so the SHUTDOWN ACK
    // can be sent at once.
    case SctpState::ShutdownSent: {
      SctpPacketWriter p;
      startPacket(p, peerTag_);
      writeShutdownAckChunk(p);
      SCTP_TRACEF(2, "Sending SHUTDOWN ACK packet -> %u", peerTag_);
      SCTP_TRACEF(2, "Changing state to %s (simultaneous close)",
                  stateName(SctpState::ShutdownAckSent));
      setState(SctpState::ShutdownAckSent);
      const int rto = rtoMs();
      SCTP_TRACEF(3, "Resending SHUTDOWN ACK in %dms", rto);
      // As in finishOutstanding, the state and the timer are set before the send, so that a
      // failure can still undo them.
      shutdownTimer_.start(rto);
      if (!transferred_) {
        try {
          send(p);
        } catch (DgramDropException&) {
          trace(1, "SHUTDOWN ACK dropped");
        } catch (plat::Exception& e) {
          SCTP_TRACEF(1, "Failed to send SHUTDOWN ACK: %s", e.message());
          transportError(e);
          trace(2, "<- (end of SHUTDOWN)");
          return Taken::Yes;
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
  // The SHUTDOWN also acknowledges data, and it may be what empties the queue, so the steps of a
  // SACK are repeated here: progress for the guard first, then a try at finishing.
  const uint32_t before = out_.cumulativeAck();
  out_.handleShutdownTsn(c);
  drainProgress(before);
  if (out_.queueEmpty()) finishOutstanding();
  trace(2, "<- (end of SHUTDOWN)");
  return Taken::Yes;
}

// Ends the exchange with SHUTDOWN COMPLETE, then leaves an answer behind on the switch for a peer
// that missed it. Its life of 7 RTOs is the sum of three doubled waits, 1 + 2 + 4: 1400 ms for an
// RTO of 200, unless kMaxShutdownTimeoutMs is less.
SctpIo::Taken SctpIo::handleShutdownAck_9_2(const Chunk& c) {
  if (!c.own) return Taken::Unexpected;
  trace(2, "-> Received SHUTDOWN ACK");
  const bool simultaneous = state_ == SctpState::ShutdownAckSent;
  if (!simultaneous) in_.stopSackTimer();
  SCTP_TRACEF(2, "Changing state to %s%s", stateName(SctpState::Closed),
              simultaneous ? " (simultaneous close)" : "");
  setState(SctpState::Closed);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    SCTP_TRACEF(2, "Sending SHUTDOWN COMPLETE packet -> %u", peerTag_);
    writeShutdownCompleteChunk(p);
    send(p);
  } catch (plat::Exception& e) {
    // Only traced, as the association is over either way and the answer kept below serves a peer
    // that asks again.
    SCTP_TRACEF(1, "Failed to send SHUTDOWN COMPLETE: %s", e.message());
  }
  // Should it be lost, the peer asks again after its RTO, doubled each
  // time: an answer for its first three tries.
  SctpShutdownAnswer::keep(switch_, ownPort_, std::min(kMaxShutdownTimeoutMs, 7 * rtoMs()));
  stopAllTimers();
  completeTimer_.start(0);
  trace(2, "<- (end of SHUTDOWN ACK)");
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleShutdownComplete_9_2(const Chunk& c) {
  // Flag bit 1 means that the sender had no association left and sent back the tag it had
  // received, which is the one we put in our packets, peerTag_. Without the flag our own tag is
  // required, so c.own alone would not do.
  if (c.tag != ((c.flags & 1) ? peerTag_ : ownTag_)) {
    trace(1, "Ignoring invalid SHUTDOWN COMPLETE");
    return Taken::Yes;
  }
  trace(2, "-> Received SHUTDOWN COMPLETE");
  SCTP_TRACEF(2, "Changing state to %s", stateName(SctpState::Closed));
  setState(SctpState::Closed);
  stopAllTimers();
  completeTimer_.start(0);
  trace(2, "<- (end of SHUTDOWN COMPLETE)");
  return Taken::Yes;
}

SctpIo::Taken SctpIo::handleAbort_9_1(const Chunk& c) {
  const plat::String causes = formatErrorCauses(c.bytes, c.length);
  // The same tag rule as for SHUTDOWN COMPLETE. Zero is refused separately, because peerTag_ is 0
  // until the handshake has gone far enough, and a flagged ABORT with tag 0 would otherwise match
  // it.
  if (c.tag != ((c.flags & 1) ? peerTag_ : ownTag_) || c.tag == 0) {
    SCTP_TRACEF(1, "Ignoring invalid ABORT (message: %s)", causes.str());
    return Taken::Yes;
  }
  trace(2, "-> Received ABORT");
  char text[plat::Exception::kMessageSize];
  if (causes.str()[0])
    snprintf(text, sizeof text, "Connection aborted by peer (%s)", causes.str());
  else
    snprintf(text, sizeof text, "Connection aborted by peer");
  closeWithErrno(104, text);
  trace(2, "<- (end of ABORT)");
  // Ends the walk without endOfPacket, so no SACK is sent for an association that has just closed.
  return Taken::EndPacket;
}

// Returns the reason for refusing, or null if the chunk may go to in_. The length test also guards
// the reads below: 17 is the 16-byte DATA header plus one byte of user data.
const char* SctpIo::unsupportedData(const unsigned char* chunk, int length) {
  // Short chunks are the receive stream's to refuse.
  if (length < 17) return nullptr;
  if (chunk[1] & kSctpFlagU) return "Unordered DATA is not supported";
  // Bytes 8 and 9 are the stream identifier, after type, flags, length and the four-byte TSN.
  if ((chunk[8] << 8 | chunk[9]) != 0) return "DATA on a stream other than 0 is not supported";
  return nullptr;
}

void SctpIo::protocolViolation(const char* what) {
  SCTP_TRACEF(1, "Aborting connection: %s", what);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    writeProtocolViolationAbort(p, what);
    SCTP_TRACEF(2, "Sending ABORT packet -> %u", peerTag_);
    if (!transferred_) send(p);
  } catch (plat::Exception& e) {
    // Only traced, so that the association is closed below whether or not the peer could be told.
    SCTP_TRACEF(1, "Failed to send ABORT: %s", e.message());
  }
  vlog.status("Ending association: %s", what);
  closeWithErrno(71, what);
}

void SctpIo::watchWindow() {
  // The peer acknowledges but takes nothing in: after the slow-viewer limit
  // its reader hears "Timed out", as a TCP connection's does.
  const bool closed = !out_.queueEmpty() && out_.advertisedWindow() < uint32_t(packetSize());
  // Closed means that data is queued but the window holds less than one packet, such as 900 bytes
  // for packets of 1400. The timer is not restarted while it runs, so SACKs that leave the window
  // closed do not put the limit off.
  if (!closed)
    stallTimer_.stop();
  else if (!stallTimer_.isRunning())
    stallTimer_.start(lazyFlushTimeoutMs());
}

void SctpIo::stalled() {
  if (state_ == SctpState::Closed) return;
  trace(1, "Peer's window stayed closed: timing out the reader");
  // Only the reader gets the error and the association stays open; it is up to the handler to
  // react by shutting down.
  in_.setError(plat::TimedOut("Timed out"));
  markReadable();
}

// Only tells the peer: state_ and the timers are the caller's to change. Send failures stop here,
// so the caller can go on to close in any case.
void SctpIo::sendAbort(const char* reason) {
  SCTP_TRACEF(2, "Aborting connection: %s", reason);
  try {
    SctpPacketWriter p;
    startPacket(p, peerTag_);
    writeAbortChunk(p, reason);
    SCTP_TRACEF(2, "Sending ABORT packet -> %u", peerTag_);
    if (!transferred_) send(p);
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send ABORT: %s", e.message());
  }
}

// ---- transfer

namespace {

// The saved state numbers: the handshake states first, CLOSED last.
uint32_t savedState(SctpState s) {
  // CookieWait is 1 and becomes 0, Established is 3 and becomes 2, ShutdownAckSent is 7 and
  // becomes 6, which leaves 7 for Closed. loadState turns this round.
  return s == SctpState::Closed ? 7 : uint32_t(s) - 1;
}

}  // namespace

// The order and widths must match loadState field by field. Timers, the handler, ulpShutdown_ and
// the handshake cookie are not written, so they do not move with the association.
void SctpIo::saveState(rdr::OutStream& out) {
  writeIoFlags(out, flags);
  out.writeU32(savedState(state_));
  out.writeU32(path_.heartbeatState());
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
  path_.setHeartbeatState(heartbeat);
  errorCount_ = errors;
  reported_ = reported;
  // The ports change here, so the association must not be registered with a switch yet;
  // setDgramSwitch comes afterwards.
  ownPort_ = ownPort;
  peerPort_ = peerPort;
  ownTag_ = ownTag;
  peerTag_ = peerTag;
  ownInitialTsn_ = ownInitialTsn;
  initRetransmits_ = initRetransmits;
  wantRead_ = wantRead;
  // By now the fields above have been replaced, so if one of the two streams refuses its part, the
  // object holds a mixed state and must not be used as an association.
  in_.load(in);
  out_.load(in);
  // The queued chunks were cut for packets the old association had proven;
  // the same path carries them, and a smaller limit would strand them.
  int need = 0;
  // Finds the largest packet a queued chunk needs: common header, 16 bytes of DATA header and the
  // data rounded up to four bytes. With the 12-byte SCTP header, 1001 bytes of data count as 1004
  // and need 1032. An empty queue gives 0.
  for (size_t i = 0; i < out_.queueSize(); i++)
    need = std::max(need, kSctpCommonHeader + 16 + int((out_.entry(i).chunk.length + 3) & ~3u));
  path_.fitChunks(need);
}

// From here handlePacket drops what arrives, ABORT and SHUTDOWN messages are not sent, and
// shutdown ends without telling the peer, whose association now lives elsewhere.
void SctpIo::setTransferred() {
  transferred_ = true;
  stopAllTimers();
}

void SctpIo::setDgramSwitch(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch) {
  // Must run after loadState has set the ports and before the SACK below, which needs a switch to
  // be sent through.
  join(dgramSwitch);
  // A SACK the old association still owed: without it the peer waits for
  // its retransmission timer before it hears that its data arrived.
  if (in_.sackPending() > 0 && peerTag_ != 0 && state_ != SctpState::Closed) in_.sendSack();
}

}  // namespace io
