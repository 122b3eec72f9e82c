#pragma once

// The two records of the rendezvous, peer-to-peer and data relay: a
// connector for each offer the service asks for, matched to the viewer's
// connect action by correlation identifier. A connector whose connect
// action has not come 10 s after its offer was asked for is dropped; the
// matched ones are pending on the rendezvous, at most 100 at once, so a
// flood of connect actions cannot hold unbounded state.

#include <stdint.h>

#include <functional>
#include <vector>

#include "hosted/HostedRendezvous.h"

namespace hosted {

// What both records share: the connectors made by complete actions and not
// yet matched, in creation order.
class ConnectorOffers : public HostedRendezvousOffers {
 public:
  static constexpr size_t kMaxPending = HostedRendezvous::kMaxPending;
  // types, allowedTypes, complete correlation id, TURN bandwidth (-1 none).
  using Factory = std::function<RendezvousConnectorPtr(HostedRendezvous&, uint32_t, uint32_t,
                                                       int64_t, int64_t)>;

  ConnectorOffers(bool peerToPeer, Factory factory);
  ~ConnectorOffers() override;

  void clear() override;
  bool busy() const override { return bool(offer_) || !active_.empty(); }
  void removeConnector(RendezvousConnector* connector) override;
  // A connector failed: forgotten, polling resumes.
  void connectFailed(HostedRendezvous& rendezvous, RendezvousConnector* connector);

  size_t activeConnectors() const { return active_.size(); }

 protected:
  // The connector the action names, taken out of the active ones; null
  // (logged) when none.
  RendezvousConnectorPtr match(const BedMap& action);
  void dropExpired();
  // The principal check, then the peer user (null, logged, when the action
  // has none that can be read).
  static std::unique_ptr<PeerUser> peerUser(HostedRendezvous& rendezvous, const char* principal,
                                            const BedMap& action);
  static const char* principalOf(const BedMap& action);
  // The newest connector is preparing: throws when another one reports.
  void checkPreparing(RendezvousConnector* connector) const;
  void startPreparing(HostedRendezvous& rendezvous, const RendezvousConnectorPtr& connector,
                      const plat::SharedPtr<BedMap>& offer);

  Factory factory_;
  std::vector<RendezvousConnectorPtr> active_;  // in creation order
};

class PeerToPeerOffers : public ConnectorOffers {
 public:
  explicit PeerToPeerOffers(Factory factory);
  ~PeerToPeerOffers() override;

  void handleActions(HostedRendezvous& rendezvous, const std::vector<BedPtr>& connects,
                     const BedPtr& complete) override;

  // The newest connector's offer is gathered; byte buffers may be empty.
  void offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                     const BedPtr& peerAddresses, const plat::MBuf<unsigned char>& sharedSecret,
                     const plat::MBuf<unsigned char>& applicationData);
};

class DataRelayOffers : public ConnectorOffers {
 public:
  explicit DataRelayOffers(Factory factory);
  ~DataRelayOffers() override;

  void handleActions(HostedRendezvous& rendezvous, const std::vector<BedPtr>& connects,
                     const BedPtr& complete) override;

  // The newest connector's application data are ready (may be empty).
  void offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                     const plat::MBuf<unsigned char>& applicationData);
};

}  // namespace hosted
