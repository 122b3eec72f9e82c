#include "hosted/HostedIo.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/KeyDerivation.h"
#include "crypto/RandomStream.h"
#include "hosted/DataRelayConnector.h"
#include "hosted/IceDgram.h"
#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "hosted/hostedIoMessages.h"
#include "io/IoConnector.h"
#include "io/IpInfo.h"
#include "io/PortDgramSwitch.h"
#include "io/endpointName.h"
#include "io/sctp/SctpConnector.h"
#include "plat/BinToHex.h"
#include "plat/LogSrc.h"
#include "rdr/NullOutStream.h"
#include "rdr/WrapperOutStream.h"

namespace hosted {

namespace {

[[maybe_unused]] const int kTexts = registerIoMessages();

plat::LogSrc vlog("HostedIo");

// Both sides derive the connection's digest under the same label.
constexpr char kSecretHashSalt[] = "ZelConnSec";
static_assert(sizeof(kSecretHashSalt) == 11);

const char* ioErrorText(const char* name) {
  if (strcmp(name, "P2PNoAddresses") == 0) return "The machine has no IP addresses";
  if (strcmp(name, "P2PNoConnectivity") == 0) return "Connectivity could not be established";
  if (strcmp(name, "P2PNoRelayRequest") == 0) return "Did not receive a relay request";
  return nullptr;
}

plat::String copyText(const char* text) { return text ? plat::String(text) : plat::String(); }

struct EndpointPair {
  plat::String peer;
  plat::String own;
  int number;
};

// Lives until exit; only the main thread's loop uses it.
std::vector<EndpointPair>& endpointPairs() {
  static std::vector<EndpointPair> pairs;
  return pairs;
}

bool sameText(const char* a, const char* b) {
  return a == b || (a && b && strcmp(a, b) == 0);
}

// The numeric form of a label that is an IPv4 or IPv6 address and nothing
// else; inet_pton, unlike getaddrinfo, takes no "127.1" or bare numbers, so
// a label such as "42" stays a name.
plat::String numericHost(const char* label) {
  unsigned char bytes[16];
  int len = 0;
  if (inet_pton(AF_INET, label, bytes) == 1)
    len = 4;
  else if (inet_pton(AF_INET6, label, bytes) == 1)
    len = 16;
  else
    return plat::String();
  return plat::String(io::IpInfo(plat::MBuf<unsigned char>(bytes, len), 0).getHostStr());
}

}  // namespace

HostedIoException::HostedIoException(const char* errorName) noexcept
    : HostedException(kServicePeerToPeer, errorName, ioErrorText(errorName)) {}

HostedIoCallback::~HostedIoCallback() = default;

HostedIo::HostedIo(const plat::SharedPtr<HostedConfig>& config, HostedIoCallback* callback,
                   HostedOfferCallback* offerCallback,
                   const plat::SharedPtr<HostedClients>& clients,
                   const plat::SharedPtr<HostedDiscovery>& discovery,
                   const plat::SharedPtr<OfferManager>& offerManager, const char* ownPrincipal,
                   const char* ownLabel, int32_t offeredTypes, int32_t allowedTypes)
    : callback_(callback),
      offerCallback_(offerCallback),
      offerManager_(offerManager),
      offeredTypes_(offeredTypes),
      allowedTypes_(allowedTypes),
      localSecret_(16),
      nullOut_(new rdr::NullOutStream()),
      outStream_(new rdr::WrapperOutStream(nullOut_.get())),
      freeTimer_(this),
      relayWaitTimer_(this),
      ownPrincipal_(copyText(ownPrincipal)),
      ownLabel_(copyText(ownLabel)) {
  if (config.get())
    audit_ = std::make_unique<HostedAuditRequest>(config, static_cast<HostedAuditCallback*>(this),
                                                  clients, discovery);
  crypto::RandomStream random;
  random.readBytes(localSecret_.data(), localSecret_.length());
  ice_ = plat::SharedPtr<IceDgram>(
      new IceDgram(IceDgram::ICE_CONTROLLED, nullptr, (allowedTypes & 1) != 0, this));
  addFlag("requiresEnc");
  addFlag("requiresKeepAlive");
  in = &inStream_;
  out = outStream_.get();
}

HostedIo::~HostedIo() {
  if (registered_)
    unregisterEndpointPair(peerDisplay_.get(), ownDisplay_.get(), number_);
  freeTimer_.stop();
  relayWaitTimer_.stop();
  connector_.reset();
  if (inner_) {
    inStream_.setInner(nullptr);
    outStream_->setTarget(nullOut_.get());
    io::Io* inner = inner_;
    inner_ = nullptr;
    inner->shutdown(false, false);
  }
  if (ice_.get()) ice_->stop();
  ice_ = plat::SharedPtr<IceDgram>();
  offer_ = plat::SharedPtr<OfferManager::DirectOffer>();
  audit_.reset();
}

void HostedIo::connectionEstablished() {
  if (auditStage_ != 0 || !audit_) return;
  HostedAuditInfo info;
  info.viaRendezvous = true;
  info.method = connectionKind_;
  const plat::MBuf<unsigned char> hash = secretHash();
  info.secretHash.assign(reinterpret_cast<const char*>(hash.data()), size_t(hash.length()));
  info.rnsPrincipal = ownPrincipal_.isNull() ? "" : ownPrincipal_.get();
  info.cnnPrincipal = peerPrincipal_.isNull() ? "" : peerPrincipal_.get();
  if (relaySessionId_.length() > 0) {
    info.relaySessionId.assign(reinterpret_cast<const char*>(relaySessionId_.data()),
                               size_t(relaySessionId_.length()));
    info.hasRelaySessionId = true;
  }
  audit_->sendSuccess(info);
  auditStage_ = 1;
}

void HostedIo::auditFailed(const HostedException& error) {
  inStream_.fail(error);
  markReadable();
}

void HostedIo::requestAppData() {
  if (offerCallback_) offerCallback_->makeOfferData(this);
}

void HostedIo::makeOffer() {
  if (!offerManager_->isAvailable()) {
    if (callback_) callback_->offerReady(this, false);
    return;
  }
  offer_ = offerManager_->createOffer(this, allowedTypes_);
}

void HostedIo::makeRelayedOffer(const OfferManager::RelayedOfferRequest& turn) {
  if (!offerManager_->isAvailable()) {
    if (callback_) callback_->offerReady(this, false);
    return;
  }
  OfferManager::RelayedOfferRequest request = turn;
  request.owner = this;
  request.offeredTypes = offeredTypes_;
  request.allowedTypes = allowedTypes_;
  offer_ = offerManager_->createRelayedOffer(request);
}

void HostedIo::addressesGathered(const std::vector<PeerAddress>& addresses) {
  if (addresses.empty()) {
    fail(HostedIoException("P2PNoAddresses"));
    return;
  }
  plat::SharedPtr<BedSeq> seq(new BedSeq());
  for (const PeerAddress& a : addresses) {
    plat::SharedPtr<BedMap> map(new BedMap());
    map->set("rns/transient", makeBed<BedBool>(true));
    a.encode(*map);
    seq->append(BedPtr(map));
  }
  localAddresses_ = seq;
  if (callback_) callback_->offerReady(this, true);
}

void HostedIo::applicationData(const plat::MBuf<unsigned char>& data) {
  if (callback_) callback_->appData(this, data);
}

void HostedIo::applicationDataFailed(const plat::Exception& error) {
  HostedException e(kServiceApplication, "AppData", error.message());
  fail(e);
}

void HostedIo::setPeer(const char* peerPrincipal, const char* peerLabel) {
  if (registered_) unregisterEndpointPair(peerDisplay_.get(), ownDisplay_.get(), number_);
  peerPrincipal_ = copyText(peerPrincipal);
  peerLabel_ = copyText(peerLabel);
  ownDisplay_ = makeEndpointName(ownPrincipal_.get(), ownLabel_.get(), -1);
  peerDisplay_ = makeEndpointName(peerPrincipal_.get(), peerLabel_.get(), -1);
  number_ = registerEndpointPair(peerDisplay_.get(), ownDisplay_.get());
  registered_ = true;
  myEndpoint_ = ownDisplay_;
  peerEndpoint_ = makeEndpointName(peerPrincipal_.get(), peerLabel_.get(), number_);
}

void HostedIo::acceptOffer(const BedMap& peerOffer, const plat::MBuf<unsigned char>& peerAppData) {
  peerAppData_ = plat::MBuf<unsigned char>(peerAppData.data(), peerAppData.length(), true);
  if (peerOffer.find("rns/shared-secret") != peerOffer.end())
    peerSecret_ = peerOffer.get("rns/shared-secret").asOpaque().value();
  std::vector<unsigned char> joined(localSecret_.data(), localSecret_.data() + localSecret_.length());
  joined.insert(joined.end(), peerSecret_.data(), peerSecret_.data() + peerSecret_.length());
  connectionSecret_ = plat::MBuf<unsigned char>(joined.data(), int(joined.size()), true);
  std::fill(joined.begin(), joined.end(), 0);
  std::vector<PeerAddress> usable;
  for (const BedPtr& element : peerOffer.getSeq("rns/peer-addresses")) {
    PeerAddress a = PeerAddress::decode(*element);
    if (a.isUsable()) usable.push_back(a);
  }
  std::vector<plat::SharedPtr<IceSender>> senders;
  std::vector<plat::SharedPtr<IceRemote>> remotes;
  if (offer_.get()) offer_->makeCandidates(usable, &senders, &remotes);
  ice_->startPairs(senders, remotes, localSecret_, peerSecret_);
}

void HostedIo::iceSucceeded() {
  const char* relay = ice_->relayAddressText();
  const char* relayed = ice_->relayedPeerText();
  if (relay && relayed)
    vlog.debug("ICE succeeded, creating new SCTP connection to %s (via %s to %s)",
               ice_->peerAddressText(), relay, relayed);
  else
    vlog.debug("ICE succeeded, creating new SCTP connection to %s", ice_->peerAddressText());
  plat::SharedPtr<io::PortDgramSwitch> sw(
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(ice_), nullptr));
  startConnector(std::make_unique<io::SctpConnector>(sw, kSctpPort, kSctpPort));
}

void HostedIo::iceFailed(const plat::Exception& error) {
  vlog.debug("ICE failed: %s", error.message());
  relayWaitTimer_.start(kRelayWaitMs);
}

void HostedIo::startConnector(std::unique_ptr<io::IoConnector> connector) {
  connector_ = std::move(connector);
  connector_->start(this);
}

void HostedIo::connectFailed(io::IoConnector*, const plat::Exception& error) {
  const bool peerToPeer = offer_.get() != nullptr;
  vlog.debug("%s connection failed: %s", peerToPeer ? "SCTP" : "Data-Relay", error.message());
  // The connector is in its own callback: it goes from the loop's next turn.
  freeTimer_.stop();
  connectorGone_ = std::move(connector_);
  freeTimer_.start(0);
  if (peerToPeer)
    relayWaitTimer_.start(kRelayWaitMs);
  else
    fail(HostedIoException("P2PNoConnectivity"));
}

void HostedIo::openDataRelay(const BedMap& relayAction,
                             const plat::MBuf<unsigned char>& peerAppData) {
  if (!callback_ || inner_) return;  // decided already
  peerAppData_ = plat::MBuf<unsigned char>(peerAppData.data(), peerAppData.length(), true);
  const int64_t port = relayAction.get("any/port").asInt().value();
  plat::String host;
  if (relayAction.find("any/dns-name") != relayAction.end()) {
    host = plat::String(relayAction.get("any/dns-name").asString().value());
  } else {
    const plat::MBuf<unsigned char>& ip = relayAction.get("any/ip-address").asOpaque().value();
    if (ip.length() != 4 && ip.length() != 16) {
      vlog.debug("Relay address of %d bytes", ip.length());
      fail(HostedIoException("P2PNoConnectivity"));
      return;
    }
    host = plat::String(io::IpInfo(ip, 0).getHostStr());
  }
  const plat::MBuf<unsigned char>& secret =
      relayAction.get("rly/shared-secret").asOpaque().value();
  const plat::MBuf<unsigned char>& session = relayAction.get("rly/session-id").asOpaque().value();
  if (port <= 0 || port > 65535 || session.length() > DataRelayConnector::kMaxPayload) {
    vlog.debug("Relay action unusable: port %lld, session id of %d bytes", (long long)port,
               session.length());
    fail(HostedIoException("P2PNoConnectivity"));
    return;
  }
  pathVia_ = host;
  if (connectionSecret_.length() == 0)
    connectionSecret_ = plat::MBuf<unsigned char>(secret.data(), secret.length(), true);
  relaySessionId_ = plat::MBuf<unsigned char>(session.data(), session.length(), true);
  std::unique_ptr<char[]> hex(plat::binToHex(session.length(), session.data()));
  vlog.debug("Opening Data-Relay connection via %s (%s)",
             io::formatEndpoint(host.get(), int(port), 0, 0).get(), hex.get());
  auto relay = std::make_unique<DataRelayConnector>(
      offerManager_->makeRelayConnector(host.get(), int(port)), relaySessionId_, secret);
  relay->setJoinTimeout(kRelayJoinTimeoutMs);
  offer_ = plat::SharedPtr<OfferManager::DirectOffer>();
  relayWaitTimer_.stop();
  ice_->stop();
  // Not in its own call here: an association still being set up goes now,
  // before it could report.
  connector_.reset();
  startConnector(std::move(relay));
}

void HostedIo::connected(io::IoConnector*, io::IoPtr io) {
  if (offer_.get()) {
    const char* relay = ice_->relayAddressText();
    const char* relayed = ice_->relayedPeerText();
    if (relay && relayed) {
      connectionKind_ = 2;
      relaySessionId_ = ice_->relaySessionId();
      pathTo_ = plat::String(relayed);
      pathVia_ = plat::String(relay);
    } else {
      connectionKind_ = 1;
      pathTo_ = copyText(ice_->peerAddressText());
    }
    vlog.debug("SCTP connection succeeded");
  } else {
    connectionKind_ = 4;
    if (pathVia_.isNull() || !*pathVia_.get()) pathVia_ = io->peerAddress();
    vlog.debug("Data-Relay connection succeeded via %s", pathVia_.get());
  }
  // The connector is in its own callback: it goes from the loop's next turn.
  connectorGone_ = std::move(connector_);
  freeTimer_.start(0);
  if (inner_) {
    io::Io* old = inner_;
    inner_ = nullptr;
    old->shutdown(false, false);
  }
  inner_ = io.release();
  // Kept for the events that describe the connection after its transport
  // went (the session log's end of a connection).
  innerLocal_ = inner_->myEndpoint();
  inStream_.setInner(&inner_->getInStream());
  outStream_->setTarget(&inner_->getOutStream());
  if (handler_) inner_->setHandler(this, true);
  handlePeerAppData();
}

void HostedIo::handlePeerAppData() {
  if (!callback_) return;  // the outcome was reported already
  try {
    if (offerCallback_) offerCallback_->peerConnected(this, this, peerAppData_);
  } catch (plat::Exception& e) {
    HostedException failure(kServiceApplication, "PeerAppData", e.message());
    fail(failure);
    return;
  }
  HostedIoCallback* cb = callback_;
  callback_ = nullptr;
  cb->connected(this);
}

void HostedIo::fail(const HostedException& error) {
  if (!callback_) return;
  HostedIoCallback* cb = callback_;
  callback_ = nullptr;
  cb->failed(this, error);
}

plat::MBuf<unsigned char> HostedIo::secretHash() const {
  return crypto::hkdf(256, 16, kSecretHashSalt, sizeof(kSecretHashSalt) - 1,
                      connectionSecret_.data(), size_t(connectionSecret_.length()), nullptr, 0);
}

void HostedIo::setHandler(io::IoHandler* handler, bool wantRead) {
  handler_ = handler;
  if (inner_) {
    if (handler)
      inner_->setHandler(this, wantRead);
    else
      inner_->setHandler(nullptr, false);
  }
}

plat::String HostedIo::localAddress() {
  if (ice_.get() && ice_->localAddressText()) return plat::String(ice_->localAddressText());
  if (inner_) return inner_->myEndpoint();
  return innerLocal_;
}

void HostedIo::markReadable() {
  if (inner_) inner_->markReadable();
}

io::IoTransportDetails* HostedIo::transportDetails() {
  return inner_ ? inner_->transportDetails() : nullptr;
}

const char* HostedIo::displayName() {
  if (!displayOverride_.isNull()) return displayOverride_.get();
  return peerDisplay_.get();
}

void HostedIo::readable(io::Io*) {
  if (handler_) handler_->readable(this);
}

void HostedIo::writable(io::Io*) {
  if (handler_) handler_->writable(this);
}

void HostedIo::shutdown(bool flush, bool tellHandler) {
  relayWaitTimer_.stop();
  ice_->stop();
  offer_ = plat::SharedPtr<OfferManager::DirectOffer>();
  // A connector that reported was moved aside already; a running one goes
  // now, so that nothing arrives after shutdown.
  connector_.reset();
  if (offerCallback_) {
    HostedOfferCallback* oc = offerCallback_;
    offerCallback_ = nullptr;
    oc->cancel(this);
  }
  callback_ = nullptr;
  auditStage_ = 0;
  if (audit_) audit_->cancel();
  if (!tellHandler) handler_ = nullptr;
  shuttingDown_ = true;
  if (inner_) {
    inner_->setHandler(this, true);
    inner_->shutdown(flush, true);
  } else {
    freeTimer_.start(0);
  }
}

void HostedIo::shutdownComplete(io::Io*) {
  inStream_.setInner(nullptr);
  outStream_->setTarget(nullOut_.get());
  io::Io* inner = inner_;
  inner_ = nullptr;
  in = nullptr;
  out = nullptr;
  if (inner) inner->shutdown(false, false);
  vlog.debug("Shutdown complete");
  destroy();
}

void HostedIo::destroy() {
  if (offerCallback_) {
    HostedOfferCallback* oc = offerCallback_;
    offerCallback_ = nullptr;
    oc->cancel(this);
  }
  if (handler_) handler_->shutdownComplete(this);
  delete this;
}

bool HostedIo::handleTimeout(plat::Timer* timer) {
  if (timer == &relayWaitTimer_) {
    fail(HostedIoException("P2PNoRelayRequest"));
    return false;
  }
  connectorGone_.reset();
  if (shuttingDown_ && !inner_) destroy();
  return false;
}

plat::String HostedIo::makeEndpointName(const char* principal, const char* label, int number) {
  std::string out;
  if (label) {
    plat::String numeric = numericHost(label);
    if (!numeric.isNull())
      out = numeric.str();
    else
      out = std::string("[") + io::escapeEndpoint(label).str() + "]";
  } else {
    out = std::string("[zelcloud:") + io::escapeEndpoint(principal ? principal : "").str() + "]";
  }
  if (number > 0) out += ":" + std::to_string(number);
  return plat::String(out.c_str(), int(out.size()));
}

int HostedIo::registerEndpointPair(const char* peer, const char* own) {
  std::vector<EndpointPair>& pairs = endpointPairs();
  std::vector<int> used;
  for (const EndpointPair& p : pairs)
    if (sameText(p.peer.get(), peer) && sameText(p.own.get(), own)) used.push_back(p.number);
  std::sort(used.begin(), used.end());
  int n = 1;
  for (int u : used) {
    if (u > n) break;
    if (u == n) n++;
  }
  pairs.push_back({plat::String(peer), plat::String(own), n});
  return n;
}

void HostedIo::unregisterEndpointPair(const char* peer, const char* own, int number) {
  std::vector<EndpointPair>& pairs = endpointPairs();
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->number == number && sameText(it->peer.get(), peer) && sameText(it->own.get(), own)) {
      pairs.erase(it);
      return;
    }
  }
}

}  // namespace hosted
