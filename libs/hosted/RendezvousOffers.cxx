#include "hosted/RendezvousOffers.h"

#include <algorithm>
#include <cstring>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedRendezvous");

constexpr int64_t kMs = 10000;  // monotonic clock units per ms

}  // namespace

RendezvousConnector::RendezvousConnector(int64_t correlationId, int64_t completeCorrelationId)
    : correlationId_(correlationId),
      completeCorrelationId_(completeCorrelationId),
      deadline_(plat::TimerClock::mono() + kDeadlineMs * kMs) {}

RendezvousConnector::~RendezvousConnector() = default;

PeerToPeerOffers::PeerToPeerOffers(Factory factory)
    : HostedRendezvousOffers(true), factory_(std::move(factory)) {}

PeerToPeerOffers::~PeerToPeerOffers() = default;

RendezvousConnectorPtr PeerToPeerOffers::match(const BedMap& action) {
  if (active_.empty()) {
    vlog.writef(30, "Ignoring %sConnectAction with no pending offer", kind());
    return RendezvousConnectorPtr();
  }
  if (action.find("rns/correlation-id") == action.end()) {
    vlog.writef(30, "Ignoring %sConnectAction with no correlation-id", kind());
    return RendezvousConnectorPtr();
  }
  int64_t id = action.get("rns/correlation-id").asInt().value();
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if ((*it)->correlationId() != id) continue;
    RendezvousConnectorPtr found = *it;
    active_.erase(it);
    return found;
  }
  vlog.writef(30, "Ignoring %sConnectAction with no matching correlation-id", kind());
  return RendezvousConnectorPtr();
}

void PeerToPeerOffers::dropExpired() {
  int64_t now = plat::TimerClock::mono();
  while (!active_.empty() && active_.front()->deadline() < now) {
    vlog.writef(30, "Dropping pending connection (%sConnectAction did not arrive)", kind());
    active_.erase(active_.begin());
  }
}

void PeerToPeerOffers::handleActions(HostedRendezvous& rendezvous,
                                     const std::vector<BedPtr>& connects,
                                     const BedPtr& complete) {
  for (const BedPtr& value : connects) {
    const BedMap& action = value->asMap();
    const char* principal = action.find("rns/from-principal-name") != action.end()
                                ? action.get("rns/from-principal-name").asString().value()
                                : nullptr;
    vlog.writef(100, "Received PeerToPeerConnectAction from %s", principal ? principal : "");
    RendezvousConnectorPtr connector = match(action);
    if (!connector) continue;
    const char* expected = rendezvous.expectedPrincipal();
    if (expected && (!principal || strcmp(principal, expected) != 0))
      throw HostedRendezvousException("RDVInvalidPrincipal");
    // Read before the connector is pending: a malformed action fails the
    // listener without leaving a connector behind.
    action.get("rns/offer").asMap();
    if (pending_.size() >= kMaxPending) {
      vlog.writef(30, "Dropping incoming connection (%u already pending)", unsigned(kMaxPending));
      continue;
    }
    pending_.push_back(connector);
    connector->startConnecting(principal, action);
  }
  dropExpired();
  offer_.reset();
  if (!complete) return;

  vlog.writef(100, "Received CompleteOfferAction");
  uint32_t types = rendezvous.connectionTypes();
  constexpr uint32_t kP2p = HostedRendezvous::kPeerToPeer;
  constexpr uint32_t kUdp = HostedRendezvous::kUdpRelay;
  if (!rendezvous.canOffer() || !(types & (kP2p | kUdp)))
    throw HostedException(kServiceRendezvous, nullptr, "Asked to complete unsupported offer");
  const BedMap& action = complete->asMap();
  int64_t completeId = action.get("rns/complete-correlation-id").asInt().value();
  RendezvousConnectorPtr connector;
  if (action.find("rns/turn-offer") != action.end() && (types & kUdp)) {
    const BedMap& turn = action.get("rns/turn-offer").asMap();
    int64_t bandwidth = turn.find("stn/transfer-bandwidth") != turn.end()
                            ? turn.get("stn/transfer-bandwidth").asInt().value()
                            : -1;
    connector = factory_(rendezvous, types, types | kP2p, completeId, bandwidth);
  } else if (!(types & kP2p)) {
    vlog.writef(0, "Ignoring CompleteOfferAction, no mutual connection types");
    return;
  } else {
    connector = factory_(rendezvous, kP2p, types, completeId, -1);
  }
  active_.push_back(connector);
  plat::SharedPtr<BedMap> offer(new BedMap);
  offer->set("rns/partial", makeBed<BedBool>(false));
  offer->set("rns/correlation-id", makeBed<BedInt>(connector->correlationId()));
  offer->set("rns/complete-correlation-id", makeBed<BedInt>(completeId));
  offer_ = offer;
  preparing_ = true;
  rendezvous.offering();
  connector->startGathering();
}

void PeerToPeerOffers::offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                                     const BedPtr& peerAddresses,
                                     const plat::MBuf<unsigned char>& sharedSecret,
                                     const plat::MBuf<unsigned char>& applicationData) {
  if (!preparing_ || !offer_ || active_.empty() || active_.back().get() != connector)
    throw plat::AssertionFail("connector == active_.back()", __FILE__, __LINE__);
  offer_->set("rns/peer-addresses", peerAddresses);
  offer_->set("rns/shared-secret",
              makeBed<BedOpaque>(sharedSecret.data(), sharedSecret.length(), true));
  if (applicationData.length() > 0)
    offer_->set("any/application-data",
                makeBed<BedOpaque>(applicationData.data(), applicationData.length(), true));
  preparing_ = false;
  rendezvous.offerReady();
}

void PeerToPeerOffers::connectFailed(HostedRendezvous& rendezvous,
                                     RendezvousConnector* connector) {
  if (!active_.empty() && active_.back().get() == connector) {
    preparing_ = false;
    offer_.reset();
  }
  auto same = [&](const RendezvousConnectorPtr& c) { return c.get() == connector; };
  active_.erase(std::remove_if(active_.begin(), active_.end(), same), active_.end());
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), same), pending_.end());
  rendezvous.offerReady();
}

void PeerToPeerOffers::connected(RendezvousConnector* connector) {
  auto same = [&](const RendezvousConnectorPtr& c) { return c.get() == connector; };
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), same), pending_.end());
}

void PeerToPeerOffers::clear() {
  HostedRendezvousOffers::clear();
  active_.clear();
}

}  // namespace hosted
