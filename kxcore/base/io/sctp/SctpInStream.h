#pragma once

// The receiving half of one association: DATA chunks in, put in TSN order,
// their user data appended to an in-memory byte stream that the connection
// reads; SACK chunks out, delayed by 40 ms or sent at once. Chunks that
// arrive early wait in a reassembly queue with one slot per TSN; the empty
// part of every slot is charged to an allowance, so a peer cannot make the
// queue hold much more than the window it was given.
//
// Invariants: the slots stand for consecutive TSNs, the first of them
// after the next TSN expected and less than half the TSN space ahead of
// it; the gap set names exactly the valid slots; the window never grows
// past its start and the allowance never goes below zero. load refuses a
// saved state that breaks them.

#include <cstdint>

#include "io/TsnRangeSet.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpTrace.h"
#include "plat/CircularVector.h"
#include "plat/Timer.h"
#include "rdr/MemIoStream.h"

namespace plat {
class Exception;
}

namespace io {

class SctpPacketWriter;

// States of an association, as far as its streams care.
enum class SctpState {
  Closed,
  CookieWait,
  CookieEchoed,
  Established,
  ShutdownPending,
  ShutdownSent,
  ShutdownReceived,
  ShutdownAckSent,
};

class SctpInStream : public rdr::MemIoStream,
                     private plat::Timer::Callback,
                     private SctpTraceSource {
 public:
  // What the stream needs of its association.
  class Association {
   public:
    virtual SctpState sctpState() = 0;
    // Size of the packets the association builds.
    virtual int packetSize() = 0;
    virtual uint16_t ownPort() = 0;
    virtual uint16_t peerPort() = 0;
    virtual uint32_t peerTag() = 0;
    // Sends a finished packet through the switch's endpoint; raises
    // DgramDropException when it was dropped locally.
    virtual void sendPacket(const SctpPacketWriter& packet) = 0;
    // New data for the reader.
    virtual void inStreamReadable() = 0;
    // Sending a SACK failed for another reason: the association ends.
    virtual void inStreamFailed(const plat::Exception& failure) = 0;
    // One trace line, already formatted.
    virtual void trace(int level, const char* line) = 0;
    // Packets already read from the socket wait to be handled on a later
    // pass of the loop.
    virtual bool inputWaiting() { return false; }

   protected:
    ~Association() = default;
  };

  static constexpr uint32_t kInitialWindow = 0x800000;
  static constexpr int kSackDelayMs = 40;
  static constexpr int kMaxQueueDepth = 65535;
  // Packets that share a SACK at most while no hole is open: those of one
  // pass of the loop, and of the next passes while packets already read
  // from the socket wait; a longer run sends one at once. Behind a hole the
  // bound is 2. A receiver that is behind its socket then acknowledges
  // about as often as the sender's bursts come, not once per pass of the
  // loop's batch limit: each SACK costs both ends a system call and the
  // kernel's whole path for one datagram.
  static constexpr uint32_t kMaxSackCoalesce = 128;
  // Passes a due SACK waits at most for packets already read: an endpoint
  // that stops handing them out does not hold it back.
  static constexpr int kMaxSackDeferrals = 8;

  // association: not owned; outlives the stream. logLevel: trace lines up
  // to this level are written.
  SctpInStream(Association* association, int logLevel);
  ~SctpInStream() override;

  struct DataResult {
    bool accepted = false;
    bool immediate = false;
  };
  // One DATA chunk of a packet (first byte and declared length).
  DataResult handleData(const uint8_t* chunk, int length);
  // After the last chunk of a packet: decides when to SACK.
  void endOfPacket(int dataChunks, bool anyAccepted, bool immediate);
  // Adds a due SACK to a packet being built; true when one was written.
  bool bundleSack(SctpPacketWriter& packet, bool onlyIfFits, int room);
  // False when the SACK packet was dropped locally (retried in 40 ms).
  bool sendSack();
  void writeShutdown(SctpPacketWriter& packet);

  uint32_t receiveWindow() const { return rwnd_; }
  uint32_t nextTsn() const { return nextTsn_; }
  void setNextTsn(uint32_t tsn) { nextTsn_ = tsn; }
  void stopSackTimer() {
    timer_.stop();
    deferredPasses_ = 0;
    urgent_ = false;
  }
  // The peer's data has ended.
  void endOfData() { closeWrite(); }

  void save(rdr::OutStream& out);
  // Raises plat::ProtocolError for a state that does not hold together,
  // the stream's end-of-data failure for a short one.
  void load(rdr::InStream& in);

  // Also reopens the window by the bytes the reader consumed.
  void setCheckpoint() override;

  // Inspection.
  int64_t slotAllowance() const { return allowance_; }
  size_t queueSlots() const { return slots_.size(); }
  const TsnRangeSet& gapSet() const { return gapSet_; }
  uint32_t sackPending() const { return pending_; }
  const plat::Timer& sackTimer() const { return timer_; }

 private:
  struct Slot {
    SctpDataChunk chunk;
    uint8_t flags;
    bool valid;
  };

  bool handleTimeout(plat::Timer* timer) override;
  void sackWritten();
  // SctpTraceSource: the lines go to the association.
  void trace(int level, const char* line) override { association_->trace(level, line); }
  int packetSize();
  // false: the window is full.
  bool deliver(uint32_t tsn, uint8_t flags, uint16_t ssn, uint16_t streamId, const uint8_t* data,
               int length, bool* immediate);
  bool enqueue(const SctpDataFields& d, bool* immediate);
  bool refuse(bool* immediate);
  void fill(Slot& slot, const SctpDataFields& d);
  void pushEmpty(bool front, uint32_t tsn);
  void drain();
  bool writeAck(SctpPacketWriter& packet, bool bundling, int room);
  void writeSack(SctpPacketWriter& packet, int gapBlocks);
  // The reassembly queue's invariants (see the class comment); nothing in
  // an optimised build.
  void checkSlots() const;

  Association* association_;  // not owned; outlives this
  uint32_t rwnd_ = kInitialWindow;
  int64_t allowance_ = kInitialWindow;
  uint32_t nextTsn_ = 0;
  uint16_t nextSsn_ = 0;
  bool expectBegin_ = true;
  plat::CircularVector<Slot> slots_;  // slot i holds TSN slots_[0].chunk.tsn + i
  TsnRangeSet gapSet_;                // TSNs of the valid slots
  uint32_t pending_ = 1;
  int deferredPasses_ = 0;  // passes the due SACK waited for packets read
  bool urgent_ = false;     // the due SACK answers more than the packet count
  uint64_t consumedMark_ = 0;  // reader position at the last checkpoint
  plat::Timer timer_;
};

}  // namespace io
