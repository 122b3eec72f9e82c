#pragma once

// The sending half of one association: the byte stream the connection
// writes is cut into DATA chunks of one whole message each, queued until
// the peer acknowledges them cumulatively, and sent in packets when the
// BBR pacer asks, within the congestion window and the peer's receive
// window. SACKs move chunks between in flight, gap-acknowledged and marked
// for retransmission; three miss indications mark a chunk for fast
// retransmission, and the T3-rtx timer marks everything in flight.
//
// Design notes.
// Each queued chunk is in one state (ChunkState): unsent, in flight,
// gap-acknowledged, or marked for retransmission.
// Invariants (checkQueue, in the debug builds; load refuses a saved state
// that breaks them):
//   - the queue holds the consecutive TSNs headTsn .. nextTsn - 1, and
//     headTsn is one past the peer's cumulative ack point;
//   - headTsn <= nextNewTsn <= nextTsn: the chunks before nextNewTsn have
//     been sent at least once, those from it on never;
//   - the byte counts per state are those of the queued chunks in it, so
//     none is negative;
//   - the marked chunks are exactly the retransmission set; no chunk is
//     sent beyond kMaxTsnDistance from the cumulative ack point;
//   - the queue neither grows nor shrinks during a send loop: the packets
//     of its batch borrow their chunks' payloads from the queue until they
//     are sent;
//   - the writer writes straight into the chunk after the last queued one
//     (the open entry, while open_): it has no TSN and is counted nowhere
//     until overrun or flush closes it; the stream's window [ptr, end) lies
//     inside its payload, or is empty when no entry is open.

#include <cstdint>
#include <memory>
#include <vector>

#include "io/BbrCallback.h"
#include "io/BbrModel.h"
#include "io/RttEstimator.h"
#include "io/TsnRangeSet.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "io/sctp/SctpTrace.h"
#include "plat/CircularVector.h"
#include "plat/Timer.h"
#include "rdr/OutStream.h"

namespace plat {
class Exception;
}

namespace rdr {
class InStream;
}

namespace io {

class SctpOutStream : public rdr::OutStream,
                      private plat::Timer::Callback,
                      private BbrCallback,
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
    // Sends finished packets in order and returns how many went out (at
    // least one): a failure of the first raises as sendPacket does, a later
    // one ends the count there.
    virtual int sendPackets(const SctpPacketWriter* packets, int count);
    // Puts a due SACK, then a due HEARTBEAT, into a packet whose first DATA
    // chunk needs dataBytes after them; returns the chunks written.
    virtual int bundleControl(SctpPacketWriter& packet, int dataBytes) = 0;
    // Raises the failure that closed the association, if any.
    virtual void rethrowError() = 0;
    // Sending failed: the association closes with this failure.
    virtual void outStreamFailed(const plat::Exception& failure) = 0;
    // The retransmission limit was passed: the association times out.
    virtual void timeOut() = 0;
    // The stream can take data again.
    virtual void markWritable() = 0;
    // The count of consecutive unanswered retransmissions.
    virtual uint32_t errorCount() = 0;
    virtual void setErrorCount(uint32_t count) = 0;
    // The datagram endpoint under the switch.
    virtual int64_t bandwidthLimit() = 0;  // bytes per second, -1: unlimited
    virtual int maxPayload() = 0;
    virtual void setRttHint(int64_t rtt) = 0;
    // One trace line, already formatted.
    virtual void trace(int level, const char* line) = 0;

   protected:
    ~Association() = default;
  };

  enum ChunkState : uint32_t { kUnsent = 0, kInFlight = 1, kGapAcked = 2, kMarked = 3 };

  // One DATA chunk of the queue.
  struct Entry {
    SctpDataChunk chunk;
    BbrPacketState packet;  // of its last transmission
    uint32_t state;
    uint32_t transmissions;
    int64_t firstSendTime;
    uint32_t horizon;  // next-new TSN at its last transmission
    uint32_t misses;
    bool rttEligible;

    bool unsent() const { return state == kUnsent; }
    bool inFlight() const { return state == kInFlight; }
    bool rtxable() const { return state == kMarked; }
  };

  // Written bytes between the pacer's wake-ups when a writer does not
  // flush; also the size of the unflushed-bytes area of a saved state.
  static constexpr int kStagingSize = 16384;
  // The retransmission time-out: first value, bounds, weight of the
  // variation.
  static constexpr int kRtoInitialMs = 3000;
  static constexpr int kRtoMinMs = 1000;
  static constexpr int kRtoMaxMs = 60000;
  static constexpr int kRtoK = 4;
  static constexpr int32_t kMaxPeerWindow = 0x800000;
  // The stream is writable again below this much unsent, so a writer that
  // fills it to the mark keeps about that much queued: several turns of the
  // loop at a gigabit, yet little enough that a payload is still in the
  // cache when it is checksummed and sent (with 1 MiB it had left it).
  static constexpr int kWritableMark = 0x40000;
  // Chunks further than this from the cumulative ack point wait, so that
  // the peer can always express them in a SACK.
  static constexpr uint32_t kMaxTsnDistance = 0xEFFE;
  static constexpr uint32_t kMaxErrors = 10;
  // A chunk sent this often is left to the retransmission timer, whose
  // back-off and error count handle a path that no longer passes it. Below
  // that, every resend follows proof of loss (a later chunk acknowledged):
  // behind a queue that overflows for a few round trips a chunk can be lost
  // three times in a row, and waiting a whole time-out for it stalls the
  // association.
  static constexpr uint32_t kMaxFastSends = 10;
  // Packets of a send loop handed to the association at once.
  static constexpr int kSendBatch = 64;

  // association: not owned; outlives the stream. logLevel: trace lines up
  // to this level are written.
  SctpOutStream(Association* association, int logLevel);
  ~SctpOutStream() override;
  SctpOutStream(const SctpOutStream&) = delete;
  SctpOutStream& operator=(const SctpOutStream&) = delete;

  // rdr::OutStream.
  uint64_t length() override;
  void flush() override;
  int unflushedBytes() override;
  int spaceAvailable() override;
  int overrun(int itemSize, int nItems) override;

  // Once the association is established. startTime: when the handshake
  // began (monotonic), for the first round-trip sample.
  void setInitialParameters(uint32_t peerWindow, uint32_t initialTsn, int64_t startTime);
  // Drops the never-sent chunks at the end of the queue.
  void discardUnsent();
  // Milliseconds the shutdown may take before the association gives up.
  int shutdownGuardTime();

  // One SACK chunk (first byte and declared length).
  void handleSack(const uint8_t* chunk, int length);
  // The cumulative TSN ack of a SHUTDOWN chunk.
  void handleShutdownTsn(uint32_t tsn);
  // A HEARTBEAT ACK's round trip; sendTime already bounded by the caller.
  void heartbeatRtt(int64_t now, int64_t sendTime);

  void logStats();

  // The stream's part of an association's saved state. load raises
  // plat::ProtocolError for a state that does not hold together.
  void save(rdr::OutStream& out);
  void load(rdr::InStream& in);

  // For the association.
  bool queueEmpty() const { return queued() == 0; }
  bool inFastRecovery() const { return fastRecovery_; }
  bool inRtoRecovery() const { return rtoRecovery_; }
  RttEstimator& rtt() { return rtt_; }
  BbrModel& model() { return model_; }
  plat::Timer& retransmissionTimer() { return timer_; }
  // Stops the retransmission and pacing timers (the association closed).
  void stopTimers();

  // Inspection.
  size_t queueSize() const { return queued(); }
  const Entry& entry(size_t i) const { return queue_[i]; }
  uint32_t headTsn() const { return headTsn_; }
  uint32_t nextNewTsn() const { return nextNewTsn_; }
  uint32_t nextTsn() const { return nextTsn_; }
  uint32_t cumulativeAck() const { return ackPoint_; }
  uint32_t fastRecoveryExit() const { return exitPoint_; }
  int32_t peerWindow() const { return peerWindow_; }
  // a_rwnd of the last SACK taken, before what is in flight is subtracted.
  uint32_t advertisedWindow() const { return advertisedWindow_; }
  int64_t stateBytes(ChunkState s) const { return bytes_[s]; }
  const TsnRangeSet& retransmissionSet() const { return rtxSet_; }
  uint64_t chunksAcked() const { return chunksAcked_; }
  uint64_t chunksResent() const { return chunksResent_; }

 private:
  struct AckContext;
  struct SendState;
  struct SendBatch;

  // BbrCallback.
  int sendPackets(int64_t now, int maxBytes) override;
  int payloadSize() override;
  int bytesInFlight() override;
  int bytesUnsent() override;
  int bytesToRetransmit() override;
  int packetsOutstanding() override;
  void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  bool handleTimeout(plat::Timer* timer) override;
  // SctpTraceSource: the lines go to the association.
  void trace(int level, const char* line) override { association_->trace(level, line); }
  int packetSize();
  Entry& at(uint32_t tsn) { return queue_[size_t(tsn - headTsn_)]; }
  void setState(Entry& e, uint32_t state);
  // Entries with a TSN: all but the open one.
  size_t queued() const { return queue_.size() - (open_ ? 1 : 0); }
  char* openData() { return reinterpret_cast<char*>(queue_.back().chunk.data); }
  int openLength() { return open_ ? int(ptr - openData()) : 0; }
  // A chunk's payload in a packet of its own.
  int chunkPayload();
  // What the open entry may hold: a packet's payload, or, for the first
  // entry after a flush, the rest of the packet of an unsent chunk before
  // it (so that small writes share packets).
  int openCapacity();
  // Opens an entry for at least need bytes.
  void openEntry(int need);
  // Gives the open entry (cut to the capacity first where it holds more)
  // its TSN and SSN and queues it; an empty one is dropped.
  void closeOpen();
  // Queues one written chunk of n bytes at the back.
  void queueChunk(Entry& e, int n);
  // After written chunks were queued: the pacer learns of them.
  void sendWritten(int64_t unsentBefore);
  int sendLoop(int64_t now, int budget, int cwnd, bool retransmissionsOnly);
  bool addEntry(SendState& st, uint32_t tsn);
  // After a send loop's last chunk: whether the next one to go must wait
  // for an acknowledgement (or there is none).
  bool nextWaitsForAnAck(const SendState& st);
  bool finishPacket(SendState& st);
  bool flushBatch(SendState& st);
  void markSent(SendState& st, int packet);
  void startPacket(SendState& st);
  bool nextMarked(uint32_t tsn, uint32_t* next) const;
  void rttUpdate(int64_t now, int64_t rtt);
  void recoveryChecks(const AckContext& ctx);
  void cumulativePart(AckContext& ctx);
  void gapTsn(AckContext& ctx, uint32_t tsn, bool newlyAcked, bool advanced);
  void takePacketState(AckContext& ctx, const Entry& e);
  void fastRetransmit(AckContext& ctx);
  void timerRule(bool headAcked);
  // An acknowledgement's round-trip and delivery samples.
  void sampleAck(const AckContext& ctx);
  // The peer's window after an acknowledgement (its a_rwnd given), and a
  // send for what it lets go.
  void reopenWindow(uint32_t rwnd);
  void raiseStateError();
  // The queue invariants of the notes above; nothing in an optimised build.
  void checkQueue() const;

  Association* association_;  // not owned; outlives this
  // Entry i holds TSN headTsn_ + i; the open entry, if any, comes last.
  plat::CircularVector<Entry> queue_;
  bool open_ = false;
  bool firstSinceFlush_ = true;  // the next entry opened follows a flush
  int64_t sinceFlush_ = 0;       // bytes of entries closed since the last flush
  uint32_t headTsn_ = 0;
  uint32_t nextNewTsn_ = 0;
  uint32_t nextTsn_ = 0;
  uint16_t ssn_ = 0;
  uint32_t ackPoint_ = 0xFFFFFFFFu;
  int32_t peerWindow_ = kMaxPeerWindow;
  uint32_t advertisedWindow_ = kMaxPeerWindow;  // not saved: the next SACK sets it
  bool fastRecovery_ = false;
  uint32_t exitPoint_ = 0xFFFFFFFFu;
  uint32_t roundMarker_ = 0;
  bool rtoRecovery_ = false;
  uint64_t accepted_ = 0;
  int64_t bytes_[4] = {0, 0, 0, 0};
  TsnRangeSet rtxSet_;
  TsnRangeSet prevGaps_;
  TsnRangeSet curGaps_;
  TsnSpanVector sackRanges_;  // parsing space, reused
  int64_t limit_;
  uint64_t chunksAcked_ = 0;
  uint64_t chunksResent_ = 0;
  BbrModel model_;
  RttEstimator rtt_;
  plat::Timer timer_;
};

}  // namespace io
