#pragma once

// Listening through the cloud: the server long-polls the Rendezvous
// service, which holds each POST until it has actions for the server or the
// agreed poll time has passed. Each poll carries the server's offers; each
// reply names the next poll time and the actions (offer requests, connect
// requests of viewers, a refresh of the server's state).
//
// Design notes. Everything runs on the owner's event loop; whatever polls
// "at once" starts the poll timer with 0 ms, so it never happens inside a
// callback of the object that asked. The poll time grows by 5 s after each
// poll the service held (nearly) to its end, up to the keep-alive maximum;
// a poll that timed out on the way shortens it by a quarter, and two
// shortenings within 10 s of each other lower the maximum, since something
// between here and the service cuts idle connections there. 500, 503 and
// network failures blacklist the server and go to another one; the primary
// is tried again once the blacklist runs out. The offers themselves live in
// two records (peer-to-peer and data relay) behind HostedRendezvousOffers.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRequest.h"
#include "io/Listener.h"
#include "plat/ConfigParameter.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class IoAcceptor;
}

namespace hosted {

class HostedClients;
class HostedConfig;
class HostedRendezvous;

extern plat::IntParameter rendezvousKeepaliveMax;  // _HostedRendezvousKeepaliveMax, seconds

// The owner's notifications.
class HostedRendezvousCallback {
 public:
  virtual ~HostedRendezvousCallback();
  // Listening has stopped for good; maxBackoffSecs bounds the owner's retry
  // delay. error: valid during the call.
  virtual void listeningFailed(HostedRendezvous* rendezvous, const HostedException& error,
                               int maxBackoffSecs) = 0;
  virtual void stateChanged(HostedRendezvous* rendezvous, int state);
  virtual void pollSucceeded();
  virtual void peerConnecting(HostedRendezvous* rendezvous);
};

// The owner of the refresh exchange.
class HostedRendezvousRefreshCallback {
 public:
  virtual ~HostedRendezvousRefreshCallback();
  // The refresh action's application data (may be empty); the owner calls
  // resume() on the rendezvous once it has finished.
  virtual void refreshRendezvous(plat::MBuf<unsigned char>& data) = 0;
  // The application data every poll carries.
  virtual void refreshOfferData(plat::MBuf<unsigned char>& out) = 0;
};

// Service Rendezvous. A 409 becomes "RDVDuplicatePrincipal".
class HostedRendezvousException : public HostedException {
 public:
  explicit HostedRendezvousException(const char* errorName) noexcept;
  explicit HostedRendezvousException(const plat::Exception& cause) noexcept;
};

// One reply of the service, its actions classified in order.
struct RendezvousPollReply {
  // "rns/poll-timeout-secs" as the service gave it, and as it is used:
  // at least 1 and at most the keep-alive maximum.
  int64_t askedSecs = 0;
  int32_t pollTimeSecs = 0;
  std::vector<BedPtr> peerToPeerConnects;
  std::vector<BedPtr> dataRelayConnects;
  BedPtr completeOffer;           // each null when absent
  BedPtr completeDataRelayOffer;
  BedPtr refresh;
  std::string types;  // the actions' types joined by ","
};

// Raises a HostedException "Invalid action '%s'" for an unknown type, a
// second action of a kind taken once, or a refresh action when refresh is
// not allowed; a BedException for a missing key or a value of the wrong
// kind.
RendezvousPollReply readRendezvousPollReply(const BedMap& reply, bool refreshAllowed,
                                            int32_t keepaliveMaxSecs);

// One record of offers and connectors. This base holds the offer map and
// the preparing flag and sends a finished offer in one poll only; the way
// of connecting decides the rest.
class HostedRendezvousOffers {
 public:
  explicit HostedRendezvousOffers(bool peerToPeer) : peerToPeer_(peerToPeer) {}
  virtual ~HostedRendezvousOffers();
  HostedRendezvousOffers(const HostedRendezvousOffers&) = delete;
  HostedRendezvousOffers& operator=(const HostedRendezvousOffers&) = delete;

  // The held offer, which is then no longer held, or a new placeholder.
  BedPtr takeOffer();
  // The connect actions of one reply, in order, and its complete action or
  // null. The base matches nothing: it logs each connect action and refuses
  // to complete an offer, since it has no way of preparing one.
  virtual void handleActions(HostedRendezvous& rendezvous, const std::vector<BedPtr>& connects,
                             const BedPtr& complete);
  // Drops connectors and the offer; no longer preparing.
  virtual void clear();
  bool preparing() const { return preparing_; }
  // Holds an offer or a connector.
  virtual bool busy() const { return bool(offer_); }

 protected:
  // "PeerToPeer" or "DataRelay".
  const char* kind() const { return peerToPeer_ ? "PeerToPeer" : "DataRelay"; }

  bool peerToPeer_;
  bool preparing_ = false;
  plat::SharedPtr<BedMap> offer_;
};

class HostedRendezvous : public io::Listener,
                         public HostedDiscoveryCallback,
                         public HostedRequestCallback,
                         public plat::Timer::Callback {
 public:
  enum State : int { kIdle = 0, kPolling = 1, kOffering = 2, kFailed = 3 };
  // The connection types (flags of HostedConnTypes).
  static constexpr uint32_t kPeerToPeer = 1;
  static constexpr uint32_t kUdpRelay = 2;
  static constexpr uint32_t kTcpRelay = 4;

  // Starts looking up the service at once. The callbacks are not owned and
  // outlive this; refreshCallback and expectedPrincipal may be null.
  // canOffer: whether peer-to-peer offers can be made at all.
  HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                   const plat::SharedPtr<HostedClients>& clients,
                   const plat::SharedPtr<HostedDiscovery>& discovery,
                   HostedRendezvousCallback* rendezvousCallback, uint32_t connectionTypes,
                   HostedRendezvousRefreshCallback* refreshCallback,
                   const char* expectedPrincipal, bool canOffer = false);
  ~HostedRendezvous() override;
  HostedRendezvous(const HostedRendezvous&) = delete;
  HostedRendezvous& operator=(const HostedRendezvous&) = delete;

  void setAcceptor(io::IoAcceptor* acceptor) override;
  // Ends a refresh exchange.
  void resume();
  // After the system slept: everything in progress dropped, the next poll
  // 10 s later when the service is known.
  void restart();

  // For the records: replaces them (before the first reply); a finished
  // offer goes out in the next poll at once; a record began preparing one.
  void setOffers(std::unique_ptr<HostedRendezvousOffers> peerToPeer,
                 std::unique_ptr<HostedRendezvousOffers> dataRelay);
  void offerReady();
  void offering();

  uint32_t connectionTypes() const { return types_; }
  bool canOffer() const { return canOffer_; }
  io::IoAcceptor* acceptor() const { return acceptor_; }
  const char* expectedPrincipal() const { return expectedPrincipal_.get(); }
  HostedRendezvousCallback* callback() const { return callback_; }
  HostedClients& clients() { return *clients_; }
  const plat::SharedPtr<HostedConfig>& config() const { return config_; }

  // What tests look at.
  int state() const { return state_; }
  int32_t pollTimeSecs() const { return pollTime_; }
  int32_t keepaliveMaxSecs() const { return keepaliveMax_; }
  const char* serviceUri() const { return serviceUri_.get(); }
  bool primaryTimerRunning() const { return primaryTimer_.isRunning(); }
  int64_t primaryTimeLeft() const { return primaryTimer_.timeLeft(); }
  bool polling() const { return bool(request_); }

  void discovered(const char* service, const char* uri, const BedMap& data) override;
  void discoveryFailed(const char* service, const HostedException& error) override;
  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;
  bool handleTimeout(plat::Timer* timer) override;

 private:
  void lookupService();
  void fail(const HostedException& error);
  void reset();
  void poll();
  void pollSoon();
  void clearOffers();
  void setState(int state);
  void readReply(const http::HttpBody& body, const char* contentType);
  void timedOutOrNetwork(int64_t elapsedMs, bool timeoutCandidate, const HostedException& error);
  void networkError(const HostedException& error);

  plat::SharedPtr<HostedConfig> config_;
  plat::SharedPtr<HostedClients> clients_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  HostedRendezvousCallback* callback_;              // not owned
  uint32_t types_;
  HostedRendezvousRefreshCallback* refreshCallback_;  // not owned; may be null
  bool canOffer_;
  io::IoAcceptor* acceptor_ = nullptr;  // not owned
  plat::String expectedPrincipal_;
  int state_ = kIdle;
  plat::String serviceUri_;
  bool retryPrimary_ = false;
  bool refreshing_ = false;
  plat::MBuf<unsigned char> refreshData_;
  int32_t pollTime_ = 30;
  int32_t keepaliveMax_;
  int32_t shortenedMarkerMs_ = -1;
  int32_t previousShorteningMs_ = 0;
  std::unique_ptr<HostedRendezvousOffers> peerToPeerOffers_;
  std::unique_ptr<HostedRendezvousOffers> dataRelayOffers_;
  std::unique_ptr<HostedRequest> request_;
  // When the poll in flight was sent, on the timers' clock: its time-out
  // runs on that clock too.
  int64_t pollStarted_ = 0;
  plat::Timer pollTimer_;
  plat::Timer primaryTimer_;
  plat::Timer refreshTimer_;
};

}  // namespace hosted
