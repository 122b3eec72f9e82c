#pragma once

// The per-path work of one association: the path MTU it has proven and
// probes for, with HEARTBEAT chunks padded to the size under test, and the
// keep-alive HEARTBEATs that, once the MTU is settled, sample the round trip
// for the retransmission time-out and count towards the error limit. The
// RTO estimator itself lives in the send stream, whose T3 timer uses it
// most; the path reads and feeds it.
//
// The heartbeat timer's states (saved with the association):
//   0  an MTU probe is to go at the timer
//   1  an MTU probe is out, of size lastProbeSize
//   2  settled: a keep-alive is to be queued at the timer
//   3  a keep-alive is queued: it rides on the next DATA packet, or goes
//      alone at the timer
//   4  a keep-alive is out
// Invariant: minMtu <= maxMtu; packets are never larger than minMtu, the
// size proven to pass.

#include <cstdint>

#include "io/sctp/SctpTrace.h"
#include "plat/Timer.h"

namespace plat {
class Exception;
}

namespace io {

class SctpOutStream;
class SctpPacketWriter;

class SctpPath : private plat::Timer::Callback, private SctpTraceSource {
 public:
  // What the path needs of its association.
  class Association {
   public:
    virtual uint16_t ownPort() = 0;
    virtual uint16_t peerPort() = 0;
    virtual uint32_t peerTag() = 0;
    // Sends a finished packet; raises DgramDropException when it was
    // dropped locally.
    virtual void sendPacket(const SctpPacketWriter& packet) = 0;
    // Largest payload of the datagram endpoint, 0 when unknown.
    virtual int maxPayload() = 0;
    // A payload size proven to pass (first: by the handshake).
    virtual void payloadVerified(int size, bool first) = 0;
    // The count of consecutive unanswered retransmissions, shared with the
    // send stream.
    virtual uint32_t errorCount() = 0;
    virtual void setErrorCount(uint32_t count) = 0;
    // The error limit was passed: the association times out.
    virtual void timeOut() = 0;
    // Sending failed: the association closes with this failure.
    virtual void pathFailed(const plat::Exception& failure) = 0;
    // Not even the smallest packet passes: the association ends.
    virtual void pathUnusable(const char* reason) = 0;
    virtual void trace(int level, const char* line) = 0;

   protected:
    ~Association() = default;
  };

  // association: not owned; outlives this. out: the send stream, whose
  // RTO estimator the path reads and feeds; outlives this.
  SctpPath(Association* association, SctpOutStream& out, int traceLevel);
  SctpPath(const SctpPath&) = delete;
  SctpPath& operator=(const SctpPath&) = delete;

  // Before the handshake.
  void setProbeEnabled(bool enabled) { probeEnabled_ = enabled; }
  // The MTU bounds from the settings and the endpoint, at connect or
  // accept.
  void setUp();
  // The size an INIT is padded to, which its INIT ACK then proves.
  int initProbe();
  void initAnswered();
  // Established: probing or keep-alives begin.
  void start();
  void stop();

  int packetSize() const;
  int rtoMs() const;
  // A HEARTBEAT ACK from the peer (first byte and declared length).
  void handleHeartbeatAck(const unsigned char* chunk, int length);
  // Puts a queued keep-alive into a packet being built; true when written.
  bool sendQueuedHeartbeat(SctpPacketWriter& packet, int room);

  // The saved state's part, and a load's: the queued chunks need packets
  // of need bytes.
  uint32_t heartbeatState() const { return heartbeatState_; }
  void setHeartbeatState(uint32_t state);
  void fitChunks(int need);

  int minMtu() const { return minMtu_; }
  int maxMtu() const { return maxMtu_; }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void trace(int level, const char* line) override { association_->trace(level, line); }
  void startPacket(SctpPacketWriter& packet);
  void send(SctpPacketWriter& packet);
  void mtuVerified(int size);
  int midpoint() const;
  int heartbeatTimeout();
  void sendMtuProbe();
  void mtuProbeFailed(int size, bool immediate);
  void reschedule(bool always);
  void timerExpired();

  Association* association_;  // not owned; outlives this
  SctpOutStream& out_;        // not owned; outlives this
  uint32_t heartbeatState_ = 0;
  plat::Timer heartbeatTimer_;
  int minMtu_;
  int maxMtu_;
  int nextProbe_;
  int probeFailures_ = 0;
  bool verified_ = false;
  int lastProbeSize_ = 0;
  bool probeEnabled_ = false;
};

}  // namespace io
