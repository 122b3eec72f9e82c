/*
 * Puts the DATA chunks of an association in TSN order and acknowledges them. handleData delivers a
 * chunk with the next TSN at once and parks a later one in slots_, from which drain delivers it
 * when the hole before it is filled. endOfPacket then decides whether a SACK goes out now or on
 * the timer. The window rwnd_ shrinks with data stored or queued and grows when setCheckpoint
 * finds bytes consumed, while gapSet_ names the valid slots and supplies the gap blocks of a SACK.
 * save and load write and restore this state.
 */
#include "io/sctp/SctpInStream.h"

#include <cstdio>
#include <cstring>

#include "io/DgramExceptions.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/Invariant.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

// Serial comparison that survives the wrap: 65535 comes before 0, because their difference is -1
// as a signed 16-bit value.
bool ssnLess(uint16_t a, uint16_t b) {
  return int16_t(uint16_t(a - b)) < 0;
}

[[noreturn]] void badState() {
  throw plat::ProtocolError("bad receive stream state");
}

}  // namespace

SctpInStream::SctpInStream(Association* association, int logLevel)
    : rdr::MemIoStream(nullptr, -1),
      SctpTraceSource(logLevel),
      association_(association),
      timer_(this) {}

SctpInStream::~SctpInStream() = default;

// A size outside 1 to kSctpMaxPacket is replaced by that maximum, so the writers and window tests
// here always get a usable value.
int SctpInStream::packetSize() {
  const int size = association_->packetSize();
  return size >= 1 && size <= kSctpMaxPacket ? size : kSctpMaxPacket;
}

SctpInStream::DataResult SctpInStream::handleData(const uint8_t* chunk, int length) {
  DataResult r;
  SctpDataFields d;
  if (!parseDataChunk(chunk, length, &d)) {
    SCTP_TRACEF(1, "Ignoring invalid DATA chunk");
    return r;
  }
  SCTP_TRACEF(3, "-> Received DATA: TSN=%u, SID=%u, SSN=%u, PPID=%u, IUBE=%d%d%d%d", d.tsn,
              unsigned(d.streamId), unsigned(d.ssn), d.ppid, (d.flags & kSctpFlagI) ? 1 : 0,
              (d.flags & kSctpFlagU) ? 1 : 0, (d.flags & kSctpFlagB) ? 1 : 0,
              (d.flags & kSctpFlagE) ? 1 : 0);
  if (tsnLess(d.tsn, nextTsn_)) {
    SCTP_TRACEF(3, "<- (end of DATA, stale TSN)");
    r.accepted = true;
    return r;
  }
  if (d.tsn == nextTsn_) {
    // A refusal leaves the next TSN where it was, so the chunk is taken when it is sent again and
    // there is room.
    if (!deliver(d.tsn, d.flags, d.ssn, d.streamId, d.payload, d.payloadLength, &r.immediate)) {
      SCTP_TRACEF(3, "<- (end of DATA)");
      return r;
    }
    // The front of the queue may now be next in turn; the whole run is delivered before the
    // association is told once that there is data.
    drain();
    association_->inStreamReadable();
  } else if (!enqueue(d, &r.immediate)) {
    SCTP_TRACEF(3, "<- (end of DATA)");
    return r;
  }
  r.accepted = true;
  if (d.flags & kSctpFlagI) {
    SCTP_TRACEF(3, "Scheduling immediate SACK, SACK-IMMEDIATELY requested");
    r.immediate = true;
  }
  SCTP_TRACEF(3, "<- (end of DATA)");
  return r;
}

// Returns true for a chunk that is finished with, stored or ignored, and false only when it
// exceeds the window. The next TSN, the next SSN and expectBegin_ move only after all checks, so
// an ignored chunk changes none of them.
bool SctpInStream::deliver(uint32_t tsn, uint8_t flags, uint16_t ssn, uint16_t streamId,
                           const uint8_t* data, int length, bool* immediate) {
  // Chunks against the transport's rules are consumed without effect; a
  // peer of ours never sends them.
  if (streamId != 0) {
    SCTP_TRACEF(3, "Ignoring chunk for SID=%u", unsigned(streamId));
    return true;
  }
  if (flags & kSctpFlagU) {
    SCTP_TRACEF(3, "Ignoring Unordered chunk");
    return true;
  }
  if (uint32_t(length) > rwnd_) {
    SCTP_TRACEF(3, "Scheduling immediate SACK, data exceeds rwnd");
    *immediate = true;
    return false;
  }
  const bool begin = (flags & kSctpFlagB) != 0;
  // A first fragment may skip SSNs but not go back, while a later fragment must match exactly.
  // With 5 expected, a beginning with 5 or 7 passes and one with 4 is ignored; a continuation
  // needs 5.
  if (begin ? ssnLess(ssn, nextSsn_) : ssn != nextSsn_) {
    SCTP_TRACEF(3, "Ignoring chunk with unexpected SSN");
    return true;
  }
  // A beginning is due only after an end: a B chunk inside an open message is ignored, and so is a
  // continuation when no message is open.
  if (begin != expectBegin_) {
    SCTP_TRACEF(3, "Ignoring chunk with unexpected Beginning bit");
    return true;
  }
  SCTP_TRACEF(3, "Returning next chunk: TSN=%u SSN=%u", tsn, unsigned(ssn));
  // In the shutdown states data is acknowledged and dropped, and so it is
  // after the peer's data ended (a saved state from another process may
  // hold an ended stream with an association still established).
  if (association_->sctpState() == SctpState::Established && !isClosed()) {
    rdr::OutStream& out = *this;
    out.writeBytes(data, length);
    // Charged only for bytes really stored; setCheckpoint gives them back once they are consumed.
    rwnd_ -= uint32_t(length);
  }
  const bool end = (flags & kSctpFlagE) != 0;
  nextTsn_++;
  // Only a last fragment moves on to the next SSN, with 65535 wrapping to 0. The others keep the
  // message's SSN, which its next fragment has to carry.
  nextSsn_ = uint16_t(ssn + (end ? 1 : 0));
  expectBegin_ = end;
  return true;
}

bool SctpInStream::refuse(bool* immediate) {
  SCTP_TRACEF(3, "Scheduling immediate SACK, data exceeds wasted space allowance");
  *immediate = true;
  return false;
}

// Adds a placeholder for a TSN that has not arrived. Its zero length makes drain return the full
// 1500 bytes to the allowance if the slot is dropped unfilled.
void SctpInStream::pushEmpty(bool front, uint32_t tsn) {
  Slot s;
  s.chunk.length = 0;
  s.chunk.tsn = tsn;
  s.chunk.ssn = 0;
  s.chunk.streamId = 0;
  s.flags = 0;
  s.valid = false;
  if (front)
    slots_.pushFront(s);
  else
    slots_.pushBack(s);
}

// Charges the payload to the window; the caller has already settled the allowance for the slot.
// The payload must fit the slot's 1500 bytes.
void SctpInStream::fill(Slot& slot, const SctpDataFields& d) {
  rwnd_ -= uint32_t(d.payloadLength);
  std::memcpy(slot.chunk.data, d.payload, size_t(d.payloadLength));
  slot.chunk.length = uint32_t(d.payloadLength);
  slot.chunk.tsn = d.tsn;
  slot.chunk.ssn = d.ssn;
  slot.chunk.streamId = d.streamId;
  slot.flags = d.flags;
  slot.valid = true;
  gapSet_.insert(d.tsn, d.tsn + 1);
  SCTP_TRACEF(3, "Queued chunk for reassembly: TSN=%u", d.tsn);
}

// slots_ is a run of consecutive TSNs, so a chunk's place follows from its distance to the front:
// before it, inside the run or past its end, with empty slots for the TSNs between. A slot takes
// 1500 bytes whatever its payload, and allowance_ limits the bytes wasted that way, separately
// from the window.
bool SctpInStream::enqueue(const SctpDataFields& d, bool* immediate) {
  const uint32_t t = d.tsn;
  const int64_t waste = kSctpMaxUserData - d.payloadLength;
  // Room for one more chunk stays free for the one the queue waits for:
  // with the window filled by data behind a hole, the chunk that fills it
  // would be refused every time and the association stall until it timed
  // out.
  if (uint64_t(d.payloadLength) + kSctpMaxUserData > rwnd_) {
    SCTP_TRACEF(3, "Scheduling immediate SACK, data exceeds rwnd");
    *immediate = true;
    return false;
  }
  if (slots_.empty()) {
    if (allowance_ < waste) return refuse(immediate);
    pushEmpty(false, t);
    allowance_ -= waste;
    fill(slots_.back(), d);
    return true;
  }
  const uint32_t first = slots_.front().chunk.tsn;
  const int64_t n = int64_t(slots_.size());
  if (tsnLess(t, first)) {
    // The unsigned difference stays right across the TSN wrap: front 1 and chunk 0xFFFFFFFE are 3
    // apart.
    const int64_t depth = int64_t(uint32_t(first - t));
    if (n > kMaxQueueDepth - 1 || depth > kMaxQueueDepth) {
      SCTP_TRACEF(3, "Dropping packet due to excessive queue depth");
      return false;
    }
    // With front 100 and chunk 97 of 1200 bytes the depth is 3: its own slot wastes 300 and the
    // empty slots 98 and 99 waste 3000, so the cost is 3300.
    const int64_t cost = waste + int64_t(kSctpMaxUserData) * (depth - 1);
    // Tested before any slot is pushed, so a refusal leaves the queue as it was.
    if (allowance_ < cost) return refuse(immediate);
    // Works downwards to keep the run consecutive and pushes the chunk's own slot last, which puts
    // it at the front for fill.
    for (uint32_t tsn = first - 1; tsn != t; tsn--)
      pushEmpty(true, tsn);
    pushEmpty(true, t);
    allowance_ -= cost;
    fill(slots_.front(), d);
    return true;
  }
  const int64_t depth = int64_t(uint32_t(t - first));
  if (depth < n) {
    Slot& slot = slots_[size_t(depth)];
    if (slot.valid) {
      SCTP_TRACEF(3, "Chunk already queued: TSN=%u", t);
      return false;
    }
    // The empty slot was charged 1500 as waste; 1200 bytes arriving give 1200 back and leave 300,
    // as if the chunk had been queued directly.
    allowance_ += d.payloadLength;
    fill(slot, d);
    return true;
  }
  if (n > kMaxQueueDepth - 1 || depth > kMaxQueueDepth) {
    SCTP_TRACEF(3, "Dropping packet due to excessive queue depth");
    return false;
  }
  // With front 100, two slots and chunk 104 the depth is 4, so 102 and 103 become empty slots and
  // 1200 bytes cost 300 + 3000.
  const int64_t cost = waste + int64_t(kSctpMaxUserData) * (depth - n);
  if (allowance_ < cost) return refuse(immediate);
  for (uint32_t tsn = first + uint32_t(n); tsn != t; tsn++)
    pushEmpty(false, tsn);
  pushEmpty(false, t);
  allowance_ -= cost;
  fill(slots_.back(), d);
  return true;
}

// Delivers from the front while it holds the next TSN, and drops an empty slot found there. With
// 11 and 13 queued and 10 just delivered, 11 goes out, the empty slot 12 is popped and 13 ends the
// loop. The front is then past the next TSN again, as checkSlots demands.
void SctpInStream::drain() {
  while (!slots_.empty()) {
    Slot& slot = slots_.front();
    PLAT_ASSERT(!tsnLess(slot.chunk.tsn, nextTsn_));
    if (slot.chunk.tsn != nextTsn_) break;
    allowance_ += kSctpMaxUserData - int64_t(slot.chunk.length);
    if (slot.valid) {
      // Given back first because deliver charges stored bytes again. This also guarantees that its
      // window test passes, which the assertion below relies on.
      rwnd_ += slot.chunk.length;
      bool immediate = false;
      const bool accepted = deliver(slot.chunk.tsn, slot.flags, slot.chunk.ssn, slot.chunk.streamId,
                                    slot.chunk.data, int(slot.chunk.length), &immediate);
      PLAT_ASSERT(accepted);
    }
    gapSet_.erase(0, slot.chunk.tsn, slot.chunk.tsn + 1);
    slots_.popFront();
    // A chunk consumed without effect leaves next TSN where it was: the
    // rest of the queue waits for it.
  }
}

void SctpInStream::endOfPacket(int dataChunks, bool anyAccepted, bool immediate) {
  checkSlots();
  if (dataChunks <= 0) return;
  // Counts packets with DATA since the last SACK, not chunks; handleTimeout sends nothing while it
  // is 0.
  pending_++;
  const char* reason;
  if (association_->sctpState() == SctpState::ShutdownSent) {
    reason = "SHUTDOWN-SENT";
  } else if (!slots_.empty()) {
    reason = "gap in queue";
  } else if (!anyAccepted) {
    reason = "all DATA chunks in packet already received";
  } else if (immediate || pending_ >= 2) {
    reason = pending_ < 3 ? "immediate SACK requested for chunk" : "SACK already pending";
  } else {
    // A single packet of in-order data waits for a second one, for the delay to pass or for
    // bundleSack to take the SACK along.
    if (timer_.isRunning()) {
      SCTP_TRACEF(3, "Marking SACK pending, SACK already scheduled");
    } else {
      SCTP_TRACEF(3, "Marking SACK pending, sending SACK in %dms", kSackDelayMs);
      timer_.start(kSackDelayMs);
    }
    return;
  }
  SCTP_TRACEF(3, "Scheduling immediate SACK, %s", reason);
  // Only the every-second-packet rule may wait for packets already read.
  if (!anyAccepted || immediate || !slots_.empty() ||
      association_->sctpState() != SctpState::Established)
    urgent_ = true;
  // At 0 ms the SACK goes on the next pass of the loop, so the packets read
  // in one pass share it, as a TCP receiver acknowledges a coalesced run of
  // segments once: on a fast path a SACK per second packet costs a system
  // call for every two and as much again for the sender to read it.
  // Behind a hole the sender counts SACKs to find its loss: then every
  // third packet of a pass sends one at once.
  const uint32_t coalesce = slots_.empty() ? kMaxSackCoalesce : 2;
  // A timer still running with the long delay is restarted at 0, since the SACK is now due.
  if (!timer_.isRunning() || timer_.getInterval() != 0) {
    timer_.start(0);
  } else if (pending_ <= coalesce) {
    SCTP_TRACEF(3, "  (SACK timer already started, coalescing)");
  } else {
    SCTP_TRACEF(3, "  (SACK timer already started, handling now)");
    // When the packet is dropped, sendSack restarts the timer itself and the counters stay, so
    // that the retry still finds a SACK to send.
    if (sendSack()) sackWritten();
  }
}

bool SctpInStream::handleTimeout(plat::Timer*) {
  SCTP_TRACEF(3, "=> Handling SACK timer");
  if (pending_ == 0) {
    SCTP_TRACEF(3, "Already SACKed end of burst");
  } else if (timer_.getInterval() == 0 && !urgent_ && pending_ < kMaxSackCoalesce &&
             deferredPasses_ < kMaxSackDeferrals && slots_.empty() &&
             association_->sctpState() == SctpState::Established &&
             association_->inputWaiting()) {
    // The loop's batch limit ended this pass with packets already read: the
    // burst goes on, and one SACK covers the rest on a later pass.
    SCTP_TRACEF(3, "  (packets already read wait, coalescing)");
    // Counted so that a steady flow of waiting packets can put the SACK off only kMaxSackDeferrals
    // times in a row.
    deferredPasses_++;
    timer_.start(0);
  } else if (sendSack()) {
    sackWritten();
  }
  SCTP_TRACEF(3, "<= (end of SACK timer)");
  return false;
}

void SctpInStream::sackWritten() {
  pending_ = 0;
  deferredPasses_ = 0;
  urgent_ = false;
}

// Lets an outgoing packet carry the SACK the timer is waiting to send. The timer is not stopped:
// when it fires it finds pending_ at 0 and sends nothing, unless more data has come.
bool SctpInStream::bundleSack(SctpPacketWriter& packet, bool onlyIfFits, int room) {
  if (!timer_.isRunning() || association_->sctpState() == SctpState::ShutdownSent) return false;
  if (!writeAck(packet, onlyIfFits, room)) return false;
  sackWritten();
  return true;
}

// Returns false only for a dropped datagram, with the timer already set for another try.
bool SctpInStream::sendSack() {
  SctpPacketWriter packet(packetSize());
  const uint32_t tag = association_->peerTag();
  try {
    packet.writeCommonHeader(association_->ownPort(), association_->peerPort(), tag);
    SCTP_TRACEF(3, "-> Sending SACK packet -> %u", tag);
    writeAck(packet, false, packet.room());
    SCTP_TRACEF(3, "<- (end of SACK packet)");
    if (packet.size() > kSctpCommonHeader) {
      packet.finish();
      association_->sendPacket(packet);
    }
  } catch (DgramDropException&) {
    SCTP_TRACEF(1, "SACK dropped, resending in %dms", kSackDelayMs);
    timer_.start(kSackDelayMs);
    return false;
  } catch (plat::Exception& e) {
    SCTP_TRACEF(1, "Failed to send SACK: %s", e.message());
    // Any other failure is the association's to handle and counts as written, so the callers clear
    // the pending state instead of retrying.
    association_->inStreamFailed(e);
  }
  return true;
}

void SctpInStream::writeShutdown(SctpPacketWriter& packet) {
  SCTP_TRACEF(3, "Sending SHUTDOWN chunk, Cumulative TSN Ack=%u", nextTsn_ - 1);
  writeShutdownChunk(packet, nextTsn_ - 1);
}

// In SHUTDOWN-SENT the SHUTDOWN chunk itself carries the cumulative acknowledgement, and a SACK is
// added only to report gaps. When bundling, nothing is shortened: what does not fit whole is not
// written.
bool SctpInStream::writeAck(SctpPacketWriter& packet, bool bundling, int room) {
  int g = int(gapSet_.size() > 0xFFFF ? 0xFFFF : gapSet_.size());
  if (association_->sctpState() == SctpState::ShutdownSent) {
    if (bundling) return false;
    const int need = 8 + 4 * g + (g > 0 ? 16 : 0);
    // SHUTDOWN takes 8 bytes, SACK 16 and a gap block 4. Five blocks need 44; with room for 30,
    // (30 - 24) / 4 leaves one block.
    if (room < need) g = room - 8 - 16 > 0 ? (room - 8 - 16) / 4 : 0;
    writeShutdown(packet);
    if (g > 0) writeSack(packet, g);
    return true;
  }
  if (room < 16 + 4 * g) {
    if (bundling) return false;
    // Keeps the blocks that fit, lowest TSNs first: five need 36 bytes, and room for 30 leaves (30
    // - 16) / 4 = 3.
    g = room - 16 > 0 ? (room - 16) / 4 : 0;
  }
  writeSack(packet, g);
  return true;
}

void SctpInStream::writeSack(SctpPacketWriter& packet, int gapBlocks) {
  const uint32_t ackTsn = nextTsn_ - 1;
  const TsnSpanVector& gapAcks = gapSet_.ranges();
  // Ranges beyond 16-bit offsets cannot be written; they are the last ones.
  size_t usable = gapAcks.size();
  // The end offset of a block is its last TSN less the acknowledged one, which equals end -
  // nextTsn_: with next TSN 100, the range [103, 105) ends at offset 5.
  while (usable > 0 && gapAcks[usable - 1].end - nextTsn_ >= 0x10000u)
    usable--;
  const int nGapAcks = int(size_t(gapBlocks) < usable ? size_t(gapBlocks) : usable);
  PLAT_ASSERT(!nGapAcks || tsnLess(ackTsn + 1, gapAcks[0].start));
  // A window smaller than one packet is announced as 0, so the peer does not fill it with small
  // pieces; setCheckpoint announces the space once it is released.
  const uint32_t window = rwnd_ < uint32_t(packetSize()) ? 0 : rwnd_;
  SCTP_TRACEF(3, "Sending SACK chunk, Cumulative TSN Ack=%u, Advertised Rwnd=%u", ackTsn, window);
  if (traceLevel_ >= 3) {
    for (int i = 0; i < nGapAcks; i++)
      SCTP_TRACEF(3, "    gap ACK [%u, %u]", gapAcks[size_t(i)].start, gapAcks[size_t(i)].end - 1);
  }
  writeSackChunk(packet, ackTsn, window, gapAcks, nGapAcks);
}

// Returns the bytes consumed since the last checkpoint to the window; consumedMark_ remembers how
// far that has been done, so no byte is counted twice.
void SctpInStream::setCheckpoint() {
  const uint64_t position = pos();
  rdr::MemIoStream::setCheckpoint();
  const uint64_t released = position - consumedMark_;
  consumedMark_ = position;
  if (released == 0) return;
  const uint32_t before = rwnd_;
  const uint64_t grown = uint64_t(rwnd_) + released;
  rwnd_ = grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(grown);
  // With packets of 1400 bytes this holds below 5600, where the peer may be waiting for space.
  // urgent_ keeps handleTimeout from deferring this SACK, and pending_ must be at least 1 or it
  // would be skipped as already sent.
  if (before < uint32_t(4 * packetSize())) {
    SCTP_TRACEF(2, "Scheduling immediate SACK, space released from receive buffers");
    urgent_ = true;
    timer_.start(0);
    if (pending_ < 1) pending_ = 1;
  }
}

// The order and widths of the fields are the format that load reads, so both must change together.
// Empty slots are saved too, as the run has to stay consecutive.
void SctpInStream::save(rdr::OutStream& out) {
  writeState(out);
  out.writeU32(rwnd_);
  out.writeU32(uint32_t(allowance_));
  out.writeU32(nextTsn_);
  out.writeU16(nextSsn_);
  out.writeU8(expectBegin_ ? 1 : 0);
  out.writeU32(uint32_t(slots_.size()));
  for (size_t i = 0; i < slots_.size(); i++) {
    writeDataChunkRecord(out, slots_[i].chunk);
    out.writeU8(slots_[i].flags);
    out.writeU8(slots_[i].valid ? 1 : 0);
  }
  writeRangeList(out, gapSet_);
  out.writeU32(pending_);
}

// Reads the queue, window and counters into locals and assigns them only after all checks, so a
// bad record leaves those members as they were. The base stream's state has been replaced by then.
void SctpInStream::load(rdr::InStream& in) {
  readState(in);
  // Starts the mark at the restored position; otherwise the first checkpoint would give bytes
  // consumed before the save back to the window again.
  consumedMark_ = pos();
  const uint32_t rwnd = in.readU32();
  const uint32_t allowance = in.readU32();
  const uint32_t nextTsn = in.readU32();
  const uint16_t nextSsn = in.readU16();
  const bool expectBegin = in.readU8() != 0;
  const uint32_t count = in.readU32();
  // Neither the window nor the allowance ever grows past its start.
  if (rwnd > kInitialWindow || allowance > kInitialWindow) badState();
  if (count > uint32_t(kMaxQueueDepth)) badState();
  plat::CircularVector<Slot> slots;
  uint64_t valid = 0;
  for (uint32_t i = 0; i < count; i++) {
    Slot s;
    readDataChunkRecord(in, &s.chunk);
    s.flags = in.readU8();
    s.valid = in.readU8() != 0;
    // Slots stand for consecutive TSNs after the next one expected, less
    // than half the TSN space ahead, where "after" is ambiguous.
    const uint32_t ahead = s.chunk.tsn - nextTsn;
    if (ahead == 0 || ahead >= 0x80000000u) badState();
    if (i > 0 && s.chunk.tsn != slots.back().chunk.tsn + 1) badState();
    if (s.valid) valid++;
    slots.pushBack(s);
  }
  TsnRangeSet gaps;
  readRangeSet(in, gaps);
  const uint32_t pending = in.readU32();
  // The gap set must name exactly the valid slots.
  if (gaps.covered() != valid) badState();
  // Slots have distinct TSNs, so equal totals and every valid slot being in the set prove that the
  // two match exactly.
  for (size_t i = 0; i < slots.size(); i++) {
    if (slots[i].valid && !gaps.contains(slots[i].chunk.tsn)) badState();
  }
  rwnd_ = rwnd;
  allowance_ = allowance;
  nextTsn_ = nextTsn;
  nextSsn_ = nextSsn;
  expectBegin_ = expectBegin;
  slots_ = std::move(slots);
  gapSet_ = std::move(gaps);
  pending_ = pending;
  checkSlots();
}

// The front must lie past the next TSN, since a slot at that TSN would have been delivered or
// dropped. The last TSN must equal the first plus the count less one, because enqueue finds slots
// by distance.
void SctpInStream::checkSlots() const {
  PLAT_INVARIANT(slots_.size() <= size_t(kMaxQueueDepth));
  if (!slots_.empty()) {
    const uint32_t first = slots_.front().chunk.tsn;
    PLAT_INVARIANT_DETAIL(tsnLess(nextTsn_, first) && first - nextTsn_ < 0x80000000u,
                          "next TSN %u, first slot %u", nextTsn_, first);
    PLAT_INVARIANT(slots_.back().chunk.tsn == first + uint32_t(slots_.size() - 1));
  }
  PLAT_INVARIANT(rwnd_ <= kInitialWindow && allowance_ >= 0);
}

}  // namespace io
