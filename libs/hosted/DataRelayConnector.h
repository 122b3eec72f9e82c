#pragma once

// The server's end of the data relay's handshake. Over a TCP connection
// from an underlying connector (direct or through a proxy) it sends the
// banner "KOVALT DATA-RLY" and JOIN with the relay session id, answers the
// relay's CHALLENGE, keeps the session alive, and on START_TRANSFER
// acknowledges and hands the connection to its callback: from then on it
// carries the viewer's bytes.
//
// Messages both ways after the banner: type, version 0, payload length
// (one byte), payload.
//
// Design notes
// - States: connecting (the underlying connector runs) -> joined (banner
//   and JOIN sent; KEEP_ALIVE every 5000 ms; the join timer runs when a
//   join time-out is set) -> challenged (CHALLENGE_RESPONSE sent) -> handed
//   over (START_ACK sent, no timer runs, no connection held). Any failure
//   leaves it holding nothing with no timer running. Exactly one result,
//   connected or connectFailed, reaches the callback, and the connector
//   touches nothing of itself after it: the callback may destroy it.
// - Every complete message waiting in the input buffer is handled in one
//   readable event: the relay may send KEEP_ALIVE_ACK and START_TRANSFER in
//   one segment and nothing after. What is still in the socket waits for
//   the next event, so a relay that keeps sending cannot hold the loop. What follows START_TRANSFER
//   is the viewer's and stays in the connection's input for the new holder, whose setHandler makes
//   it readable.
// - A session id longer than the one-byte length allows fails the attempt:
//   cut, it would name another session.
// - The shared secret is held in a buffer wiped when released and is never
//   logged; so is the digest made from it.

#include <cstdint>
#include <memory>
#include <string>

#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "io/IoPtr.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/Timer.h"

namespace hosted {

// The relay refused the session: "Session rejected: " and the reason.
class DataRelayException : public plat::Exception {
 public:
  explicit DataRelayException(const char* reason);
};

class DataRelayConnector : public io::IoConnectorBase,
                           private io::IoConnected,
                           private io::IoHandler {
 public:
  static constexpr int kKeepAliveMs = 5000;
  static constexpr int kMaxPayload = 255;
  static constexpr int kMinChallenge = 10;
  static constexpr int kResponseLength = 20;
  static constexpr int kNoJoinTimeout = -1;
  // Sent once, first, without a terminator or a length.
  static constexpr char kBanner[] = "KOVALT DATA-RLY";

  enum MessageType : uint8_t {
    kJoin = 0,
    kChallengeResponse = 1,
    kKeepAlive = 2,
    kStartAck = 3,
    kFailed = 0x80,
    kChallenge = 0x81,
    kKeepAliveAck = 0x82,
    kStartTransfer = 0x83,
  };

  // Takes the underlying connector; copies the relay action's session id
  // and shared secret (the copy of the secret is wiped when released).
  DataRelayConnector(std::unique_ptr<io::IoConnector> underlying,
                     const plat::MBuf<unsigned char>& sessionId,
                     const plat::MBuf<unsigned char>& sharedSecret);
  ~DataRelayConnector() override;

  // How long the relay may take to pair the session, from the TCP
  // connection's set-up; kNoJoinTimeout (the default) waits as long as it
  // takes. Set before start.
  void setJoinTimeout(int ms) { joinTimeoutMs_ = ms; }
  int joinTimeout() const { return joinTimeoutMs_; }

  // The reason text of a FAILED code.
  static std::string failedReason(int code);

 private:
  struct TimerCb : plat::Timer::Callback {
    DataRelayConnector* owner = nullptr;
    bool handleTimeout(plat::Timer* timer) override;
  };
  enum class Next { kMore, kHandedOver };

  void startConnect() override;
  void connected(io::IoConnector* connector, io::IoPtr io) override;
  void connectFailed(io::IoConnector* connector, const plat::Exception& e) override;
  void readable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  bool timedOut(plat::Timer* timer);

  // Reads one whole message or raises rdr::BlockException with the input
  // back at its start; returns the payload length.
  int readMessage(uint8_t& type, uint8_t (&payload)[kMaxPayload]);
  Next handleMessage(uint8_t type, const uint8_t* payload, int length);
  void writeMessage(uint8_t type, const void* payload, int length);
  void sendChallengeResponse(const uint8_t* challenge, int length);
  // Drops the connection and the timers, then tells the callback.
  void fail(const plat::Exception& e);

  std::unique_ptr<io::IoConnector> underlying_;  // until the connection is up
  plat::MBuf<unsigned char> sessionId_;
  plat::MBuf<unsigned char> sharedSecret_;  // secure
  io::IoPtr io_;                            // during the handshake
  bool challenged_ = false;
  int joinTimeoutMs_ = kNoJoinTimeout;
  TimerCb timerCb_;
  plat::Timer keepAliveTimer_;
  plat::Timer joinTimer_;
};

}  // namespace hosted
