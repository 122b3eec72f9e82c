#include "io/sctp/SctpOutStream.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/Dgram.h"
#include "io/DgramExceptions.h"
#include "io/FdIo.h"
#include "io/TsnWalker.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/Invariant.h"
#include "plat/TimerClock.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"

namespace io {

namespace {

constexpr int kChunkOverhead = 28;  // common header, DATA chunk header
constexpr int kDataHeader = 16;

int64_t now() {
  return plat::TimerClock::mono();
}

int32_t clampInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int clampInt(int64_t v) {
  return int(std::clamp<int64_t>(v, 0, INT_MAX));
}

std::unique_ptr<plat::Exception> copyFailure(const plat::Exception& e) {
  if (const auto* s = dynamic_cast<const plat::SystemException*>(&e))
    return std::make_unique<plat::SystemException>(*s);
  return std::make_unique<plat::Exception>(e);
}

// A system error's number and type with the stream's own message.
class StreamClosed : public plat::SystemException {
 public:
  StreamClosed(int err, const char* text) noexcept : plat::SystemException("", err) {
    setMessage(text);
  }
};

[[noreturn]] void badState() {
  throw plat::ProtocolError("bad send stream state");
}

}  // namespace

// One SACK or SHUTDOWN acknowledgement being processed.
struct SctpOutStream::AckContext {
  int64_t time = 0;
  uint32_t c = 0;
  uint32_t h = 0;
  uint32_t htna = 0;
  uint32_t firstMarked = 0;
  bool fastRtx = false;
  int64_t rttSendTime = -1;
  int32_t acked = 0;
  int32_t marked = 0;
  int32_t inFlightBefore = 0;
  bool headAcked = false;
  bool hasPacket = false;
  bool packetResent = false;  // the packet's chunk went out more than once
  BbrPacketState packet;
};

// Finished packets wait here and go to the association together, so that
// a burst costs one system call rather than one per packet. Their chunks
// change state only once the association has sent them. One per thread: a
// send loop runs to its end before another starts.
struct SctpOutStream::SendBatch {
  SctpPacketWriter packets[kSendBatch];
  size_t tsnEnd[kSendBatch];  // packet i holds tsns[tsnEnd[i - 1], tsnEnd[i])
  int dataBytes[kSendBatch];
  int lastDataAt[kSendBatch];  // where packet i's last DATA chunk starts
  std::vector<uint32_t> tsns;  // chunks of the finished packets and the one being built
  bool busy = false;
};

// The packet being built in one send loop, and the finished ones before it.
struct SctpOutStream::SendState {
  SendBatch* batch = nullptr;
  SctpPacketWriter* writer = nullptr;  // batch->packets[queued]
  int64_t time = 0;
  std::unique_ptr<plat::Exception> failure;
  int size = 0;
  int cwnd = 0;
  int budget = 0;
  bool hasNextRtx = false;
  uint32_t nextRtx = 0;  // the cursor into the retransmission set
  int dataBytes = 0;
  int chunks = 0;
  int dataChunks = 0;
  int lastDataAt = 0;   // where the last DATA chunk of the packet being built starts
  int newChunks = 0;    // of dataChunks, those sent for the first time
  int queued = 0;       // finished packets not yet sent
  int queuedBytes = 0;  // their data bytes
  int queuedNew = 0;    // their chunks sent for the first time
  int sentBytes = 0;
  bool headSent = false;
  bool dropped = false;
  bool windowFull = false;  // stopped by the congestion or the peer's window
};

SctpOutStream::SctpOutStream(Association* association, int logLevel)
    : SctpTraceSource(logLevel),
      association_(association),
      limit_(maxOutBufferSizeParameter().getValue()),
      model_(this),
      rtt_(kRtoInitialMs, kRtoMinMs, kRtoMaxMs, kRtoK),
      timer_(this) {}

int SctpOutStream::Association::sendPackets(const SctpPacketWriter* packets, int count) {
  for (int i = 0; i < count; i++) {
    try {
      sendPacket(packets[i]);
    } catch (plat::Exception&) {
      if (i == 0) throw;
      return i;
    }
  }
  return count;
}

SctpOutStream::~SctpOutStream() = default;

void SctpOutStream::log(int level, const char* format, ...) {
  if (level > traceLevel_) return;
  va_list args;
  va_start(args, format);
  vtracef(level, format, args);
  va_end(args);
}

int SctpOutStream::packetSize() {
  const int size = association_->packetSize();
  return size >= 1 && size <= kSctpMaxPacket ? size : kSctpMaxPacket;
}

int SctpOutStream::payloadSize() {
  return packetSize() - kChunkOverhead;
}
int SctpOutStream::bytesInFlight() {
  return clampInt(bytes_[kInFlight]);
}
int SctpOutStream::bytesUnsent() {
  return clampInt(bytes_[kUnsent]);
}
int SctpOutStream::bytesToRetransmit() {
  return clampInt(bytes_[kMarked]);
}
int SctpOutStream::packetsOutstanding() {
  return int(nextNewTsn_ - headTsn_);
}

void SctpOutStream::stopTimers() {
  timer_.stop();
  model_.pacingTimer().stop();
}

void SctpOutStream::setState(Entry& e, uint32_t state) {
  if (e.state == state) return;
  bytes_[e.state] -= e.chunk.length;
  bytes_[state] += e.chunk.length;
  if (e.state == kMarked) rtxSet_.erase(0, e.chunk.tsn, e.chunk.tsn + 1);
  if (state == kMarked) rtxSet_.insert(e.chunk.tsn, e.chunk.tsn + 1);
  e.state = state;
}

// rdr::OutStream

uint64_t SctpOutStream::length() {
  return accepted_ + uint64_t(openLength());
}

int SctpOutStream::unflushedBytes() {
  return clampInt(bytes_[kUnsent]);
}

int SctpOutStream::spaceAvailable() {
  return clampInt(limit_ - bytes_[kUnsent]);
}

int SctpOutStream::overrun(int itemSize, int nItems) {
  // An item lies inside one chunk's storage.
  if (itemSize <= 0 || itemSize > kSctpMaxUserData) throw rdr::OutStreamFull();
  if (open_) {
    char* data = openData();
    const int written = int(ptr - data);
    // Its capacity grows when the unsent chunk before it went out.
    const int capacity = openCapacity();
    if (written + itemSize <= capacity) {
      end = data + capacity;
      return std::min(nItems, int(end - ptr) / itemSize);
    }
    // An item larger than a packet's payload goes whole into the storage;
    // closing cuts the chunk.
    if (written == 0 || (itemSize > capacity && written + itemSize <= kSctpMaxUserData)) {
      end = data + std::min(kSctpMaxUserData, written + std::max(itemSize, capacity - written));
      return std::min(nItems, int(end - ptr) / itemSize);
    }
    association_->rethrowError();
    raiseStateError();
    if (written > spaceAvailable()) throw rdr::OutStreamFull();
    const int64_t unsentBefore = bytes_[kUnsent] - sinceFlush_;
    closeOpen();
    // A writer that does not flush still has its bytes sent as they come.
    if (sinceFlush_ >= kStagingSize) {
      SCTP_TRACEF(2, "=> Write %d bytes of new data", int(sinceFlush_));
      sinceFlush_ = 0;
      sendWritten(unsentBefore);
    }
  }
  openEntry(itemSize);
  return std::min(nItems, int(end - ptr) / itemSize);
}

int SctpOutStream::chunkPayload() {
  // A packet size too small for any payload still makes progress here; the
  // send loop reports such a packet as exceeding the MTU.
  return std::clamp(packetSize() - kChunkOverhead, 1, kSctpMaxUserData);
}

int SctpOutStream::openCapacity() {
  const int p = chunkPayload();
  const size_t n = queued();
  if (!firstSinceFlush_ || n == 0) return p;
  const Entry& back = queue_[n - 1];
  const int room = p - int(back.chunk.length) - kDataHeader;
  return room > 99 && back.unsent() ? std::min(p, room) : p;
}

void SctpOutStream::openEntry(int need) {
  PLAT_ASSERT(!open_);
  const int capacity = openCapacity();
  // Made in its slot: a copy of a whole entry costs as much as the data.
  Entry& e = queue_.pushBackDefault();
  e.state = kUnsent;
  e.chunk.length = 0;
  open_ = true;
  ptr = reinterpret_cast<char*>(e.chunk.data);
  end = ptr + std::min(kSctpMaxUserData, std::max(need, capacity));
}

void SctpOutStream::queueChunk(Entry& e, int n) {
  e.chunk.length = uint32_t(n);
  e.chunk.tsn = nextTsn_++;
  e.chunk.ssn = ssn_++;
  e.chunk.streamId = 0;
  e.packet = BbrPacketState();
  e.state = kUnsent;
  e.transmissions = 0;
  e.firstSendTime = 0;
  e.horizon = e.chunk.tsn;
  e.misses = 0;
  e.rttEligible = true;
  bytes_[kUnsent] += n;
  accepted_ += uint64_t(n);
  sinceFlush_ += n;
}

void SctpOutStream::closeOpen() {
  if (!open_) return;
  const int written = openLength();
  const int capacity = openCapacity();
  open_ = false;
  ptr = end = nullptr;
  if (written == 0) {
    queue_.popBack();
    return;
  }
  const size_t at = queue_.size() - 1;
  int n = std::min(written, capacity);
  queueChunk(queue_[at], n);
  firstSinceFlush_ = false;
  // More than a chunk takes (the packet size fell since it was opened, or
  // an item needed the room): the rest moves to chunks of its own.
  for (int offset = n; offset < written; offset += n) {
    n = std::min(written - offset, chunkPayload());
    Entry& e = queue_.pushBackDefault();  // may move the entries
    std::memcpy(e.chunk.data, queue_[at].chunk.data + offset, size_t(n));
    queueChunk(e, n);
  }
}

void SctpOutStream::raiseStateError() {
  int err;
  const char* text;
  switch (association_->sctpState()) {
    case SctpState::Established:
      return;
    case SctpState::Closed:
      err = 104;
      text = "Connection aborted by peer";
      break;
    case SctpState::ShutdownPending:
    case SctpState::ShutdownSent:
      err = 108;
      text = "Connection shutdown";
      break;
    default:
      err = 32;
      text = "Connection shutdown by peer";
      break;
  }
  throw StreamClosed(err, text);
}

void SctpOutStream::flush() {
  association_->rethrowError();
  raiseStateError();
  const int open = openLength();
  if (open == 0 && sinceFlush_ == 0) return;
  if (open > spaceAvailable()) throw rdr::OutStreamFull();
  SCTP_TRACEF(2, "=> Write %d bytes of new data", int(sinceFlush_) + open);
  const int64_t unsentBefore = bytes_[kUnsent] - sinceFlush_;
  closeOpen();
  sinceFlush_ = 0;
  firstSinceFlush_ = true;
  sendWritten(unsentBefore);
}

void SctpOutStream::sendWritten(int64_t unsentBefore) {
  checkQueue();
  if (!rtoRecovery_) {
    if (unsentBefore == 0)
      model_.update(now());
    else
      model_.catchUp(now());
  }
  SCTP_TRACEF(2, "<= (end write of new data)");
  association_->rethrowError();
  if (bytes_[kUnsent] < kWritableMark) association_->markWritable();
}

// Sending

int SctpOutStream::sendPackets(int64_t time, int maxBytes) {
  SCTP_TRACEF(2, "=> Sending packets, up to %d bytes", maxBytes);
  const int sent = sendLoop(time, maxBytes, model_.cwnd(), false);
  SCTP_TRACEF(2, "<= Done sending packets");
  return sent;
}

void SctpOutStream::startPacket(SendState& st) {
  st.writer = &st.batch->packets[st.queued];
  st.writer->reset(st.size);
  st.writer->writeCommonHeader(association_->ownPort(), association_->peerPort(),
                               association_->peerTag());
  st.dataBytes = 0;
  st.chunks = 0;
  st.dataChunks = 0;
  st.newChunks = 0;
  st.batch->tsns.resize(st.queued > 0 ? st.batch->tsnEnd[st.queued - 1] : 0);
}

bool SctpOutStream::nextMarked(uint32_t tsn, uint32_t* next) const {
  const size_t i = rtxSet_.upperBound(tsn);
  if (i > 0 && tsnLess(tsn + 1, rtxSet_[i - 1].end)) {
    *next = tsn + 1;
    return true;
  }
  if (i < rtxSet_.size()) {
    *next = rtxSet_[i].start;
    return true;
  }
  return false;
}

int SctpOutStream::sendLoop(int64_t time, int budget, int cwnd, bool retransmissionsOnly) {
  // Made on a thread's first send: some 100 KB that most threads never need.
  static thread_local std::unique_ptr<SendBatch> batch;
  if (!batch) batch = std::make_unique<SendBatch>();
  PLAT_ASSERT(!batch->busy);
  struct Busy {
    explicit Busy(SendBatch& b) : b(b) { b.busy = true; }
    ~Busy() { b.busy = false; }
    SendBatch& b;
  } busy(*batch);
  batch->tsns.clear();
  SendState st;
  st.batch = batch.get();
  st.time = time;
  st.size = packetSize();
  st.cwnd = cwnd;
  st.budget = budget;
  const int64_t unsentBefore = bytes_[kUnsent];
  startPacket(st);
  st.hasNextRtx = !rtxSet_.empty();
  if (st.hasNextRtx) st.nextRtx = rtxSet_[0].start;

  bool stopped = false;
  while (st.hasNextRtx) {
    const uint32_t tsn = st.nextRtx;
    PLAT_ASSERT(at(tsn).rtxable());
    if (!addEntry(st, tsn)) {
      stopped = true;
      break;
    }
    PLAT_ASSERT(!st.hasNextRtx || tsnLess(tsn, st.nextRtx));
  }
  if (!stopped && !retransmissionsOnly) {
    for (;;) {
      const uint32_t tsn = nextNewTsn_ + uint32_t(st.queuedNew + st.newChunks);
      if (!tsnLess(tsn, nextTsn_)) break;
      PLAT_ASSERT(at(tsn).unsent());
      if (!addEntry(st, tsn)) break;
    }
  }
  // Nothing more goes before an acknowledgement: the last chunk asks for
  // one at once (SACK-IMMEDIATELY) rather than the peer's delayed SACK,
  // which for a lone packet would hold the association idle.
  const bool stalls = st.windowFull || nextWaitsForAnAck(st);
  if (stalls && st.dataChunks > 0) {
    st.writer->setChunkFlag(st.lastDataAt, kSctpFlagI);
  } else if (stalls && st.chunks == 0 && st.queued > 0) {
    SctpPacketWriter& last = batch->packets[st.queued - 1];
    last.setChunkFlag(batch->lastDataAt[st.queued - 1], kSctpFlagI);
    last.finish();
  }
  if (st.chunks > 0) {
    SCTP_TRACEF(3, "Last packet, %d bytes", st.writer->size());
    finishPacket(st);
  }
  if (st.queued > 0) flushBatch(st);
  if (st.sentBytes > 0 && (!timer_.isRunning() || st.headSent)) {
    SCTP_TRACEF(3, "Retransmitting packets in %dms", int(rtt_.rto()));
    timer_.start(int(rtt_.rto()));
  }
  // The pacer stops when a burst sends nothing; with nothing in flight no
  // SACK would restart it, so the dropped chunks would wait for ever.
  if (st.dropped && !model_.pacingTimer().isRunning()) model_.pacingTimer().start(1);
  if (st.failure) {
    SCTP_TRACEF(1, "Failed to send data: %s", st.failure->message());
    association_->outStreamFailed(*st.failure);
  } else if (association_->sctpState() == SctpState::Established && unsentBefore >= kWritableMark &&
             bytes_[kUnsent] < kWritableMark) {
    association_->markWritable();
  }
  return st.sentBytes;
}

bool SctpOutStream::nextWaitsForAnAck(const SendState& st) {
  uint32_t next = nextNewTsn_ + uint32_t(st.queuedNew + st.newChunks);
  if (st.hasNextRtx)
    next = st.nextRtx;
  else if (!tsnLess(next, nextTsn_))
    return true;  // nothing left to send
  const int64_t outstanding = st.queuedBytes + st.dataBytes;
  return bytes_[kInFlight] + outstanding >= st.cwnd ||
         int64_t(peerWindow_) - outstanding < int64_t(at(next).chunk.length) ||
         next - ackPoint_ > kMaxTsnDistance;
}

bool SctpOutStream::addEntry(SendState& st, uint32_t tsn) {
  Entry& e = at(tsn);
  const int len = int(e.chunk.length);
  if (tsn - ackPoint_ > kMaxTsnDistance) {
    st.windowFull = true;
    return false;
  }
  // Finished packets not yet sent count as in flight.
  const int64_t inFlight = bytes_[kInFlight] + st.queuedBytes;
  if (inFlight >= st.cwnd) {
    SCTP_TRACEF(3, "Send capped by cwnd (cwnd=%d)", st.cwnd);
    st.windowFull = true;
    return false;
  }
  // The chunks already in this packet count against the peer's window, so
  // that a closed window lets exactly one chunk through as a probe.
  if (int64_t(peerWindow_) - st.queuedBytes - st.dataBytes < len) {
    if (inFlight + st.dataBytes > 0) {
      SCTP_TRACEF(3, "Send capped by Peer Rwnd");
      st.windowFull = true;
      return false;
    }
    SCTP_TRACEF(3, "Sending zero window probe");
  }
  const int need = kDataHeader + ((len + 3) & ~3);
  if (st.writer->room() < need) {
    if (st.chunks > 0) {
      SCTP_TRACEF(3, "Packet full, %d bytes", st.writer->size());
      if (!finishPacket(st)) return false;
      // What just went out counts against the windows.
      return addEntry(st, tsn);
    }
    if (st.writer->room() < need) {
      plat::Exception failure("Packet exceeds MTU");
      st.failure = copyFailure(failure);
      return false;
    }
  }
  if (st.dataChunks == 0) st.chunks += association_->bundleControl(*st.writer, need);
  SCTP_TRACEF(3, "Sending %d-byte DATA chunk: TSN=%u, SSN=%u", len, tsn, unsigned(e.chunk.ssn));
  st.lastDataAt = st.writer->size();
  writeQueuedDataChunk(*st.writer, false, association_->sctpState() == SctpState::ShutdownPending,
                       tsn, e.chunk.streamId, e.chunk.ssn, e.chunk);
  st.dataBytes += len;
  st.chunks++;
  st.dataChunks++;
  st.batch->tsns.push_back(tsn);
  if (e.rtxable()) {
    PLAT_ASSERT(st.hasNextRtx && st.nextRtx == tsn);
    st.hasNextRtx = nextMarked(tsn, &st.nextRtx);
  } else {
    st.newChunks++;
  }
  return true;
}

bool SctpOutStream::finishPacket(SendState& st) {
  SendBatch& b = *st.batch;
  const int before = st.sentBytes + st.queuedBytes;
  st.writer->finish();
  b.tsnEnd[st.queued] = b.tsns.size();
  b.dataBytes[st.queued] = st.dataBytes;
  b.lastDataAt[st.queued] = st.lastDataAt;
  st.queued++;
  st.queuedBytes += st.dataBytes;
  st.queuedNew += st.newChunks;
  const bool sent = st.queued < kSendBatch || flushBatch(st);
  startPacket(st);
  return sent && st.size < st.budget - before;
}

bool SctpOutStream::flushBatch(SendState& st) {
  const SendBatch& b = *st.batch;
  const bool hadRtx = st.hasNextRtx;
  const uint32_t oldNextRtx = st.nextRtx;
  bool all = true;
  for (int done = 0; done < st.queued;) {
    int n = 0;
    try {
      n = association_->sendPackets(b.packets + done, st.queued - done);
    } catch (DgramDropException& e) {
      // The chunks of this packet and the ones after it stay as they were
      // and go out later, in order.
      SCTP_TRACEF(1, "%s", e.message());
      st.dropped = true;
      all = false;
      break;
    } catch (plat::Exception& e) {
      st.failure = copyFailure(e);
      all = false;
      break;
    }
    PLAT_ASSERT(n > 0 && n <= st.queued - done);
    for (int i = done; i < done + n; i++)
      markSent(st, i);
    done += n;
  }
  st.hasNextRtx = !rtxSet_.empty();
  if (st.hasNextRtx) st.nextRtx = rtxSet_[0].start;
  // Every chunk before the cursor went out: the set now starts at it.
  PLAT_ASSERT(!all || (hadRtx == st.hasNextRtx && (!hadRtx || oldNextRtx == st.nextRtx)));
  st.queued = 0;
  st.queuedBytes = 0;
  st.queuedNew = 0;
  st.batch->tsns.clear();
  return all;
}

void SctpOutStream::markSent(SendState& st, int packet) {
  const SendBatch& b = *st.batch;
  st.sentBytes += b.dataBytes[packet];
  for (size_t k = packet > 0 ? b.tsnEnd[packet - 1] : 0; k < b.tsnEnd[packet]; k++) {
    const uint32_t tsn = b.tsns[k];
    Entry& e = at(tsn);
    if (e.rtxable() && tsn == headTsn_) st.headSent = true;
    model_.onPacketSent(&e.packet, st.time, int(e.chunk.length));
    setState(e, kInFlight);
    peerWindow_ = clampInt32(int64_t(peerWindow_) - e.chunk.length);
    if (e.transmissions == 0) e.firstSendTime = st.time;
    if (e.transmissions != 0xFFFFFFFFu) e.transmissions++;
    e.horizon = nextNewTsn_;
    if (tsn == nextNewTsn_) nextNewTsn_++;
  }
}

// Establishment, shutdown

void SctpOutStream::rttUpdate(int64_t time, int64_t rtt) {
  rtt_.update(time, rtt);
  SCTP_TRACEF(3, "Timing update from %.1f ms RT: RTO <- %d ms", double(rtt) / 10000,
              int(rtt_.rto()));
}

void SctpOutStream::setInitialParameters(uint32_t peerWindow, uint32_t initialTsn,
                                         int64_t startTime) {
  const int64_t t = now();
  const int64_t rtt = t - startTime;
  rttUpdate(t, rtt);
  model_.init(
      rtt, scaleBySize(association_->bandwidthLimit(), association_->maxPayload(), kChunkOverhead));
  association_->setRttHint(rtt);
  nextTsn_ = initialTsn;
  ackPoint_ = initialTsn - 1;
  exitPoint_ = initialTsn - 1;
  peerWindow_ = int32_t(std::min<uint32_t>(peerWindow, kMaxPeerWindow));
  headTsn_ = nextNewTsn_ = initialTsn;
  SCTP_TRACEF(2, "Setting initial parameters: peerRwnd <- %d", peerWindow_);
}

void SctpOutStream::discardUnsent() {
  // Bytes written but not flushed go too; they still count as taken.
  if (open_) {
    accepted_ += uint64_t(openLength());
    open_ = false;
    ptr = end = nullptr;
    queue_.popBack();
  }
  sinceFlush_ = 0;
  while (!queue_.empty() && queue_.back().unsent()) {
    SCTP_TRACEF(3, "Discarding untransmitted data: TSN=%u", queue_.back().chunk.tsn);
    queue_.popBack();
  }
  bytes_[kUnsent] = 0;
  const uint32_t e = headTsn_ + uint32_t(queue_.size());
  if (tsnLess(e, nextNewTsn_)) nextNewTsn_ = e;
  if (tsnLess(e, nextTsn_)) nextTsn_ = e;
  checkQueue();
}

int SctpOutStream::shutdownGuardTime() {
  const int64_t g = int64_t(2.5 * double(int64_t(rtt_.rto())));
  int64_t result = std::max<int64_t>(g, 0);
  if (bytes_[kUnsent] > 0 && model_.hasBandwidth() && model_.bandwidth() > 0) {
    double d = double(bytes_[kUnsent]) * 2.5 / model_.bandwidth() / 10000;
    if (d >= 2147483647.0) d = 3000;
    if (d > 0) result = std::max<int64_t>(int64_t(d), g);
  }
  return int(std::clamp<int64_t>(result, 1, 3000));
}

void SctpOutStream::logStats() {
  const double loss = chunksAcked_ ? 100.0 * double(chunksResent_) / double(chunksAcked_) : 0.0;
  SCTP_TRACEF(2, "Stats: association loss %.1f%% (%llu/%llu)", loss,
              (unsigned long long)chunksResent_, (unsigned long long)chunksAcked_);
  SCTP_TRACEF(2, "Stats: %.2f KiB unflushed, %.2f KiB in flight", double(bytes_[kUnsent]) / 1000,
              double(bytes_[kInFlight]) / 1000);
}

// Acknowledgements

void SctpOutStream::recoveryChecks(const AckContext& ctx) {
  if (fastRecovery_ && !tsnLess(ctx.c, exitPoint_)) {
    SCTP_TRACEF(3, "Exiting Fast Recovery, exit point reached");
    fastRecovery_ = false;
    model_.onRecovery();
  }
  if (fastRecovery_ && roundMarker_ != 0 && !tsnLess(ctx.h, roundMarker_)) {
    roundMarker_ = 0;
    model_.onFastRecoveryRtt();
  }
  if (rtoRecovery_) {
    rtoRecovery_ = false;
    model_.onRecovery();
  }
  association_->setErrorCount(0);
}

void SctpOutStream::takePacketState(AckContext& ctx, const Entry& e) {
  if (!ctx.hasPacket || e.packet.priorDelivered > ctx.packet.priorDelivered) {
    ctx.packet = e.packet;
    ctx.hasPacket = true;
    ctx.packetResent = e.transmissions > 1;
  }
}

void SctpOutStream::cumulativePart(AckContext& ctx) {
  if (queued() == 0 || tsnLess(ctx.c, headTsn_)) return;
  ctx.headAcked = true;
  while (queued() > 0 && !tsnLess(ctx.c, headTsn_)) {
    Entry& e = queue_.front();
    chunksAcked_++;
    if (e.transmissions > 1) chunksResent_++;
    if (e.state == kGapAcked) {
      SCTP_TRACEF(3, "Clearing chunk from queue: TSN=%u%s", headTsn_,
                  " (already acknowledged via gap Ack)");
    } else {
      ctx.acked = clampInt32(int64_t(ctx.acked) + e.chunk.length);
      if (e.rttEligible) ctx.rttSendTime = e.firstSendTime;
      if (e.unsent())
        SCTP_TRACEF(1, "Clearing unsent DATA chunk: TSN=%u", headTsn_);
      else
        SCTP_TRACEF(3, "Clearing chunk from queue: TSN=%u%s", headTsn_, "");
    }
    if (!e.unsent()) takePacketState(ctx, e);
    if (e.state == kMarked) rtxSet_.erase(0, headTsn_, headTsn_ + 1);
    bytes_[e.state] -= e.chunk.length;
    queue_.popFront();
    headTsn_++;
  }
}

void SctpOutStream::gapTsn(AckContext& ctx, uint32_t x, bool newlyAcked, bool advanced) {
  Entry& e = at(x);
  if (newlyAcked) {
    PLAT_ASSERT(e.inFlight() || e.rtxable());
    SCTP_TRACEF(3, "Acknowledged chunk via gap Ack: TSN=%u%s", x,
                e.rtxable() ? " (was marked for retransmission)" : "");
    setState(e, kGapAcked);
    ctx.acked = clampInt32(int64_t(ctx.acked) + e.chunk.length);
    if (e.rttEligible) ctx.rttSendTime = e.firstSendTime;
    takePacketState(ctx, e);
    return;
  }
  PLAT_ASSERT(!e.unsent());
  bool revoked = false;
  if (e.state == kGapAcked) {
    setState(e, kInFlight);
    revoked = true;
  }
  const bool late = !tsnLess(ctx.h, e.horizon);
  const bool belowHtna = tsnLess(x, ctx.htna);
  const bool belowHAdvanced = tsnLess(x, ctx.h) && advanced;
  const bool marked = e.rtxable();
  const char* notEligible = nullptr;
  const char* miss = nullptr;
  if (revoked) {
    if (e.transmissions >= kMaxFastSends)
      notEligible = "retransmitted too many times";
    else if (!late)
      notEligible = "SACK not late enough";
    else
      miss = "Revoked acknowledgment";
  } else if (e.transmissions >= kMaxFastSends) {
    if (belowHtna || belowHAdvanced)
      notEligible = marked ? "already marked for retransmission" : "retransmitted too many times";
  } else if (late && belowHtna) {
    if (marked)
      notEligible = "already marked for retransmission";
    else
      miss = "TSN less than HTNA";
  } else if (late && belowHAdvanced) {
    if (marked)
      notEligible = "already marked for retransmission";
    else
      miss = "Cumulative TSN Ack advanced during Fast Recovery";
  } else if (!late && (belowHtna || belowHAdvanced)) {
    notEligible = marked ? "already marked for retransmission" : "SACK not late enough";
  }
  if (!miss) {
    PLAT_ASSERT(e.misses < 3);  // fastRtxEligible: marking resets the count
    if (notEligible)
      SCTP_TRACEF(3, "Chunk not acknowledged, not eligible for retransmission: TSN=%u (%s)", x,
                  notEligible);
    else
      SCTP_TRACEF(3, "Chunk not acknowledged, no miss indication: TSN=%u", x);
    return;
  }
  SCTP_TRACEF(3, "Counting miss indication for chunk: TSN=%u (%s)", x, miss);
  e.misses += bytes_[kUnsent] == 0 ? 3 : 1;
  if (e.misses < 3) return;
  SCTP_TRACEF(3, "  Marking TSN=%u for retransmission", x);
  if (!ctx.fastRtx) ctx.firstMarked = x;
  ctx.fastRtx = true;
  e.misses = 0;
  setState(e, kMarked);
  ctx.marked = clampInt32(int64_t(ctx.marked) + e.chunk.length);
  peerWindow_ = clampInt32(int64_t(peerWindow_) + e.chunk.length);
}

void SctpOutStream::fastRetransmit(AckContext& ctx) {
  if (!fastRecovery_) {
    exitPoint_ = nextNewTsn_ - 1;
    fastRecovery_ = true;
    uint32_t m = ctx.c + uint32_t(model_.recoveryRoundPackets());
    if (tsnLess(ctx.firstMarked, m)) m = ctx.firstMarked;
    roundMarker_ = m == 0 ? 1 : m;
    SCTP_TRACEF(2, "Entering Fast Recovery (exit point=%u)", exitPoint_);
    model_.onFastRecovery(ctx.acked);
  }
  for (uint32_t t = ctx.firstMarked; tsnLess(t, nextNewTsn_); t++)
    at(t).rttEligible = false;
  SCTP_TRACEF(3, "=> Sending Fast Retransmissions");
  sendLoop(ctx.time, 4 * (packetSize() - kChunkOverhead), INT_MAX, true);
  SCTP_TRACEF(3, "<= (end of sending Fast Retransmissions)");
}

void SctpOutStream::timerRule(bool headAcked) {
  if (bytes_[kInFlight] == 0 && bytes_[kMarked] == 0) {
    timer_.stop();
  } else if (headAcked) {
    SCTP_TRACEF(3, "Retransmitting packets in %dms", int(rtt_.rto()));
    timer_.start(int(rtt_.rto()));
  }
}

void SctpOutStream::handleSack(const uint8_t* chunk, int length) {
  uint32_t c, rwnd;
  if (!parseSack(chunk, length, &c, &rwnd, &sackRanges_)) {
    SCTP_TRACEF(1, "Ignoring invalid SACK");
    return;
  }
  if (tsnLess(c, ackPoint_)) {
    SCTP_TRACEF(3, "Ignoring out-of-order SACK: TSN=%u", c);
    return;
  }
  const uint32_t h = sackRanges_.empty() ? c : sackRanges_.back().end - 1;
  // A peer cannot acknowledge what was never sent; taking it would drop
  // queued data and break the queue's bookkeeping.
  if (!tsnLess(c, nextNewTsn_) || !tsnLess(h, nextNewTsn_)) {
    SCTP_TRACEF(1, "Ignoring SACK for unsent data: TSN=%u, highest=%u, next=%u", c, h, nextNewTsn_);
    return;
  }
  SCTP_TRACEF(3, "-> Received SACK:");
  SCTP_TRACEF(3, "    Cumulative TSN Ack=%u, Advertised Rwnd=%u", c, rwnd);
  advertisedWindow_ = rwnd;
  if (traceLevel_ >= 3) {
    for (size_t i = 0; i < sackRanges_.size(); i++)
      SCTP_TRACEF(3, "        gap Ack [%u,%u]", sackRanges_[i].start, sackRanges_[i].end - 1);
  }
  curGaps_.clear();
  for (size_t i = 0; i < sackRanges_.size(); i++)
    curGaps_.insert(sackRanges_[i].start, sackRanges_[i].end);

  AckContext ctx;
  ctx.time = now();
  ctx.c = c;
  ctx.h = h;
  ctx.htna = c;
  ctx.firstMarked = c;
  ctx.inFlightBefore = clampInt32(bytes_[kInFlight]);
  recoveryChecks(ctx);
  for (TsnWalker w(prevGaps_, curGaps_, c + 1, nextNewTsn_, h); !w.done(); w.next()) {
    if (w.flag()) ctx.htna = w.tsn();
  }
  const bool advanced = tsnLess(ackPoint_, c);
  cumulativePart(ctx);
  for (TsnWalker w(prevGaps_, curGaps_, c + 1, nextNewTsn_, h); !w.done(); w.next())
    gapTsn(ctx, w.tsn(), w.flag(), advanced);
  sampleAck(ctx);
  std::swap(prevGaps_, curGaps_);
  curGaps_.clear();  // only the next SACK's scratch from here on
  ackPoint_ = c;
  if (ctx.fastRtx) fastRetransmit(ctx);
  timerRule(ctx.headAcked);
  reopenWindow(rwnd);
  checkQueue();
  if (traceLevel_ > 1) logStats();
  SCTP_TRACEF(3, "<- (end of SACK)");
}

void SctpOutStream::sampleAck(const AckContext& ctx) {
  if (ctx.rttSendTime >= 0) rttUpdate(ctx.time, ctx.time - ctx.rttSendTime);
  if (ctx.hasPacket) {
    BbrRateSample s;
    s.time = ctx.time;
    s.packet = &ctx.packet;
    s.losses = 0;
    s.acked = ctx.acked;
    s.lost = ctx.marked;
    s.priorInFlight = ctx.inFlightBefore;
    s.retransmitted = ctx.packetResent;
    model_.onAck(s);
  }
}

void SctpOutStream::reopenWindow(uint32_t rwnd) {
  int64_t w =
      std::min<int64_t>(rwnd, int64_t(kMaxPeerWindow) - bytes_[kGapAcked]) - bytes_[kInFlight];
  if (w > 0 && w < packetSize()) w = 0;
  peerWindow_ = clampInt32(w);
  model_.kick(now());
}

void SctpOutStream::handleShutdownTsn(uint32_t t) {
  if (tsnLess(t, ackPoint_)) {
    SCTP_TRACEF(3, "Ignoring out-of-order SHUTDOWN: TSN=%u", t);
    return;
  }
  if (!tsnLess(t, nextNewTsn_)) {
    SCTP_TRACEF(1, "Ignoring SHUTDOWN for unsent data: TSN=%u, next=%u", t, nextNewTsn_);
    return;
  }
  AckContext ctx;
  ctx.time = now();
  ctx.c = ctx.h = ctx.htna = ctx.firstMarked = t;
  ctx.inFlightBefore = clampInt32(bytes_[kInFlight]);
  recoveryChecks(ctx);
  cumulativePart(ctx);
  sampleAck(ctx);
  // Gap acknowledgements at or below t went with their chunks.
  prevGaps_.erase(0, prevGaps_.empty() ? t : prevGaps_[0].start, t + 1);
  ackPoint_ = t;
  timerRule(ctx.headAcked);
  // A peer that has sent SHUTDOWN acknowledges the data we still send with
  // SHUTDOWN chunks alone while nothing is missing: the window it last
  // advertised holds, less what is still in flight.
  reopenWindow(advertisedWindow_);
  checkQueue();
}

void SctpOutStream::heartbeatRtt(int64_t time, int64_t sendTime) {
  rttUpdate(time, time - sendTime);
}

bool SctpOutStream::handleTimeout(plat::Timer*) {
  uint32_t errors = association_->errorCount();
  // After a zero window probe the peer may rightly stay silent.
  if (peerWindow_ >= 0) {
    if (errors != 0xFFFFFFFFu) errors++;
    association_->setErrorCount(errors);
    if (errors > kMaxErrors) {
      SCTP_TRACEF(1, "Handling retransmission timer: timing out the connection");
      association_->timeOut();
      return false;
    }
  }
  rtt_.backoff();
  SCTP_TRACEF(2, "=> Handling retransmission timer: rto <- %d, error count <- %d, peer rwnd = %d",
              int(rtt_.rto()), int(errors), peerWindow_);
  int32_t lost = 0;
  bool anyMarked = false;
  for (size_t i = 0; i < queued(); i++) {
    Entry& e = queue_[i];
    if (!tsnLess(e.chunk.tsn, nextNewTsn_)) break;
    if (e.inFlight()) {
      SCTP_TRACEF(3, "Marking chunk for retransmission: TSN=%u", e.chunk.tsn);
      lost = clampInt32(int64_t(lost) + e.chunk.length);
      peerWindow_ = clampInt32(int64_t(peerWindow_) + e.chunk.length);
      setState(e, kMarked);
      e.misses = 0;
      anyMarked = true;
    }
    if (anyMarked) e.rttEligible = false;
  }
  if (!rtoRecovery_) {
    rtoRecovery_ = true;
    fastRecovery_ = false;
  }
  model_.onRto(lost);
  SCTP_TRACEF(3, "=> Resending data on expiry");
  sendLoop(now(), packetSize() - kChunkOverhead, model_.cwnd(), true);
  SCTP_TRACEF(3, "<= (end of resending data)");
  SCTP_TRACEF(2, "<= (end of retransmission timer)");
  return false;
}

// Connection transfer

void SctpOutStream::save(rdr::OutStream& out) {
  out.writeU32(nextTsn_);
  out.writeU32(ackPoint_);
  out.writeU32(exitPoint_);
  out.writeU32(roundMarker_);
  out.writeU16(ssn_);
  writeRangeList(out, prevGaps_);
  writeRangeList(out, curGaps_);
  out.writeU32(uint32_t(peerWindow_));
  out.writeU8(rtoRecovery_ ? 1 : 0);
  out.writeU8(fastRecovery_ ? 1 : 0);
  model_.save(out);
  rtt_.save(out);
  out.writeU32(headTsn_);
  out.writeU32(nextNewTsn_);
  writeRangeList(out, rtxSet_);
  out.writeU32(uint32_t(queued()));
  for (size_t i = 0; i < queued(); i++) {
    const Entry& e = queue_[i];
    writeDataChunkRecord(out, e.chunk);
    e.packet.save(out);
    out.writeU32(e.state);
    out.writeU32(e.transmissions);
    out.writeU64(uint64_t(e.firstSendTime));
    out.writeU32(e.horizon);
    out.writeU32(e.misses);
    out.writeU8(e.rttEligible ? 1 : 0);
  }
  out.writeU64(chunksAcked_);
  out.writeU64(chunksResent_);
  out.writeU32(uint32_t(accepted_));
  for (int s = 0; s < 4; s++)
    out.writeU32(uint32_t(bytes_[s]));
  // The bytes written since the last closed chunk, in an area of the size
  // a stream of an earlier build staged them in.
  const int open = openLength();
  out.writeU32(uint32_t(open));
  out.writeU32(kStagingSize);
  if (open > 0) out.writeBytes(openData(), open);
  static const char kZeros[kStagingSize] = {};
  out.writeBytes(kZeros, kStagingSize - open);
}

void SctpOutStream::load(rdr::InStream& in) {
  const uint32_t nextTsn = in.readU32();
  const uint32_t ackPoint = in.readU32();
  const uint32_t exitPoint = in.readU32();
  const uint32_t roundMarker = in.readU32();
  const uint16_t ssn = in.readU16();
  TsnRangeSet prevGaps, curGaps, rtxSet;
  readRangeSet(in, prevGaps);
  readRangeSet(in, curGaps);
  const int32_t peerWindow = int32_t(in.readU32());
  const bool rtoRecovery = in.readU8() != 0;
  const bool fastRecovery = in.readU8() != 0;
  model_.load(in);
  rtt_.load(in);
  // The estimator's limits are this stream's own and its estimates lie
  // within them: the RTO becomes a timer's milliseconds.
  if (rtt_.initialMs() != kRtoInitialMs || rtt_.minMs() != kRtoMinMs || rtt_.maxMs() != kRtoMaxMs ||
      rtt_.k() != kRtoK || !(rtt_.rto() >= kRtoMinMs) || !(rtt_.rto() <= kRtoMaxMs) ||
      !(rtt_.srtt() >= 0 && rtt_.srtt() <= 2147483647.0) ||
      !(rtt_.rttvar() >= 0 && rtt_.rttvar() <= 2147483647.0))
    badState();
  const uint32_t head = in.readU32();
  const uint32_t nextNew = in.readU32();
  readRangeSet(in, rtxSet);
  const uint32_t count = in.readU32();
  // The queue holds consecutive TSNs from the head, the sent ones first,
  // all within reach of the cumulative ack point.
  if (head != ackPoint + 1 || tsnLess(nextNew, head) || tsnLess(nextTsn, nextNew) ||
      nextTsn - head != count || nextNew - head > kMaxTsnDistance + 1 ||
      int64_t(nextTsn - nextNew) > limit_)
    badState();
  if (peerWindow > kMaxPeerWindow) badState();
  plat::CircularVector<Entry> queue;
  int64_t bytes[4] = {0, 0, 0, 0};
  uint64_t marked = 0;
  for (uint32_t i = 0; i < count; i++) {
    Entry e;
    readDataChunkRecord(in, &e.chunk);
    e.packet.load(in);
    e.state = in.readU32();
    e.transmissions = in.readU32();
    e.firstSendTime = int64_t(in.readU64());
    e.horizon = in.readU32();
    e.misses = in.readU32();
    e.rttEligible = in.readU8() != 0;
    const bool sent = tsnLess(e.chunk.tsn, nextNew);
    if (e.chunk.tsn != head + i || e.state > kMarked || sent == e.unsent() || e.misses >= 3 ||
        e.chunk.length == 0)
      badState();
    if (e.rtxable()) {
      if (!rtxSet.contains(e.chunk.tsn)) badState();
      marked++;
    }
    bytes[e.state] += e.chunk.length;
    queue.pushBack(e);
  }
  if (rtxSet.covered() != marked || bytes[kUnsent] > limit_) badState();
  const uint64_t acked = in.readU64();
  const uint64_t resent = in.readU64();
  const uint32_t accepted = in.readU32();
  uint32_t counted[4];
  for (int s = 0; s < 4; s++)
    counted[s] = in.readU32();
  const uint32_t staged = in.readU32();
  const uint32_t stagingSize = in.readU32();
  for (int s = 0; s < 4; s++) {
    if (int64_t(counted[s]) != bytes[s]) badState();
  }
  if (stagingSize != uint32_t(kStagingSize) || staged > stagingSize) badState();
  // Gap sets name only sent TSNs after the ack point.
  for (const TsnRangeSet* g : {&prevGaps, &curGaps}) {
    if (!g->empty() &&
        (!tsnLess(ackPoint, (*g)[0].start) || tsnLess(nextNew, (*g)[g->size() - 1].end)))
      badState();
  }
  // readBytes may hand back its own buffer rather than fill ours.
  std::vector<char> area(kStagingSize);
  const char* unflushed = static_cast<const char*>(in.readBytes(area.data(), kStagingSize));
  nextTsn_ = nextTsn;
  ackPoint_ = ackPoint;
  exitPoint_ = exitPoint;
  roundMarker_ = roundMarker;
  ssn_ = ssn;
  prevGaps_ = std::move(prevGaps);
  curGaps_ = std::move(curGaps);
  peerWindow_ = peerWindow;
  rtoRecovery_ = rtoRecovery;
  fastRecovery_ = fastRecovery;
  headTsn_ = head;
  nextNewTsn_ = nextNew;
  rtxSet_ = std::move(rtxSet);
  queue_ = std::move(queue);
  chunksAcked_ = acked;
  chunksResent_ = resent;
  for (int s = 0; s < 4; s++)
    bytes_[s] = bytes[s];
  // Only the low 32 bits of the stream position travel.
  accepted_ = accepted;
  open_ = false;
  ptr = end = nullptr;
  sinceFlush_ = 0;
  firstSinceFlush_ = true;
  // Written but not flushed: into the open entry, cut only when flushed;
  // more than an entry holds (an earlier build staged up to 16 KiB) is cut
  // into chunks now.
  for (uint32_t done = 0; done < staged;) {
    if (open_) closeOpen();
    const uint32_t rest = staged - done;
    openEntry(rest <= uint32_t(kSctpMaxUserData) && done == 0 ? int(rest) : 1);
    const int n = int(std::min<uint32_t>(uint32_t(end - ptr), staged - done));
    std::memcpy(ptr, unflushed + done, size_t(n));
    ptr += n;
    done += uint32_t(n);
  }
  if (bytes_[kInFlight] + bytes_[kMarked] > 0) timer_.start(int(rtt_.rto()));
  checkQueue();
}

void SctpOutStream::checkQueue() const {
  PLAT_INVARIANT_DETAIL(headTsn_ == ackPoint_ + 1, "head %u, ack point %u", headTsn_, ackPoint_);
  PLAT_INVARIANT_DETAIL(!tsnLess(nextNewTsn_, headTsn_) && !tsnLess(nextTsn_, nextNewTsn_) &&
                            nextTsn_ - headTsn_ == queued(),
                        "head %u, next new %u, next %u, %zu queued", headTsn_, nextNewTsn_,
                        nextTsn_, queued());
  PLAT_INVARIANT(nextNewTsn_ == headTsn_ || !queue_[nextNewTsn_ - 1 - headTsn_].unsent());
  PLAT_INVARIANT(nextNewTsn_ == nextTsn_ || queue_[nextNewTsn_ - headTsn_].unsent());
  PLAT_INVARIANT(bytes_[kUnsent] >= 0 && bytes_[kInFlight] >= 0 && bytes_[kGapAcked] >= 0 &&
                 bytes_[kMarked] >= 0);
}

}  // namespace io
