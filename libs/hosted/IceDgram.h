#pragma once

// Connectivity checks between the local senders and the peer's addresses,
// then the datagram path over the pair the two sides agreed on.
//
// Design notes
// - Pairs: every sender with every remote of its family, checked in index
//   order (Pair::less). Each side sends requests on every pair, paced one
//   per "_HostedIceInterval" ms and rounds of at least about 500 ms; a pair
//   is established once the peer's request on it was answered and then a
//   reply to our own request arrived. Established pairs move from pairs_
//   to exchanged_.
// - Roles: the controller activates the smallest established pair (waiting
//   up to 1000 ms for a direct pair when the first is relayed) and repeats
//   its activation request every 200 ms until a reply confirms it; the
//   controlled side follows the first activation request it receives.
// - Succeeded: active_ is set and the handler was told once. The object is
//   then a plain io::Dgram for the switch above it (io::PortDgramSwitch):
//   every datagram from the active pair that is not a valid check packet
//   goes up through receive(); valid check packets are still answered.
// - Stopped (stop or failure): stopped_ is set, checks and sender errors
//   are ignored.
// - Check packets are authenticated with HMAC-SHA-256 under a key derived
//   from each side's secret; a packet that is malformed, mistagged or for
//   no pair is dropped without a log line. The secrets are not kept; the
//   keys live only in the HMAC objects' pads, wiped on release, and
//   neither is ever logged.
// Invariants (checkInvariants, in debug builds): pairs_ and exchanged_ are
// empty once active_ or stopped_ is set; active_ is only ever a pair that
// was established; the senders have this object as handler from
// startPairs() on.

#include <stdint.h>

#include <exception>
#include <memory>
#include <vector>

#include "hosted/IceSender.h"
#include "io/Dgram.h"
#include "plat/DeleteGuard.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace crypto {
class Hmac;
}
namespace plat {
class IntParameter;
}

namespace hosted {

class IceHandler;
class IceRemote;

class IceDgram : public io::Dgram, private plat::Timer::Callback, private IceSender::Handler {
 public:
  enum Mode { ICE_CONTROLLER = 0, ICE_CONTROLLED = 1 };

  // Check packet layout.
  static constexpr unsigned char kMarker = 0x32;
  static constexpr int kNonceLen = 16;
  static constexpr int kTagLen = 16;
  static constexpr int kShortLen = 35;  // request or reply
  static constexpr int kLongLen = 52;   // request and reply
  enum Kind { kRequest = 0, kReply = 1, kRequestAndReply = 2 };

  class Pair;

  // handler: not owned; outlives this object or it is destroyed first.
  IceDgram(Mode mode, const char* displayName, bool discoverPeers, IceHandler* handler);
  ~IceDgram() override;
  IceDgram(const IceDgram&) = delete;
  IceDgram& operator=(const IceDgram&) = delete;

  // Pairs senders with remotes of their family and starts the checks. Our
  // packets are tagged under localSecret's key, the peer's checked under
  // peerSecret's. Once per object.
  void startPairs(const std::vector<plat::SharedPtr<IceSender>>& senders,
                  const std::vector<plat::SharedPtr<IceRemote>>& remotes,
                  const plat::MBuf<unsigned char>& localSecret,
                  const plat::MBuf<unsigned char>& peerSecret);
  // Gives up this path without telling the handler.
  void stop();

  // io::Dgram, valid once the checks succeeded. send() before that is a
  // programming error; a send failure in the first 1500 ms after success
  // is dropped (the peer may still be switching over).
  int send(int count, const io::DgramBuf* bufs) override;
  // The datagram of the active pair being handed up, during the handler's
  // call only (a receive failure is raised here instead); then none.
  io::DgramBuf receive() override;
  void setHandler(io::DgramHandler* handler) override { dgramHandler_ = handler; }
  const char* peerEndpoint() override { return nullptr; }
  const char* myEndpoint() override { return displayName_.get(); }
  int maxPayload() override;
  int verifiedPayload() override { return requiredSize_; }
  void raiseVerifiedPayload(int bytes) override;
  int64_t rtt() override { return rtt_; }
  void setRtt(int64_t rtt) override { rtt_ = rtt; }
  int64_t bandwidth() override;

  // What the owner shows of the activated pair; null (empty, false) before.
  const char* peerAddressText() const;
  const char* relayAddressText() const;
  const char* relayedPeerText() const;
  const char* localAddressText() const;
  plat::MBuf<unsigned char> relaySessionId() const;
  bool canSetDontFragment() const;

  Mode mode() const { return mode_; }
  bool isStopped() const { return stopped_; }
  bool isActive() const { return active_.get() != nullptr; }
  // Pairs still being checked and known remotes, for the tests.
  int pairCount() const { return int(pairs_.size()); }
  int remoteCount() const { return int(remotes_.size()); }

  static plat::IntParameter& handshakesParameter();
  static plat::IntParameter& intervalParameter();

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void checkInvariants() const;
  void dgramReadable(IceSender* sender, int length, const unsigned char* bytes,
                     const plat::SharedPtr<IceRemote>& source) override;
  void dgramFragError(IceSender* sender, const io::DgramFragException& failure) override;
  void dgramError(IceSender* sender, const plat::Exception& failure) override;

  // Whether bytes are a well-formed check packet whose tag is the peer's.
  bool isAuthenticCheck(int length, const unsigned char* bytes) const;
  void handleCheck(IceSender* sender, int length, const unsigned char* bytes,
                   const plat::SharedPtr<IceRemote>& source);
  // Hands one datagram of the active pair to the layer above.
  void deliverUp(int length, const unsigned char* bytes);
  void deliverErrorUp(std::exception_ptr failure);
  void pace();
  void addRemote(const plat::SharedPtr<IceRemote>& remote);
  void established(const plat::SharedPtr<Pair>& pair);
  void activate();
  void deadlineExpired();
  // Each returns false when nothing happened; may destroy this object.
  bool activationReplied(const plat::SharedPtr<Pair>& pair);
  bool activateControlled(const plat::SharedPtr<Pair>& pair);
  void roundsDone();
  void senderError(IceSender* sender, const IceRemote* remote, const plat::Exception& failure);
  void fail(const char* text);
  void succeed();
  // Builds, tags and sends one check packet on pair.
  void sendCheck(Pair& pair, Kind kind, const unsigned char* echoNonce, bool echoFlag);
  void sendRequest(Pair& pair);
  void sendReply(Pair& pair, const unsigned char* nonce, bool flag);
  void sendRequestAndReply(Pair& pair, const unsigned char* nonce, bool flag);
  // Kinds 0 and 2 carry a request, 1 and 2 a reply. Each may destroy this.
  void processCheck(const plat::SharedPtr<Pair>& pair, const unsigned char* bytes);
  void receivedRequest(const plat::SharedPtr<Pair>& pair, const unsigned char* nonce, bool flag);
  void receivedReply(const plat::SharedPtr<Pair>& pair, const unsigned char* nonce, bool flag);

  const Mode mode_;
  const plat::String displayName_;
  const bool discoverPeers_;
  IceHandler* handler_;                       // not owned
  io::DgramHandler* dgramHandler_ = nullptr;  // not owned: the switch above
  // Keyed with the check keys derived from each secret; their pads are
  // wiped on destruction.
  std::unique_ptr<crypto::Hmac> localMac_;
  std::unique_ptr<crypto::Hmac> peerMac_;
  std::vector<plat::SharedPtr<IceSender>> senders_;
  std::vector<plat::SharedPtr<Pair>> pairs_;      // being checked, in check order
  std::vector<plat::SharedPtr<Pair>> exchanged_;  // established, in that order
  plat::SharedPtr<Pair> active_;
  std::vector<plat::SharedPtr<IceRemote>> remotes_;
  plat::Timer checkTimer_;
  plat::Timer activationTimer_;
  plat::Timer deadlineTimer_;
  plat::Timer graceTimer_;
  int32_t round_ = 0;
  int32_t activationResends_ = 0;
  bool stopped_ = false;
  int32_t requiredSize_ = 0;
  int64_t rtt_ = 0;
  // The datagram (or failure) handed up during deliverUp, for receive().
  io::DgramBuf pending_{};
  std::exception_ptr pendingError_;
  plat::DeleteGuard deleteGuard_;
};

// One sender with one remote. Created only by IceDgram.
class IceDgram::Pair {
 public:
  enum State { kIdle = 0, kRequestSent = 1, kAnswered = 2, kEstablished = 3 };

  // Makes the nonce and prepares the sender for the remote.
  Pair(const plat::SharedPtr<IceSender>& sender, int senderIndex,
       const plat::SharedPtr<IceRemote>& remote, int remoteIndex);

  // Check order: by the larger index, then the smaller.
  static bool less(const Pair& a, const Pair& b);
  bool isRelayed() const;
  bool matches(const IceSender& s, const IceRemote& r) const;

  plat::SharedPtr<IceSender> sender;
  plat::SharedPtr<IceRemote> remote;
  int senderIndex;
  int minIndex;
  int maxIndex;
  State state = kIdle;
  bool sentThisRound = false;
  bool activated = false;
  unsigned char nonce[kNonceLen];
};

}  // namespace hosted
