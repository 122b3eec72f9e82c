#pragma once

// The peer-to-peer record of the rendezvous: a connector for each offer the
// service asks for, matched to the viewer's connect action by correlation
// identifier. A connector whose connect action has not come 10 s after its
// offer was asked for is dropped; at most 100 matched connectors connect at
// once, so a flood of connect actions cannot hold unbounded state.

#include <stdint.h>

#include <functional>
#include <vector>

#include "hosted/HostedRendezvous.h"

namespace hosted {

// What the record drives of a connection being set up.
class RendezvousConnector {
 public:
  static constexpr int64_t kDeadlineMs = 10000;

  RendezvousConnector(int64_t correlationId, int64_t completeCorrelationId);
  virtual ~RendezvousConnector();
  // Gathers the offer; reports through PeerToPeerOffers::offerComplete.
  virtual void startGathering() = 0;
  // The viewer's connect action, whole: principal, offer, peer user.
  virtual void startConnecting(const char* principal, const BedMap& action) = 0;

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

class PeerToPeerOffers : public HostedRendezvousOffers {
 public:
  static constexpr size_t kMaxPending = 100;
  // types, allowedTypes, complete correlation id, TURN bandwidth (-1 none).
  using Factory = std::function<RendezvousConnectorPtr(HostedRendezvous&, uint32_t, uint32_t,
                                                       int64_t, int64_t)>;

  explicit PeerToPeerOffers(Factory factory);
  ~PeerToPeerOffers() override;

  void handleActions(HostedRendezvous& rendezvous, const std::vector<BedPtr>& connects,
                     const BedPtr& complete) override;
  void clear() override;
  bool busy() const override { return bool(offer_) || !active_.empty(); }

  // The newest connector's offer is gathered; byte buffers may be empty.
  void offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                     const BedPtr& peerAddresses, const plat::MBuf<unsigned char>& sharedSecret,
                     const plat::MBuf<unsigned char>& applicationData);
  // A connector failed: forgotten, polling resumes.
  void connectFailed(HostedRendezvous& rendezvous, RendezvousConnector* connector);
  // Its connection is up (or handed on): no longer pending.
  void connected(RendezvousConnector* connector);

  size_t activeConnectors() const { return active_.size(); }
  size_t pendingConnectors() const { return pending_.size(); }

 private:
  RendezvousConnectorPtr match(const BedMap& action);
  void dropExpired();

  Factory factory_;
  std::vector<RendezvousConnectorPtr> active_;   // in creation order
  std::vector<RendezvousConnectorPtr> pending_;  // matched, connecting
};

}  // namespace hosted
