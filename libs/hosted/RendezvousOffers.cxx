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

bool sameBytes(const plat::MBuf<unsigned char>& a, const plat::MBuf<unsigned char>& b) {
  return a.length() == b.length() &&
         (a.length() == 0 || memcmp(a.data(), b.data(), size_t(a.length())) == 0);
}

}  // namespace

RendezvousConnector::RendezvousConnector(int64_t correlationId, int64_t completeCorrelationId)
    : correlationId_(correlationId),
      completeCorrelationId_(completeCorrelationId),
      deadline_(plat::TimerClock::mono() + kDeadlineMs * kMs) {}

RendezvousConnector::~RendezvousConnector() = default;

void RendezvousConnector::joinRelay(const BedMap&) {}

ConnectorOffers::ConnectorOffers(bool peerToPeer, Factory factory)
    : HostedRendezvousOffers(peerToPeer), factory_(std::move(factory)) {}

ConnectorOffers::~ConnectorOffers() = default;

RendezvousConnectorPtr ConnectorOffers::match(const BedMap& action) {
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

void ConnectorOffers::dropExpired() {
  int64_t now = plat::TimerClock::mono();
  while (!active_.empty() && active_.front()->deadline() < now) {
    vlog.writef(30, "Dropping pending connection (%sConnectAction did not arrive)", kind());
    active_.erase(active_.begin());
  }
}

const char* ConnectorOffers::principalOf(const BedMap& action) {
  return action.find("rns/from-principal-name") != action.end()
             ? action.get("rns/from-principal-name").asString().value()
             : nullptr;
}

std::unique_ptr<PeerUser> ConnectorOffers::peerUser(HostedRendezvous& rendezvous,
                                                    const char* principal,
                                                    const BedMap& action) {
  std::unique_ptr<PeerUser> user;
  try {
    user = std::make_unique<PeerUser>(action);
  } catch (const plat::Exception& e) {
    if (e.type() && *e.type())
      vlog.writef(100, "Error getting peer user: [%s] %s", e.type(), e.message());
    else
      vlog.writef(100, "Error getting peer user: %s", e.message());
  }
  const char* expected = rendezvous.expectedPrincipal();
  if (expected && (!principal || strcmp(principal, expected) != 0))
    throw HostedRendezvousException("RDVInvalidPrincipal");
  return user;
}

void ConnectorOffers::checkPreparing(RendezvousConnector* connector) const {
  if (!preparing_ || !offer_ || active_.empty() || active_.back().get() != connector)
    throw plat::AssertionFail("connector == active_.back()", __FILE__, __LINE__);
}

void ConnectorOffers::startPreparing(HostedRendezvous& rendezvous,
                                     const RendezvousConnectorPtr& connector,
                                     const plat::SharedPtr<BedMap>& offer) {
  active_.push_back(connector);
  offer_ = offer;
  preparing_ = true;
  rendezvous.offering();
  connector->startGathering();
}

void ConnectorOffers::removeConnector(RendezvousConnector* connector) {
  if (!active_.empty() && active_.back().get() == connector) {
    preparing_ = false;
    offer_.reset();
  }
  auto same = [&](const RendezvousConnectorPtr& c) { return c.get() == connector; };
  active_.erase(std::remove_if(active_.begin(), active_.end(), same), active_.end());
}

void ConnectorOffers::connectFailed(HostedRendezvous& rendezvous,
                                    RendezvousConnector* connector) {
  rendezvous.connectorFailed(connector);
}

void ConnectorOffers::clear() {
  HostedRendezvousOffers::clear();
  active_.clear();
}

PeerToPeerOffers::PeerToPeerOffers(Factory factory) : ConnectorOffers(true, std::move(factory)) {}

PeerToPeerOffers::~PeerToPeerOffers() = default;

void PeerToPeerOffers::handleActions(HostedRendezvous& rendezvous,
                                     const std::vector<BedPtr>& connects,
                                     const BedPtr& complete) {
  for (const BedPtr& value : connects) {
    const BedMap& action = value->asMap();
    const char* principal = principalOf(action);
    vlog.writef(100, "Received PeerToPeerConnectAction from %s", principal ? principal : "");
    RendezvousConnectorPtr connector = match(action);
    if (!connector) continue;
    std::unique_ptr<PeerUser> user = peerUser(rendezvous, principal, action);
    // Read before the connector is pending: a malformed action fails the
    // listener without leaving a connector behind.
    action.get("rns/offer").asMap();
    if (!rendezvous.addPending(connector)) continue;
    connector->startConnecting(principal, std::move(user), action);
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
  plat::SharedPtr<BedMap> offer(new BedMap);
  offer->set("rns/partial", makeBed<BedBool>(false));
  offer->set("rns/correlation-id", makeBed<BedInt>(connector->correlationId()));
  offer->set("rns/complete-correlation-id", makeBed<BedInt>(completeId));
  startPreparing(rendezvous, connector, offer);
}

void PeerToPeerOffers::offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                                     const BedPtr& peerAddresses,
                                     const plat::MBuf<unsigned char>& sharedSecret,
                                     const plat::MBuf<unsigned char>& applicationData) {
  checkPreparing(connector);
  offer_->set("rns/peer-addresses", peerAddresses ? peerAddresses : BedPtr(makeBed<BedSeq>()));
  offer_->set("rns/shared-secret",
              makeBed<BedOpaque>(sharedSecret.data(), sharedSecret.length(), true));
  if (applicationData.length() > 0)
    offer_->set("any/application-data",
                makeBed<BedOpaque>(applicationData.data(), applicationData.length(), true));
  preparing_ = false;
  rendezvous.offerReady();
}

DataRelayOffers::DataRelayOffers(Factory factory) : ConnectorOffers(false, std::move(factory)) {}

DataRelayOffers::~DataRelayOffers() = default;

void DataRelayOffers::handleActions(HostedRendezvous& rendezvous,
                                    const std::vector<BedPtr>& connects,
                                    const BedPtr& complete) {
  for (const BedPtr& value : connects) {
    const BedMap& action = value->asMap();
    const char* principal = principalOf(action);
    vlog.writef(100, "Received DataRelayConnectAction from %s", principal ? principal : "");
    RendezvousConnectorPtr connector = match(action);
    if (!connector) continue;
    std::unique_ptr<PeerUser> user = peerUser(rendezvous, principal, action);
    plat::MBuf<unsigned char> appData;
    BedPtr decoded;
    if (action.find("any/application-data") != action.end()) {
      const BedOpaque& data = action.get("any/application-data").asOpaque();
      appData = plat::MBuf<unsigned char>(data.data(), data.length(), true);
      BedDecoder decoder(appData.data(), appData.length());
      decoded = decodeBedBody(decoder, nullptr, true);
    }
    const BedMap& channelEnd = action.get("rly/channel-end-address").asMap();
    if (decoded && decoded->asMap().find("any/peer-to-peer-secret-hash") != decoded->asMap().end()) {
      // The relay of a peer-to-peer connection under way.
      const plat::MBuf<unsigned char>& hash =
          decoded->asMap().get("any/peer-to-peer-secret-hash").asOpaque().value();
      RendezvousConnectorPtr under;
      for (const RendezvousConnectorPtr& p : rendezvous.pending()) {
        HostedIo* io = p->hostedIo();
        if (!io || !principal || !io->peerPrincipal() ||
            strcmp(io->peerPrincipal(), principal) != 0)
          continue;
        if (sameBytes(io->secretHash(), hash)) {
          under = p;
          break;
        }
      }
      if (under)
        under->joinRelay(channelEnd);
      else
        vlog.writef(100, "Discarding DataRelayConnectAction (no matching connection)");
      continue;
    }
    if (!rendezvous.addPending(connector)) continue;
    connector->startConnecting(principal, std::move(user), action);
  }
  dropExpired();
  offer_.reset();
  if (!complete) return;

  vlog.writef(100, "Received CompleteDataRelayOfferAction");
  const BedMap& action = complete->asMap();
  int64_t completeId = action.get("rns/complete-correlation-id").asInt().value();
  constexpr uint32_t kTcp = HostedRendezvous::kTcpRelay;
  RendezvousConnectorPtr connector = factory_(rendezvous, kTcp, kTcp, completeId, -1);
  plat::SharedPtr<BedMap> offer(new BedMap);
  offer->set("rns/partial", makeBed<BedBool>(false));
  offer->set("rns/correlation-id", makeBed<BedInt>(connector->correlationId()));
  offer->set("rns/complete-correlation-id", makeBed<BedInt>(completeId));
  if (rendezvous.regionName())
    offer->set("rns/region-name", makeBed<BedString>(rendezvous.regionName()));
  startPreparing(rendezvous, connector, offer);
}

void DataRelayOffers::offerComplete(HostedRendezvous& rendezvous, RendezvousConnector* connector,
                                    const plat::MBuf<unsigned char>& applicationData) {
  checkPreparing(connector);
  if (applicationData.length() > 0) {
    offer_->set("any/application-data",
                makeBed<BedOpaque>(applicationData.data(), applicationData.length(), true));
    offer_->set("rns/transient", makeBed<BedBool>(true));
  }
  preparing_ = false;
  rendezvous.offerReady();
}

}  // namespace hosted
