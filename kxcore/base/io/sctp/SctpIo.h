#pragma once

// One association of the datagram transport: a reliable, ordered byte
// connection between two ports of a port-keyed datagram switch, offered as
// an io::Io. The receive and send streams are its members and call back
// into it for everything that concerns the association as a whole: its
// state, its tags, sending packets and failing.
//
// It comes from connect (the active side), from accept (a listener that
// took a valid COOKIE ECHO) or from the saved state of another process.
// Handler events run from zero-delay timers, never from inside packet
// processing. From its user's shutdown on it finishes on its own and
// deletes itself.
//
// Design notes.
// States (SctpState) and what holds in each:
//   CLOSED             not yet begun, or ended: no timer runs but the
//                      events that tell the user; an error, if any, is
//                      kept for it
//   COOKIE-WAIT        our INIT is out (INIT timer); the peer's tag is 0
//   COOKIE-ECHOED      the peer's cookie is echoed (COOKIE timer); both
//                      tags and both initial TSNs are known
//   ESTABLISHED        data flows both ways; the path probes the MTU or
//                      sends keep-alives
//   SHUTDOWN-PENDING   our user shut down: no new data, the queue drains
//                      (guard timer)
//   SHUTDOWN-SENT      our queue is empty and acknowledged, SHUTDOWN is out
//                      (shutdown timer); the peer's DATA is still taken
//   SHUTDOWN-RECEIVED  the peer's data ended; the user writes no more, but
//                      all it wrote still goes; once the user shut down too
//                      (guard timer) and all is acknowledged, SHUTDOWN ACK
//   SHUTDOWN-ACK-SENT  SHUTDOWN ACK is out (shutdown timer), waiting for
//                      SHUTDOWN COMPLETE
// An association that ends by sending SHUTDOWN COMPLETE leaves, where no
// listener serves its port, a SctpShutdownAnswer on its switch for a while,
// in case that last packet is lost.
// Which chunk a state takes is one table (handlerFor): a chunk type and a
// state name a handler, or none, and the handler checks the tag. A chunk
// is looked up in the state its predecessor in the packet left.
// Invariants: the verification tag of every packet sent is the peer's
// (0 only for INIT); packets are no larger than the size the path has
// proven, but for its MTU probes and a COOKIE ECHO that needs more; the
// user hears of the association (writable) only once it is
// established (reported); the user's handler is called only from the
// event timers, and only completeEvent deletes the association. The send
// stream's queue invariants are in SctpOutStream.h.

#include <cstdint>
#include <memory>
#include <vector>

#include "io/Io.h"
#include "io/IoTransportDetails.h"
#include "io/PacketAcceptor.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpOutStream.h"
#include "io/sctp/SctpPath.h"
#include "io/sctp/SctpTrace.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace plat {
class Exception;
class LogSrc;
}  // namespace plat

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class IoHandler;
class PortDgramSwitch;

class SctpIo : public Io,
               public PacketAcceptor,
               private plat::Timer::Callback,
               private SctpInStream::Association,
               private SctpOutStream::Association,
               private SctpPath::Association,
               private SctpTraceSource {
 public:
  // The connecting side's owner, told when the peer first answers.
  class Progress {
   public:
    virtual void peerAnswered(SctpIo* association) = 0;

   protected:
    ~Progress() = default;
  };

  static constexpr int kInitTimeoutMs = 500;
  static constexpr int kMaxInitRetransmits = 5;
  static constexpr int kMaxShutdownTimeoutMs = 60000;

  SctpIo(uint16_t ownPort, uint16_t peerPort);
  ~SctpIo() override;

  // Before connect or accept.
  void setProbeEnabled(bool enabled) { path_.setProbeEnabled(enabled); }

  // Starts the handshake from CLOSED. progress: not owned, may be null;
  // outlives the handshake.
  void connect(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, Progress* progress);
  // An association the listener made from a valid cookie: established at
  // once. cookieTime: the cookie's creation time, the round trip's start.
  void accept(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint32_t ownTag,
              uint32_t peerTag, uint32_t peerRwnd, uint32_t ownInitialTsn, uint32_t peerInitialTsn,
              uint64_t cookieTime);

  // io::Io.
  void setHandler(IoHandler* handler, bool wantRead = true) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  IoTransportDetails* transportDetails() override;
  const char* displayName() override;
  plat::String peerEndpoint() override;
  plat::String resolvedPeerEndpoint() override;
  plat::String peerAddress() override;
  plat::String myEndpoint() override;
  void setTimeout(int) override {}

  // io::PacketAcceptor.
  void handlePacket(int length, const unsigned char* bytes) override;
  void handleError(const plat::Exception& failure) override;

  // Called by the send stream (and the heartbeat and shutdown paths).
  void markWritable() override;
  void rethrowError() override;
  void timeOut() override;
  // Sends ABORT with a User-Initiated Abort cause; changes no state.
  void sendAbort(const char* reason);

  // Moving to another process: the flags, the association and both
  // streams. loadState fills an association made with ports 0 and 0, and
  // raises plat::ProtocolError (or the stream's end of data) for a saved
  // form that does not hold together; it starts no timer.
  void saveState(rdr::OutStream& out);
  void loadState(rdr::InStream& in);
  // Replaces the share of the switch and registers on the new one.
  void setDgramSwitch(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch);
  // The state went to another process: this one dies silently. It stops
  // its timers and takes no more packets, so that it neither resends,
  // acknowledges nor consumes what the new association now owns.
  void setTransferred();

  // Inspection.
  SctpState state() const { return state_; }
  uint32_t ownTag() const { return ownTag_; }
  uint32_t peerTagValue() const { return peerTag_; }
  int minMtu() const { return path_.minMtu(); }
  int maxMtu() const { return path_.maxMtu(); }
  uint32_t errorCountValue() const { return errorCount_; }
  bool reported() const { return reported_; }
  bool wantsRead() const { return wantRead_; }
  const plat::Exception* storedError() const { return error_.get(); }
  SctpInStream& inStream() { return in_; }
  SctpOutStream& outStream() { return out_; }
  // Associations alive in this process.
  static size_t liveCount();

  static const char* stateName(SctpState state);
  // The trace level in force ("_SctpLogging"), and where trace lines go.
  static int traceLevelSetting();
  static plat::LogSrc& traceLog();
  // Indentation of the trace lines, so that a listener's lines and those
  // of the association it makes nest.
  int traceIndent() const { return indent_; }
  void setTraceIndent(int indent) { indent_ = indent; }
  // At process exit: tells a peer still connected that the association is
  // gone.
  void abandon();

 private:
  // What the connection offers above its streams: its switch, on which
  // further datagram channels share the peer.
  class Details : public IoTransportDetails {
   public:
    explicit Details(SctpIo* owner) : owner_(owner) {}
    plat::SharedPtr<PortDgramSwitch> dgramSwitch() override { return owner_->switch_; }

   private:
    SctpIo* owner_;  // not owned; owns this
  };

  // Both streams' association.
  SctpState sctpState() override { return state_; }
  int packetSize() override;
  uint16_t ownPort() override { return ownPort_; }
  uint16_t peerPort() override { return peerPort_; }
  uint32_t peerTag() override { return peerTag_; }
  void sendPacket(const SctpPacketWriter& packet) override;
  int sendPackets(const SctpPacketWriter* packets, int count) override;
  void trace(int level, const char* line) override;
  // Receive stream.
  void inStreamReadable() override { markReadable(); }
  void inStreamFailed(const plat::Exception& failure) override { transportError(failure); }
  bool inputWaiting() override;
  // Send stream.
  int bundleControl(SctpPacketWriter& packet, int dataBytes) override;
  void outStreamFailed(const plat::Exception& failure) override { transportError(failure); }
  uint32_t errorCount() override { return errorCount_; }
  void setErrorCount(uint32_t count) override { errorCount_ = count; }
  int64_t bandwidthLimit() override;
  int maxPayload() override;
  void setRttHint(int64_t rtt) override;
  // The path.
  void payloadVerified(int size, bool first) override;
  void pathFailed(const plat::Exception& failure) override { transportError(failure); }
  void pathUnusable(const char* reason) override;

  bool handleTimeout(plat::Timer* timer) override;

  bool tracing(int level) const override;
  int rtoMs();
  void setState(SctpState s);
  void join(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch);
  void leaveSwitch();
  // Builds the common header into packet for the given tag.
  void startPacket(SctpPacketWriter& packet, uint32_t tag);
  void send(SctpPacketWriter& packet);

  // One chunk of a packet being walked, with the packet's verification tag.
  struct Chunk {
    const unsigned char* bytes;  // the chunk's first byte
    int length;                  // declared length
    uint8_t type;
    uint8_t flags;
    uint32_t tag;
    bool own;  // the tag is ours
  };
  // What a handler made of its chunk: taken (or ignored as invalid, which
  // it traces); not expected here; the rest of the packet is not to be
  // processed; the packet ends here, the association with it.
  enum class Taken { Yes, Unexpected, StopWalk, EndPacket };
  using ChunkHandler = Taken (SctpIo::*)(const Chunk&);
  // What the walk of one packet gathers.
  struct PacketWalk {
    int dataChunks = 0;
    bool anyAccepted = false;
    bool immediate = false;
    bool errorAnswered = false;  // an ERROR went out for this packet
  };
  static constexpr size_t kStateCount = size_t(SctpState::ShutdownAckSent) + 1;

  void processChunks(const unsigned char* bytes, int length, uint32_t tag);
  // The handler of a chunk type in a state, from one table; null where the
  // chunk is not expected.
  static ChunkHandler handlerFor(uint8_t type, SctpState state);
  // The handlers, named after the sections of RFC 4960 they follow.
  Taken handleData_6_2(const Chunk& c);
  Taken handleInit_5_2_1(const Chunk& c);  // simultaneous open
  Taken handleInitAck_5_1(const Chunk& c);
  Taken handleSack_6_2_1(const Chunk& c);
  Taken handleHeartbeat_8_3(const Chunk& c);
  Taken handleHeartbeatAck_8_3(const Chunk& c);
  Taken handleAbort_9_1(const Chunk& c);
  Taken handleShutdown_9_2(const Chunk& c);
  Taken handleShutdownAck_9_2(const Chunk& c);
  Taken handleError_3_3_10(const Chunk& c);
  Taken handleCookieEcho_5_2_4(const Chunk& c);
  // Established: the peer lost our COOKIE ACK.
  Taken handleRepeatedCookieEcho_5_2_4(const Chunk& c);
  Taken handleCookieEchoWhileClosing_5_2_4(const Chunk& c);
  Taken handleCookieAck_5_1(const Chunk& c);
  Taken handleShutdownComplete_9_2(const Chunk& c);
  Taken handlePad(const Chunk& c);  // RFC 4820
  // The action its type's upper two bits ask for.
  Taken handleUnknown_3_2(const Chunk& c);
  void sendError(bool cookieError, const unsigned char* chunk, int length);

  void sendInit(bool resend);
  void sendCookieEcho(uint32_t tag);
  void handshakeTimer(bool init);
  void finishOutstanding();
  // A SHUTDOWN (carrying the receive side's cumulative ack) or a SHUTDOWN
  // ACK to the peer, traced by name.
  void startShutdownPacket(SctpPacketWriter& packet, bool ack, const char* name);
  void sendShutdownPacket(SctpPacketWriter& packet, const char* name);
  void stopAllTimers();
  void shutdownRetransmission();
  void shutdownGuard();
  // While our data drains before a SHUTDOWN: the guard starts again when
  // the peer's cumulative ack has moved past before.
  void drainProgress(uint32_t before);
  // What in a DATA chunk this transport does not take (unordered, another
  // stream), or null.
  static const char* unsupportedData(const unsigned char* chunk, int length);
  // ABORT with a Protocol Violation cause; closes with what as the error.
  void protocolViolation(const char* what);
  // After a SACK: times a window the peer keeps closed while data waits.
  void watchWindow();
  void stalled();

  void transportError(const plat::Exception& failure);
  void closeWithErrno(int err, const char* message);
  void closeWith(const plat::Exception& failure);

  void readableEvent();
  void writableEvent();
  void completeEvent();

  SctpState state_ = SctpState::Closed;
  uint32_t errorCount_ = 0;
  bool reported_ = false;
  std::unique_ptr<plat::Exception> error_;
  uint16_t ownPort_;
  uint16_t peerPort_;
  uint32_t ownTag_ = 0;
  uint32_t peerTag_ = 0;
  uint32_t ownInitialTsn_ = 0;
  uint32_t initRetransmits_ = 0;
  SctpCookieKey cookieKey_;
  int64_t initSendTime_ = 0;
  std::vector<uint8_t> cookie_;
  plat::Timer initTimer_;
  plat::Timer cookieTimer_;
  plat::Timer shutdownTimer_;
  plat::Timer guardTimer_;
  plat::Timer stallTimer_;        // the peer's window closed with data waiting
  IoHandler* handler_ = nullptr;  // not owned
  bool wantRead_ = false;
  bool ulpShutdown_ = false;
  plat::Timer completeTimer_;
  plat::Timer readableTimer_;
  plat::Timer writableTimer_;
  int indent_ = 0;
  SctpInStream in_;
  SctpOutStream out_;
  SctpPath path_;
  plat::SharedPtr<PortDgramSwitch> switch_;
  bool registered_ = false;
  Details details_{this};
  Progress* progress_ = nullptr;  // not owned
  bool transferred_ = false;
  PacketWalk walk_;
};

}  // namespace io
