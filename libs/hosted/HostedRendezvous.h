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
// two records (peer-to-peer and data relay) behind HostedRendezvousOffers;
// the connections their connect actions start are pending here, at most
// 100 of them across both records.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedException.h"
#include "hosted/HostedIo.h"
#include "hosted/HostedRequest.h"
#include "hosted/PeerUser.h"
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
class HostedOfferCallback;
class HostedRegion;
class HostedRendezvous;
class OfferManager;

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

// What a record drives of one connection being set up, from the complete
// action that asks for its offer to the connection handed over.
class RendezvousConnector {
 public:
  static constexpr int64_t kDeadlineMs = 10000;

  RendezvousConnector(int64_t correlationId, int64_t completeCorrelationId);
  virtual ~RendezvousConnector();
  // Gathers the offer; reports through the record's offerComplete.
  virtual void startGathering() = 0;
  // The viewer's connect action, whole; user: who the viewer is, or null.
  virtual void startConnecting(const char* principal, std::unique_ptr<PeerUser> user,
                               const BedMap& action) = 0;
  // The connection being set up, null when there is none (or no longer).
  virtual HostedIo* hostedIo() const { return nullptr; }
  // A relay for this peer-to-peer connection under way: its hosted
  // connection joins it with the viewer's application data.
  virtual void joinRelay(const BedMap& channelEnd);

  int64_t correlationId() const { return correlationId_; }
  int64_t completeCorrelationId() const { return completeCorrelationId_; }
  // On the monotonic clock, 100-ns units.
  int64_t deadline() const { return deadline_; }

 private:
  int64_t correlationId_;
  int64_t completeCorrelationId_;
  int64_t deadline_;
};

using RendezvousConnectorPtr = plat::SharedPtr<RendezvousConnector>;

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
  // A connector failed: forgotten; when it was preparing, the offer goes.
  virtual void removeConnector(RendezvousConnector* connector);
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

  class Connector;
  static constexpr size_t kMaxPending = 100;

  // Starts looking up the service at once. The callbacks are not owned and
  // outlive this; refreshCallback and expectedPrincipal may be null. Each
  // connect action becomes a hosted connection made with offerManager and
  // offerCallback, handed to the acceptor once it is up.
  HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                   const plat::SharedPtr<HostedClients>& clients,
                   const plat::SharedPtr<HostedDiscovery>& discovery,
                   const plat::SharedPtr<OfferManager>& offerManager,
                   HostedOfferCallback* offerCallback,
                   HostedRendezvousCallback* rendezvousCallback, uint32_t connectionTypes,
                   HostedRendezvousRefreshCallback* refreshCallback,
                   const char* expectedPrincipal);
  // For tests of the polling itself: records that match nothing, or those
  // given to setOffers. canOffer: whether peer-to-peer offers can be made.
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
  // A matched connector starts connecting; false (logged) when 100 are
  // pending already.
  bool addPending(const RendezvousConnectorPtr& connector);
  size_t pendingConnections() const { return pending_.size(); }
  const std::vector<RendezvousConnectorPtr>& pending() const { return pending_; }
  // From the connectors: io (owned by the caller until then) goes to the
  // acceptor; a failed connector is forgotten and polling resumes.
  void connectorConnected(RendezvousConnector* connector, io::Io* io);
  void connectorFailed(RendezvousConnector* connector);
  // Consecutive 59-bit values from a random start.
  int64_t nextCorrelationId();

  uint32_t connectionTypes() const { return types_; }
  bool canOffer() const;
  const plat::SharedPtr<OfferManager>& offerManager() const { return offerManager_; }
  HostedOfferCallback* offerCallback() const { return offerCallback_; }
  const plat::SharedPtr<HostedClients>& sharedClients() const { return clients_; }
  const plat::SharedPtr<HostedDiscovery>& discovery() const { return discovery_; }
  // The closest region's name; null when none is known.
  const char* regionName() const;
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
  HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                   const plat::SharedPtr<HostedClients>& clients,
                   const plat::SharedPtr<HostedDiscovery>& discovery,
                   const plat::SharedPtr<OfferManager>& offerManager,
                   HostedOfferCallback* offerCallback,
                   HostedRendezvousCallback* rendezvousCallback, uint32_t connectionTypes,
                   HostedRendezvousRefreshCallback* refreshCallback,
                   const char* expectedPrincipal, bool canOffer, bool connectors);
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
  HostedOfferCallback* offerCallback_;              // not owned; may be null
  HostedRendezvousCallback* callback_;              // not owned
  uint32_t types_;
  HostedRendezvousRefreshCallback* refreshCallback_;  // not owned; may be null
  plat::SharedPtr<OfferManager> offerManager_;        // null for the polling tests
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
  uint64_t correlationCounter_ = 0;
  std::unique_ptr<HostedRegion> region_;  // only with connectors
  std::unique_ptr<HostedRendezvousOffers> peerToPeerOffers_;
  std::unique_ptr<HostedRendezvousOffers> dataRelayOffers_;
  std::unique_ptr<HostedRequest> request_;
  // When the poll in flight was sent, on the timers' clock: its time-out
  // runs on that clock too.
  int64_t pollStarted_ = 0;
  plat::Timer pollTimer_;
  plat::Timer primaryTimer_;
  plat::Timer refreshTimer_;
  std::vector<RendezvousConnectorPtr> pending_;  // matched, connecting
};

// Carries one cloud connection from its complete action until it is up:
// the hosted connection it owns gathers the offer (addresses or a TURN
// allocation, the shared secret, the application data of the offer
// callback), connects when the viewer's connect action comes, and is
// flagged for the security layers and named for the user before it goes
// to the rendezvous' acceptor.
class HostedRendezvous::Connector : public RendezvousConnector, public HostedIoCallback {
 public:
  // types: the ways this connection offers; hostedTypes: those the hosted
  // connection may take; bandwidth: the TURN offer's, -1 when none.
  Connector(HostedRendezvous& rendezvous, uint32_t types, uint32_t hostedTypes,
            int64_t completeCorrelationId, int64_t bandwidth);
  ~Connector() override;
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  void startGathering() override;
  void startConnecting(const char* principal, std::unique_ptr<PeerUser> user,
                       const BedMap& action) override;
  HostedIo* hostedIo() const override { return io_; }
  void joinRelay(const BedMap& channelEnd) override;
  uint32_t types() const { return types_; }
  const plat::MBuf<unsigned char>& peerApplicationData() const { return peerAppData_; }

  void offerReady(HostedIo* io, bool haveAddresses) override;
  void appData(HostedIo* io, const plat::MBuf<unsigned char>& bytes) override;
  void relayWanted(HostedIo* io) override;
  void failed(HostedIo* io, const HostedException& error) override;
  void connected(HostedIo* io) override;

  // The flags of a finished connection from this user (null: none known):
  // "requiresAuth", or the three of a guest by code, then "user=" with the
  // user name or else the e-mail address.
  static std::vector<std::string> flagsFor(const PeerUser* user);
  // The localised name of the path: the user's text, the peer address
  // (to), the relay (via); null, keeping the connection's own, without a
  // user with a name or address.
  static plat::String displayNameFor(const PeerUser* user, const char* to, const char* via);

 private:
  void takePeer(const char* principal, std::unique_ptr<PeerUser> user);
  void completion();
  void flagAndName();

  HostedRendezvous& rendezvous_;
  HostedIo* io_;  // owned until handed over; ended by shutdown
  plat::MBuf<unsigned char> peerAppData_;
  plat::MBuf<unsigned char> ownAppData_;
  std::unique_ptr<PeerUser> peerUser_;
  uint32_t types_;
  bool offerReady_ = false;
  bool dataReady_ = false;
  bool reported_ = false;
  int64_t bandwidth_;
};

}  // namespace hosted
