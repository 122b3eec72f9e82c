#include "hosted/HostedRendezvous.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "crypto/RandomStream.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedRegion.h"
#include "hosted/HostedUri.h"
#include "hosted/OfferManager.h"
#include "hosted/RendezvousOffers.h"
#include "http/HttpHelpers.h"
#include "io/IoAcceptor.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"

namespace hosted {

plat::IntParameter rendezvousKeepaliveMax(
    "_HostedRendezvousKeepaliveMax",
    "Maximum interval between Rendezvous keepalive messages, ie. the maximum length of a "
    "polling request (in seconds)",
    240, false, nullptr, 30, 600);

namespace {

plat::LogSrc vlog("HostedRendezvous");

constexpr const char* kService = "rendezvous";
constexpr const char* kPollTimeoutKey = "rns/poll-timeout-secs";
constexpr const char* kActionsKey = "rns/actions";
constexpr const char* kPeerToPeerConnect = "rendezvous/peer/peer-to-peer-connect-action";
constexpr const char* kCompleteOffer = "rendezvous/peer/complete-offer-action";
constexpr const char* kDataRelayConnect = "data-relay/channel/data-relay-connect-action";
constexpr const char* kCompleteDataRelayOffer = "rendezvous/peer/complete-data-relay-offer-action";
constexpr const char* kRefresh = "rendezvous/peer/refresh-rendezvous-action";
constexpr int kRestartDelayMs = 10000;
constexpr uint64_t kCorrelationMask = (uint64_t(1) << 59) - 1;

// Seconds as milliseconds, capped where the product leaves 32 bits.
int32_t secsToMs(int32_t secs) { return secs > INT_MAX / 1000 ? INT_MAX : secs * 1000; }

HostedException invalidAction(const char* type) {
  std::string detail = std::string("Invalid action '") + type + "'";
  return HostedException(kServiceRendezvous, nullptr, detail.c_str());
}

}  // namespace

HostedRendezvousCallback::~HostedRendezvousCallback() = default;
void HostedRendezvousCallback::stateChanged(HostedRendezvous*, int) {}
void HostedRendezvousCallback::pollSucceeded() {}
void HostedRendezvousCallback::peerConnecting(HostedRendezvous*) {}

HostedRendezvousRefreshCallback::~HostedRendezvousRefreshCallback() = default;

HostedRendezvousException::HostedRendezvousException(const char* errorName) noexcept
    : HostedException(
          kServiceRendezvous, errorName,
          !errorName                                       ? nullptr
          : strcmp(errorName, "RDVDuplicatePrincipal") == 0 ? "Stopped listening due to another "
                                                             "listener using the same principal"
          : strcmp(errorName, "RDVInvalidPrincipal") == 0
              ? "Connection attempt from an unexpected principal"
              : nullptr) {}

HostedRendezvousException::HostedRendezvousException(const plat::Exception& cause) noexcept
    : HostedException(kServiceRendezvous, cause, nullptr) {
  if (strcmp(errorName(), "HTTPConflict") == 0)
    *static_cast<HostedException*>(this) = HostedRendezvousException("RDVDuplicatePrincipal");
}

RendezvousPollReply readRendezvousPollReply(const BedMap& reply, bool refreshAllowed,
                                            int32_t keepaliveMaxSecs) {
  RendezvousPollReply out;
  if (reply.find(kActionsKey) != reply.end()) {
    for (const BedPtr& action : reply.get(kActionsKey).asSeq()) {
      const char* type = action->asMap().get("/type").asString().value();
      if (!out.types.empty()) out.types += ",";
      out.types += type;
      if (strcmp(type, kPeerToPeerConnect) == 0) {
        out.peerToPeerConnects.push_back(action);
      } else if (strcmp(type, kCompleteOffer) == 0 && !out.completeOffer) {
        out.completeOffer = action;
      } else if (strcmp(type, kDataRelayConnect) == 0) {
        out.dataRelayConnects.push_back(action);
      } else if (strcmp(type, kCompleteDataRelayOffer) == 0 && !out.completeDataRelayOffer) {
        out.completeDataRelayOffer = action;
      } else if (strcmp(type, kRefresh) == 0 && !out.refresh && refreshAllowed) {
        out.refresh = action;
      } else {
        throw invalidAction(type);
      }
    }
  }
  // Taken as it comes, a 64-bit value would be cut to 32 bits and 0 or less
  // would poll in a tight loop.
  out.askedSecs = reply.get(kPollTimeoutKey).asInt().value();
  out.pollTimeSecs = int32_t(std::clamp<int64_t>(out.askedSecs, 1, std::max(1, keepaliveMaxSecs)));
  return out;
}

HostedRendezvousOffers::~HostedRendezvousOffers() = default;

BedPtr HostedRendezvousOffers::takeOffer() {
  if (offer_) {
    BedPtr offer(offer_);
    offer_.reset();
    return offer;
  }
  plat::SharedPtr<BedMap> placeholder(new BedMap);
  placeholder->set("rns/partial", makeBed<BedBool>(true));
  if (peerToPeer_) placeholder->set("rns/peer-addresses", makeBed<BedSeq>());
  return placeholder;
}

void HostedRendezvousOffers::handleActions(HostedRendezvous&, const std::vector<BedPtr>& connects,
                                           const BedPtr& complete) {
  for (size_t i = 0; i < connects.size(); i++)
    vlog.writef(30, "Ignoring %sConnectAction with no pending offer", kind());
  offer_.reset();
  if (complete)
    throw HostedException(kServiceRendezvous, nullptr, "Asked to complete unsupported offer");
}

void HostedRendezvousOffers::clear() {
  preparing_ = false;
  offer_.reset();
}

void HostedRendezvousOffers::removeConnector(RendezvousConnector*) {}

HostedRendezvous::HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                                   const plat::SharedPtr<HostedClients>& clients,
                                   const plat::SharedPtr<HostedDiscovery>& discovery,
                                   const plat::SharedPtr<OfferManager>& offerManager,
                                   HostedOfferCallback* offerCallback,
                                   HostedRendezvousCallback* rendezvousCallback,
                                   uint32_t connectionTypes,
                                   HostedRendezvousRefreshCallback* refreshCallback,
                                   const char* expectedPrincipal)
    : HostedRendezvous(config, clients, discovery, offerManager, offerCallback,
                       rendezvousCallback, connectionTypes, refreshCallback, expectedPrincipal,
                       false, true) {}

HostedRendezvous::HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                                   const plat::SharedPtr<HostedClients>& clients,
                                   const plat::SharedPtr<HostedDiscovery>& discovery,
                                   HostedRendezvousCallback* rendezvousCallback,
                                   uint32_t connectionTypes,
                                   HostedRendezvousRefreshCallback* refreshCallback,
                                   const char* expectedPrincipal, bool canOffer)
    : HostedRendezvous(config, clients, discovery, plat::SharedPtr<OfferManager>(), nullptr,
                       rendezvousCallback, connectionTypes, refreshCallback, expectedPrincipal,
                       canOffer, false) {}

HostedRendezvous::HostedRendezvous(const plat::SharedPtr<HostedConfig>& config,
                                   const plat::SharedPtr<HostedClients>& clients,
                                   const plat::SharedPtr<HostedDiscovery>& discovery,
                                   const plat::SharedPtr<OfferManager>& offerManager,
                                   HostedOfferCallback* offerCallback,
                                   HostedRendezvousCallback* rendezvousCallback,
                                   uint32_t connectionTypes,
                                   HostedRendezvousRefreshCallback* refreshCallback,
                                   const char* expectedPrincipal, bool canOffer, bool connectors)
    : config_(config),
      clients_(clients),
      discovery_(discovery),
      offerCallback_(offerCallback),
      callback_(rendezvousCallback),
      types_(connectionTypes),
      refreshCallback_(refreshCallback),
      offerManager_(offerManager),
      canOffer_(canOffer),
      expectedPrincipal_(expectedPrincipal),
      keepaliveMax_(rendezvousKeepaliveMax.getValue()),
      pollTimer_(this),
      primaryTimer_(this),
      refreshTimer_(this) {
  unsigned char bytes[8];
  crypto::RandomStream random;
  const void* drawn = random.readBytes(bytes, sizeof(bytes));
  if (drawn != bytes) memcpy(bytes, drawn, sizeof(bytes));
  for (unsigned char b : bytes) correlationCounter_ = (correlationCounter_ << 8) | b;
  correlationCounter_ &= kCorrelationMask;
  if (connectors) {
    auto make = [](HostedRendezvous& r, uint32_t types, uint32_t hostedTypes, int64_t complete,
                   int64_t bandwidth) {
      return RendezvousConnectorPtr(new Connector(r, types, hostedTypes, complete, bandwidth));
    };
    peerToPeerOffers_ = std::make_unique<PeerToPeerOffers>(make);
    dataRelayOffers_ = std::make_unique<DataRelayOffers>(make);
    region_ = std::make_unique<HostedRegion>(config_, clients_);
  } else {
    peerToPeerOffers_ = std::make_unique<HostedRendezvousOffers>(true);
    dataRelayOffers_ = std::make_unique<HostedRendezvousOffers>(false);
  }
  vlog.writef(100, "Attempting Rendezvous as %s", config_->principalName().get());
  lookupService();
}

HostedRendezvous::~HostedRendezvous() {
  discovery_->cancel(kService, this);
  pending_.clear();
  pollTimer_.stop();
  primaryTimer_.stop();
  refreshTimer_.stop();
  request_.reset();
  peerToPeerOffers_.reset();
  dataRelayOffers_.reset();
  refreshData_.clear();
  region_.reset();
}

bool HostedRendezvous::canOffer() const {
  return offerManager_.get() ? offerManager_->isAvailable() : canOffer_;
}

const char* HostedRendezvous::regionName() const { return region_ ? region_->name() : nullptr; }

int64_t HostedRendezvous::nextCorrelationId() {
  int64_t id = int64_t(correlationCounter_);
  correlationCounter_ = (correlationCounter_ + 1) & kCorrelationMask;
  return id;
}

bool HostedRendezvous::addPending(const RendezvousConnectorPtr& connector) {
  if (pending_.size() >= kMaxPending) {
    vlog.writef(30, "Dropping incoming connection (%u already pending)", unsigned(kMaxPending));
    return false;
  }
  pending_.push_back(connector);
  return true;
}

void HostedRendezvous::connectorConnected(RendezvousConnector* connector, io::Io* io) {
  // Held until the end of this call: the connector is in its own callback.
  RendezvousConnectorPtr keep;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->get() != connector) continue;
    keep = *it;
    pending_.erase(it);
    break;
  }
  if (acceptor_)
    acceptor_->ioAccept(io::IoPtr(io));
  else
    io->shutdown(false, true);
}

void HostedRendezvous::connectorFailed(RendezvousConnector* connector) {
  RendezvousConnectorPtr keep;
  for (const RendezvousConnectorPtr& p : pending_)
    if (p.get() == connector) keep = p;
  peerToPeerOffers_->removeConnector(connector);
  dataRelayOffers_->removeConnector(connector);
  auto same = [&](const RendezvousConnectorPtr& c) { return c.get() == connector; };
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), same), pending_.end());
  pollSoon();
}

void HostedRendezvous::setAcceptor(io::IoAcceptor* acceptor) { acceptor_ = acceptor; }

void HostedRendezvous::resume() {
  if (!refreshing_) return;
  refreshing_ = false;
  pollSoon();
}

void HostedRendezvous::restart() {
  reset();
  if (serviceUri_.get()) pollTimer_.start(kRestartDelayMs);
}

void HostedRendezvous::setOffers(std::unique_ptr<HostedRendezvousOffers> peerToPeer,
                                 std::unique_ptr<HostedRendezvousOffers> dataRelay) {
  peerToPeerOffers_ = std::move(peerToPeer);
  dataRelayOffers_ = std::move(dataRelay);
}

void HostedRendezvous::offerReady() { pollSoon(); }

void HostedRendezvous::offering() { setState(kOffering); }

void HostedRendezvous::pollSoon() {
  if (!pollTimer_.isRunning()) pollTimer_.start(0);
}

void HostedRendezvous::clearOffers() {
  peerToPeerOffers_->clear();
  dataRelayOffers_->clear();
}

void HostedRendezvous::setState(int state) {
  if (state_ == state) return;
  state_ = state;
  callback_->stateChanged(this, state);
}

void HostedRendezvous::lookupService() {
  discovery_->lookup(kService, this);
  clearOffers();
  setState(kIdle);
}

void HostedRendezvous::discovered(const char*, const char* uri, const BedMap&) {
  vlog.writef(30, "Using Rendezvous service at %s", uri);
  if (!serviceUri_.get() || strcmp(serviceUri_.get(), uri) != 0) serviceUri_ = plat::String(uri);
  pollTime_ = 30;
  retryPrimary_ = false;
  pollSoon();
}

void HostedRendezvous::discoveryFailed(const char*, const HostedException& error) {
  vlog.writef(error.service() == kServiceDiscovery ? 100 : 0, "Rendezvous lookup failed: %s",
              error.message());
  fail(error);
}

void HostedRendezvous::fail(const HostedException& error) {
  // The owner may destroy this inside listeningFailed: error is copied.
  HostedException copy(kServiceRendezvous, error);
  int maxBackoff = discovery_->maxBackoffSecs();
  discovery_->cancel(kService, this);
  reset();
  state_ = kFailed;
  callback_->listeningFailed(this, copy, maxBackoff);
}

void HostedRendezvous::reset() {
  refreshData_.clear();
  request_.reset();
  clearOffers();
  pending_.clear();
  pollTimer_.stop();
  primaryTimer_.stop();
  refreshTimer_.stop();
  refreshing_ = false;
  pollTime_ = 30;
}

void HostedRendezvous::poll() {
  if (state_ == kFailed) return;
  if (peerToPeerOffers_->preparing() || dataRelayOffers_->preparing() || refreshing_) return;
  if (retryPrimary_ && !peerToPeerOffers_->busy() && !dataRelayOffers_->busy()) {
    lookupService();
    return;
  }
  if (!serviceUri_.get()) return;

  BedMap body;
  if (canOffer() && (types_ & (kPeerToPeer | kUdpRelay)))
    body.set("rns/offer", peerToPeerOffers_->takeOffer());
  if (types_ & kTcpRelay) body.set("rns/data-relay-offer", dataRelayOffers_->takeOffer());
  if (refreshCallback_) {
    plat::MBuf<unsigned char> data;
    refreshCallback_->refreshOfferData(data);
    plat::SharedPtr<BedMap> refresh(new BedMap);
    refresh->set("any/application-data",
                 makeBed<BedOpaque>(data.data(), data.length(), data.isSecure()));
    body.set("rns/refresh-rendezvous-offer", refresh);
    data.clear();
  }
  body.set(kPollTimeoutKey, makeBed<BedInt>(pollTime_));
  plat::MBuf<unsigned char> encoded = encodeBed(body);

  HostedUri uri(serviceUri_.get(), "peer");
  request_.reset();
  request_ = std::make_unique<HostedRequest>(*clients_, uri.toString(), this, *config_, true,
                                             "POST", &encoded, kBedMediaType);
  request_->setLongPollTimeout(secsToMs(pollTime_));
  pollStarted_ = plat::TimerClock::mono();
  request_->start();
  state_ = kPolling;
  callback_->stateChanged(this, kPolling);
}

void HostedRendezvous::requestSucceeded(HostedRequest*, const http::HttpBody& reply,
                                        const char* replyType) {
  int64_t elapsed = (plat::TimerClock::mono() - pollStarted_) / 10000;
  if (elapsed >= shortenedMarkerMs_) shortenedMarkerMs_ = -1;
  // The request goes now: what it handed over is copied first.
  http::HttpBody body = reply;
  std::string contentType = replyType ? replyType : "";
  bool hasType = replyType != nullptr;
  request_.reset();
  try {
    readReply(body, hasType ? contentType.c_str() : nullptr);
  } catch (const BedException& e) {
    vlog.writef(0, "Illegal Rendezvous service data: %s", e.message());
    fail(HostedException(kServiceRendezvous, "BED", e.message()));
    return;
  } catch (const HostedException& e) {
    fail(e);
    return;
  }
  callback_->pollSucceeded();
  if (state_ == kFailed) return;
  if (elapsed >= int64_t(secsToMs(pollTime_)) - 10000)
    pollTime_ = std::min(pollTime_ + 5, keepaliveMax_);
  pollSoon();
}

void HostedRendezvous::readReply(const http::HttpBody& body, const char* contentType) {
  BedDecoder decoder(body.get() ? body->data() : nullptr, body.get() ? body->length() : 0);
  BedPtr value = decodeBedBody(decoder, contentType, true);
  RendezvousPollReply reply =
      readRendezvousPollReply(value->asMap(), refreshCallback_ != nullptr, keepaliveMax_);
  pollTime_ = reply.pollTimeSecs;
  if (reply.askedSecs != reply.pollTimeSecs)
    vlog.writef(30, "Rendezvous asked for a poll time of %lld s; using %d s",
                (long long)reply.askedSecs, int(reply.pollTimeSecs));
  vlog.writef(100, "Rendezvous poll returned: %s=%d, %s=[%s]", kPollTimeoutKey, int(pollTime_),
              kActionsKey, reply.types.c_str());
  peerToPeerOffers_->handleActions(*this, reply.peerToPeerConnects, reply.completeOffer);
  dataRelayOffers_->handleActions(*this, reply.dataRelayConnects, reply.completeDataRelayOffer);
  if (reply.refresh) {
    vlog.writef(100, "Received RefreshRendezvousAction");
    const BedMap& action = reply.refresh->asMap();
    if (action.find("any/application-data") != action.end()) {
      const BedOpaque& data = action.get("any/application-data").asOpaque();
      refreshData_ = plat::MBuf<unsigned char>(data.data(), data.length(), true);
    }
    refreshing_ = true;
    refreshTimer_.start(0);
  }
}

void HostedRendezvous::requestFailed(HostedRequest*, const plat::Exception& error) {
  int64_t elapsed = (plat::TimerClock::mono() - pollStarted_) / 10000;
  // Both taken before the request goes: error may be the request's own.
  const http::HttpError* http = dynamic_cast<const http::HttpError*>(&error);
  int status = http ? http->status() : -1;
  HostedRendezvousException named(error);
  request_.reset();
  clearOffers();

  if (status == -1) {
    timedOutOrNetwork(elapsed, true, named);
  } else if (status < 0 || status == 500 || status == 503) {
    networkError(named);
  } else if (status == 410) {
    vlog.writef(30, "Rendezvous service has moved, restarting Discovery");
    serviceUri_ = plat::String();
    discovery_->invalidate(kService);
    lookupService();
  } else {
    fail(named);
  }
}

void HostedRendezvous::timedOutOrNetwork(int64_t elapsedMs, bool, const HostedException& error) {
  if (pollTime_ > 40 && elapsedMs >= secsToMs(pollTime_) && shortenedMarkerMs_ < 1) {
    pollTime_ = int32_t((int64_t(pollTime_) * 3) >> 2);
    int32_t m = secsToMs(pollTime_);
    shortenedMarkerMs_ = m;
    if (previousShorteningMs_ > 0 &&
        uint32_t(uint32_t(m) - uint32_t(previousShorteningMs_) + 10000u) <= 20000u)
      keepaliveMax_ = std::min(keepaliveMax_, m / 1000);
    previousShorteningMs_ = m;
    vlog.writef(30, "Retrying with shorter poll; request timed out: %s", error.message());
    pollSoon();
    return;
  }
  networkError(error);
}

void HostedRendezvous::networkError(const HostedException& error) {
  vlog.writef(30, "Retrying Rendezvous with secondary server; network error: %s",
              error.message());
  int delay = discovery_->blacklist(serviceUri_.get() ? serviceUri_.get() : "");
  serviceUri_ = plat::String();
  discovery_->invalidate(kService);
  lookupService();
  if (!primaryTimer_.isRunning() || primaryTimer_.timeLeft() > int64_t(delay) * 10000)
    primaryTimer_.start(delay);
}

bool HostedRendezvous::handleTimeout(plat::Timer* timer) {
  if (timer == &pollTimer_) {
    poll();
  } else if (timer == &primaryTimer_) {
    vlog.writef(30, "Retrying Rendezvous with primary server");
    retryPrimary_ = true;
    discovery_->invalidate(kService);
  } else if (timer == &refreshTimer_) {
    vlog.writef(30, "Refreshing Rendezvous state");
    plat::MBuf<unsigned char> data(std::move(refreshData_));
    refreshData_ = plat::MBuf<unsigned char>();
    refreshCallback_->refreshRendezvous(data);
    // This may be gone now; data is on the stack and wiped with it.
    data.clear();
  }
  return false;
}

}  // namespace hosted
