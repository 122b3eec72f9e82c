#include "hosted/native/NativeOfferManager.h"

#include <errno.h>

#include <cstring>

#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "hosted/native/TurnDgram.h"
#include "http/ProxyConfig.h"
#include "io/DgramExceptions.h"
#include "io/TcpConnector.h"
#include "io/TcpIo.h"
#include "io/UdpDgram.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "loc/Localize.h"
#include "plat/DeleteGuard.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

const char* const kZrtcUdpTransport = "ZRTC2-UDP";
const char* const kTurnUdpTransport = "TURN/UDP";

namespace {

plat::LogSrc vlog("NativeOfferManager");

constexpr int32_t kPeerToPeer = 1;
constexpr int32_t kUdpRelay = 2;

class IpIceRemote : public IceRemote {
 public:
  IpIceRemote(const io::IpInfo& address, plat::String toText, plat::String viaText, int64_t bandwidth)
      : address_(address),
        toText_(std::move(toText)),
        viaText_(std::move(viaText)),
        bandwidth_(bandwidth) {}

  const char* name() const override { return address_.getName(); }
  int family() const override { return address_.family(); }
  const char* viaText() const override { return viaText_.get(); }
  const char* toText() const override { return toText_.get(); }
  int64_t bandwidth() const override { return bandwidth_; }
  bool equals(const IceRemote& other) const override {
    auto* o = dynamic_cast<const IpIceRemote*>(&other);
    return o && o->address_ == address_;
  }

  const io::IpInfo& address() const { return address_; }
  io::IpInfo& address() { return address_; }

 private:
  io::IpInfo address_;
  plat::String toText_;
  plat::String viaText_;
  int64_t bandwidth_;
};

// Senders only ever get remotes that the offer or a sender made.
const io::IpInfo& addressOf(const plat::SharedPtr<IceRemote>& remote) {
  auto* r = dynamic_cast<const IpIceRemote*>(remote.get());
  if (!r) throw plat::Exception("ICE remote is not an IP address");
  return r->address();
}

// Bytes per second: the smaller limit, -1 counting as none.
int64_t smallerLimit(int64_t a, int64_t b) {
  if (a < 0) return b < 0 ? -1 : b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// The source of the datagram being delivered, reused while nobody else
// holds it so that steady traffic allocates nothing.
IpIceRemote& freshSource(plat::SharedPtr<IceRemote>& last) {
  if (last.isNull() || !last.isAlone())
    last.reset(new IpIceRemote(io::IpInfo(), plat::String(), plat::String(), -1));
  return static_cast<IpIceRemote&>(*last);
}

class UdpIceSender : public IceSender, private io::DgramHandler {
 public:
  explicit UdpIceSender(const plat::SharedPtr<io::UdpDgram>& socket) : socket_(socket) {}
  ~UdpIceSender() override {
    guard_.markDeleted();
    if (handler_) socket_->setHandler(nullptr);
  }

  void setHandler(Handler* handler) override {
    handler_ = handler;
    socket_->setHandler(handler ? this : nullptr);
  }
  int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<IceRemote>& to) override {
    return socket_->sendTo(count, bufs, addressOf(to), nullptr);
  }
  bool connect(const plat::SharedPtr<IceRemote>& to) override {
    if (socket_->isConnected()) return false;
    socket_->connect(addressOf(to), nullptr);
    return true;
  }
  void prepare(const plat::SharedPtr<IceRemote>&) override {}
  int maxDatagramSize() override { return socket_->maxPayload(); }
  int64_t bandwidth(const plat::SharedPtr<IceRemote>& to) override {
    return smallerLimit(socket_->bandwidth(), to->bandwidth());
  }
  const char* name() const override { return socket_->myInfo().getName(); }
  int family() const override { return socket_->myInfo().family(); }
  const char* relayServerText() const override { return nullptr; }
  const char* relayedText() const override { return nullptr; }
  plat::MBuf<unsigned char> relaySessionId() const override { return {}; }
  bool isSame(const IceSender& other) const override {
    auto* o = dynamic_cast<const UdpIceSender*>(&other);
    return o && o->socket_.get() == socket_.get();
  }
  bool canSetDontFragment() const override { return socket_->pmtuDf(); }

  bool on(const io::UdpDgram* socket) const { return socket_.get() == socket; }

 private:
  void dgramReadable(io::Dgram*) override {
    plat::DeleteGuard::Watch watch(guard_);
    int batch = io::dgramBatchSize();
    for (int i = 0; i < batch && handler_; i++) {
      IpIceRemote& source = freshSource(lastSource_);
      io::DgramBuf d;
      try {
        d = socket_->recvFrom(&source.address(), nullptr);
      } catch (const io::DgramFragException& e) {
        handler_->dgramFragError(this, e);
        return;
      } catch (const plat::Exception& e) {
        handler_->dgramError(this, e);
        return;
      }
      if (!d.data) return;
      // A copy: the handler may destroy this sender and its lastSource_.
      const plat::SharedPtr<IceRemote> held = lastSource_;
      handler_->dgramReadable(this, d.len, d.data, held);
      if (watch.deleted()) return;
    }
  }

  plat::SharedPtr<io::UdpDgram> socket_;
  Handler* handler_ = nullptr;  // not owned
  plat::SharedPtr<IceRemote> lastSource_;
  // The handler may let go of this sender while it delivers.
  plat::DeleteGuard guard_;
};

// Delivery from a relayed endpoint or a multiplexer: each datagram with its
// source, error notices as the checks expect them.
class AcceptorSender : public IceSender, protected io::IpPacketAcceptor {
 protected:
  void handlePacket(int length, const unsigned char* bytes, const io::IpInfo& source) override {
    if (!handler_) return;
    try {
      IpIceRemote& remote = freshSource(lastSource_);
      remote.address() = source;
      const plat::SharedPtr<IceRemote> held = lastSource_;
      handler_->dgramReadable(this, length, bytes, held);
    } catch (const plat::Exception& e) {
      if (handler_) handler_->dgramError(this, e);
    }
  }
  void handleError(const plat::Exception& failure) override {
    if (!handler_) return;
    if (auto* frag = dynamic_cast<const io::DgramFragException*>(&failure))
      handler_->dgramFragError(this, *frag);
    else
      handler_->dgramError(this, failure);
  }

  Handler* handler_ = nullptr;  // not owned
  plat::SharedPtr<IceRemote> lastSource_;
};

class TurnIceSender : public AcceptorSender {
 public:
  explicit TurnIceSender(const plat::SharedPtr<TurnDgram>& relay)
      : relay_(relay),
        name_(relay->myEndpoint()),
        relayed_(relay->relayedAddress().getName()),
        server_(relay->mux()->serverAddress().getName()) {}
  ~TurnIceSender() override {
    if (handler_) relay_->setReceiver(nullptr);
  }

  void setHandler(Handler* handler) override {
    handler_ = handler;
    relay_->setReceiver(handler ? this : nullptr);
  }
  int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<IceRemote>& to) override {
    return relay_->sendTo(count, bufs, addressOf(to));
  }
  bool connect(const plat::SharedPtr<IceRemote>& to) override {
    if (relay_->isConnected()) return false;
    relay_->connect(addressOf(to));
    return true;
  }
  void prepare(const plat::SharedPtr<IceRemote>& to) override {
    relay_->createChannel(addressOf(to));
  }
  int maxDatagramSize() override { return relay_->maxPayload(); }
  int64_t bandwidth(const plat::SharedPtr<IceRemote>& to) override {
    return smallerLimit(relay_->bandwidth(), to->bandwidth());
  }
  const char* name() const override { return name_.get(); }
  int family() const override { return relay_->relayedAddress().family(); }
  const char* relayServerText() const override { return server_.get(); }
  const char* relayedText() const override { return relayed_.get(); }
  plat::MBuf<unsigned char> relaySessionId() const override { return relay_->accessToken(); }
  bool isSame(const IceSender& other) const override {
    auto* o = dynamic_cast<const TurnIceSender*>(&other);
    return o && o->relay_.get() == relay_.get();
  }
  bool canSetDontFragment() const override { return false; }

  bool on(const TurnDgram* relay) const { return relay_.get() == relay; }

 private:
  plat::SharedPtr<TurnDgram> relay_;
  plat::String name_;
  plat::String relayed_;
  plat::String server_;
};

class TurnMuxIceSender : public AcceptorSender {
 public:
  explicit TurnMuxIceSender(const plat::SharedPtr<TurnMux>& mux) : mux_(mux) {}
  ~TurnMuxIceSender() override {
    if (handler_) mux_->setPeerReceiver(nullptr);
  }

  void setHandler(Handler* handler) override {
    handler_ = handler;
    mux_->setPeerReceiver(handler ? this : nullptr);
  }
  int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<IceRemote>& to) override {
    return mux_->socket().sendTo(count, bufs, addressOf(to), nullptr);
  }
  bool connect(const plat::SharedPtr<IceRemote>& to) override {
    if (mux_->state() != TurnMux::Unconnected) return false;
    mux_->connect(addressOf(to));
    return true;
  }
  void prepare(const plat::SharedPtr<IceRemote>&) override {}
  int maxDatagramSize() override { return mux_->socket().maxPayload(); }
  int64_t bandwidth(const plat::SharedPtr<IceRemote>& to) override {
    return smallerLimit(mux_->socket().bandwidth(), to->bandwidth());
  }
  const char* name() const override { return mux_->socket().myInfo().getName(); }
  int family() const override { return mux_->socket().myInfo().family(); }
  const char* relayServerText() const override { return nullptr; }
  const char* relayedText() const override { return nullptr; }
  plat::MBuf<unsigned char> relaySessionId() const override { return {}; }
  bool isSame(const IceSender& other) const override {
    auto* o = dynamic_cast<const TurnMuxIceSender*>(&other);
    return o && o->mux_.get() == mux_.get();
  }
  bool canSetDontFragment() const override { return mux_->socket().pmtuDf(); }

  bool on(const TurnMux* mux) const { return mux_.get() == mux; }

 private:
  plat::SharedPtr<TurnMux> mux_;
};

template <typename S, typename T>
bool holds(const std::vector<plat::SharedPtr<IceSender>>& senders, const T* transport) {
  for (const auto& s : senders) {
    auto* typed = dynamic_cast<const S*>(s.get());
    if (typed && typed->on(transport)) return true;
  }
  return false;
}

plat::MBuf<unsigned char> bytesOf(const io::IpInfo& ip) {
  std::span<const unsigned char> b = ip.getBinAddr();
  return plat::MBuf<unsigned char>(b.data(), int(b.size()));
}

PeerAddress addressFor(const io::IpInfo& ip) {
  return PeerAddress(bytesOf(ip), ip.getPort(), kZrtcUdpTransport);
}

plat::String textOf(const OfferAddress& a) { return a.text(); }

}  // namespace

NativeOfferManager::NativeOfferManager(const plat::SharedPtr<HostedStun>& stun,
                                       const plat::SharedPtr<HostedTurn>& turn)
    : stun_(stun), turn_(turn) {}

NativeOfferManager::~NativeOfferManager() = default;

plat::SharedPtr<OfferManager::DirectOffer> NativeOfferManager::createOffer(Owner* owner,
                                                                           int32_t allowedTypes) {
  auto* offer = new NativeOffer(owner, kPeerToPeer, allowedTypes, stun_, nullptr);
  plat::SharedPtr<DirectOffer> held(offer);
  offer->startStun();
  return held;
}

plat::SharedPtr<OfferManager::DirectOffer> NativeOfferManager::createRelayedOffer(
    const RelayedOfferRequest& request) {
  auto* offer =
      new NativeOffer(request.owner, request.offeredTypes, request.allowedTypes, stun_, turn_);
  plat::SharedPtr<DirectOffer> held(offer);
  offer->startTurn(request);
  return held;
}

std::unique_ptr<io::IoConnector> NativeOfferManager::makeRelayConnector(const char* endpoint,
                                                                        int port) {
  try {
    return http::makeProxyConnector(http::ProxyConfig::globalConfig(), endpoint, port);
  } catch (const plat::Exception&) {
    return std::make_unique<io::TcpConnector>(endpoint, port);
  }
}

plat::String NativeOfferManager::errorText(bool connecting, const plat::Exception& failure) {
  auto* system = dynamic_cast<const plat::SystemException*>(&failure);
  if (!system) return plat::String();
  const char* key = nullptr;
  if (!connecting) {
    key = io::tcpIoErrorKey(system->errorNumber());
  } else {
    switch (system->errorNumber()) {
      case ETIMEDOUT:
        key = "io_error_tcp_timedout";
        break;
      case ENETUNREACH:
      case EHOSTDOWN:
      case EHOSTUNREACH:
        key = "io_error_ip_nethostunreach";
        break;
      case ECONNRESET:
      case ECONNREFUSED:
        key = "io_error_tcp_connreset";
        break;
      default:
        break;
    }
  }
  return key ? plat::String(loc::translate(key)) : plat::String();
}

NativeOfferManager::NativeOffer::NativeOffer(Owner* owner, int32_t offeredTypes,
                                             int32_t allowedTypes,
                                             const plat::SharedPtr<HostedStun>& stun,
                                             const plat::SharedPtr<HostedTurn>& turn)
    : owner_(owner),
      offeredTypes_(offeredTypes),
      allowedTypes_(allowedTypes),
      stun_(stun),
      turn_(turn) {}

NativeOfferManager::NativeOffer::~NativeOffer() {
  if (pending_) {
    if (stunStarted_ && stun_) stun_->cancel(this);
    if (turnStarted_ && turn_) turn_->cancel(this);
  }
}

void NativeOfferManager::NativeOffer::startStun() {
  stunStarted_ = true;
  stun_->start(this);
}

void NativeOfferManager::NativeOffer::startTurn(const RelayedOfferRequest& request) {
  turnStarted_ = true;
  turn_->start(request.serviceUri.get(), request.correlationId, request.regionName.get(),
               request.requestedBandwidth, this);
}

void NativeOfferManager::NativeOffer::stunComplete(const HostCandidates& hosts,
                                                   const std::vector<ServerReflexive>& reflexive) {
  pending_ = false;
  std::vector<PeerAddress> out;
  if (offeredTypes_ & kPeerToPeer) {
    addHostAddresses(hosts, &out);
    addMappedAddresses(reflexive, &out);
  }
  gathered(out);
}

void NativeOfferManager::NativeOffer::turnSucceeded(
    const HostCandidates& hosts,
    const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
    const plat::SharedPtr<TurnDgram>& relayed) {
  pending_ = false;
  std::vector<PeerAddress> out;
  if (offeredTypes_ & kPeerToPeer) {
    addHostAddresses(hosts, &out);
    addMuxAddresses(reflexive, &out);
  }
  if ((offeredTypes_ & kUdpRelay) && relayed) addRelayedAddress(relayed, &out);
  gathered(out);
}

void NativeOfferManager::NativeOffer::turnFailed(const HostedTurnException& error) {
  if (strcmp(error.errorName(), "TRNNoCompletionTask") == 0) {
    gathered({});
    return;
  }
  vlog.status("TURN failed (%s), using STUN", error.errorName());
  try {
    startStun();
  } catch (const plat::Exception& e) {
    // No local address could be listed: nothing to offer.
    vlog.error("STUN could not start: %s", e.message());
    pending_ = false;
    gathered({});
  }
}

void NativeOfferManager::NativeOffer::addUdpSender(const plat::SharedPtr<io::UdpDgram>& socket) {
  if (holds<UdpIceSender>(senders_, socket.get())) return;
  senders_.push_back(plat::SharedPtr<IceSender>(new UdpIceSender(socket)));
}

void NativeOfferManager::NativeOffer::addHostAddresses(const HostCandidates& hosts,
                                                       std::vector<PeerAddress>* out) {
  for (const auto& socket : hosts) {
    addUdpSender(socket);
    out->push_back(addressFor(socket->myInfo()));
  }
}

void NativeOfferManager::NativeOffer::addMappedAddresses(
    const std::vector<ServerReflexive>& reflexive, std::vector<PeerAddress>* out) {
  for (const auto& r : reflexive) {
    addUdpSender(r.socket);
    out->push_back(addressFor(r.external));
  }
}

void NativeOfferManager::NativeOffer::addMuxAddresses(
    const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
    std::vector<PeerAddress>* out) {
  for (const auto& [mux, external] : reflexive) {
    if (!holds<TurnMuxIceSender>(senders_, mux.get()))
      senders_.push_back(plat::SharedPtr<IceSender>(new TurnMuxIceSender(mux)));
    out->push_back(addressFor(external));
  }
}

void NativeOfferManager::NativeOffer::addRelayedAddress(const plat::SharedPtr<TurnDgram>& relayed,
                                                        std::vector<PeerAddress>* out) {
  if (!holds<TurnIceSender>(senders_, relayed.get()))
    senders_.push_back(plat::SharedPtr<IceSender>(new TurnIceSender(relayed)));
  const io::IpInfo& local = relayed->localAddress();
  const io::IpInfo& server = relayed->mux()->serverAddress();
  OfferAddress via = relayed->serverName() && *relayed->serverName()
                         ? OfferAddress(relayed->serverName(), server.getPort())
                         : OfferAddress(bytesOf(server), server.getPort());
  RelayedPath path(OfferAddress(bytesOf(local), local.getPort()), via, kTurnUdpTransport,
                   relayed->grantedBandwidth());
  out->push_back(PeerAddress(addressFor(relayed->relayedAddress()), std::move(path)));
}

void NativeOfferManager::NativeOffer::gathered(const std::vector<PeerAddress>& addresses) {
  if (owner_) owner_->addressesGathered(addresses);
}

void NativeOfferManager::NativeOffer::makeCandidates(
    const std::vector<PeerAddress>& peer, std::vector<plat::SharedPtr<IceSender>>* senders,
    std::vector<plat::SharedPtr<IceRemote>>* remotes) {
  for (const PeerAddress& p : peer) {
    if (!p.transport() || strcmp(p.transport(), kZrtcUdpTransport) != 0) continue;
    if (!(p.kind() & allowedTypes_)) continue;
    const OfferAddress& a = p.address();
    // The viewer's input: only 4 or 16 address bytes and a 16-bit port can
    // make an io::IpInfo. A name alone would need a lookup the checks
    // cannot wait for.
    int len = a.ip().length();
    if ((len != 4 && len != 16) || a.port() < 0 || a.port() > 65535) {
      plat::String text = a.text();
      vlog.status("Skipping viewer address %s: no IP address and port",
                  text.isNull() ? "(none)" : text.get());
      continue;
    }
    const RelayedPath& r = p.relayed();
    remotes->push_back(plat::SharedPtr<IceRemote>(
        new IpIceRemote(io::IpInfo(a.ip(), a.port()), textOf(r.to()), textOf(r.via()),
                        r.transferBandwidth())));
  }
  for (auto& s : senders_) senders->push_back(std::move(s));
  senders_.clear();
}

plat::SharedPtr<OfferManager> createNativeOfferManager(const plat::SharedPtr<HostedConfig>& config,
                                                       const plat::SharedPtr<HostedClients>& clients,
                                                       const plat::SharedPtr<HostedDiscovery>& discovery) {
  plat::SharedPtr<HostedStun> stun(new HostedStun(discovery));
  plat::SharedPtr<HostedTurn> turn(new HostedTurn(config, clients));
  return plat::SharedPtr<OfferManager>(new NativeOfferManager(stun, turn));
}

}  // namespace hosted
