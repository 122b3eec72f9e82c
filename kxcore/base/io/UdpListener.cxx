/*
 * Sorts the datagrams arriving on the listening sockets by source and arrival address, and makes a
 * peer entry with its own switch for each new pair. dgramReadable reads a socket in batches and
 * passes each datagram to its PeerDgram, whose handler pulls it back out with receive. Connections
 * made on a switch return through ioAccept, which applies the per-address limit and the IP filter.
 * Setters that change where to listen go through rebind, which closes everything and aborts the
 * peers before opening again. Two pairs of vectors, sockets_ with socketShared_ and peers_ with
 * fingerprints_, are matched by index and must change together.
 */
#include "io/UdpListener.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <span>

#include "io/DgramExceptions.h"
#include "io/DgramSwitch.h"
#include "io/Io.h"
#include "io/IpFilter.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpAddrParseError.h"
#include "io/UdpDgram.h"
#include "io/getLocalAddresses.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"

namespace io {

namespace {

plat::LogSrc vlog("UdpListener");

// Used twice for one event: associations get it as their abort reason, and later sends on the
// detached endpoint throw it.
const char kConfigChanged[] = "UDP configuration changed";

// FNV-1a over the source address record and the arrival address: a cheap
// first test for the linear peer search, which then compares in full.
uint64_t peerFingerprint(const IpInfo& from, const PktInfo& pktInfo) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
      h = (h ^ p[i]) * 1099511628211ull;
  };
  std::span<const unsigned char> addr = from.getBinAddr();
  mix(addr.data(), addr.size());
  int port = from.getPort();
  mix(reinterpret_cast<const unsigned char*>(&port), sizeof(port));
  // Without packet information only the source is hashed. Equal hashes prove nothing in any case,
  // since matches() still compares both addresses.
  if (pktInfo) {
    std::span<const unsigned char> local = pktInfo.getBinAddr();
    mix(local.data(), local.size());
  }
  return h;
}

}  // namespace

// ---- PeerDgram

UdpListener::PeerDgram::PeerDgram(const plat::SharedPtr<UdpDgram>& socket, const IpInfo& peer,
                                  const IpInfo& local, const PktInfo& pktInfo)
    : socket_(socket),
      peer_(peer),
      local_(local),
      pktInfo_(pktInfo),
      displayText_(peer.describe("UDP")) {}

UdpListener::PeerDgram::~PeerDgram() = default;

int UdpListener::PeerDgram::send(int count, const DgramBuf* bufs) {
  if (!socket_) throw plat::Exception(kConfigChanged);
  return socket_->sendTo(count, bufs, peer_, &pktInfo_);
}

int UdpListener::PeerDgram::sendBatch(int count, const DgramMsg* msgs) {
  if (!socket_) throw plat::Exception(kConfigChanged);
  return socket_->sendBatchTo(count, msgs, peer_, &pktInfo_);
}

// Hands out the datagram given to deliver once; a second call returns an empty DgramBuf, so a
// handler that reads until nothing is left stops after one.
DgramBuf UdpListener::PeerDgram::receive() {
  DgramBuf d = pending_;
  pending_ = {};
  return d;
}

// A detached endpoint reports 0 instead of throwing as the sends do.
int UdpListener::PeerDgram::maxPayload() {
  return socket_ ? socket_->maxPayloadTo(&peer_) : 0;
}

int UdpListener::PeerDgram::bufferedCount() const {
  return socket_ ? socket_->bufferedCount() : 0;
}

// The figure only grows: after 1200, a call with 1000 changes nothing.
void UdpListener::PeerDgram::raiseVerifiedPayload(int bytes) {
  if (bytes > verifiedPayload_) verifiedPayload_ = bytes;
}

// The handler runs inside this call and must read the datagram before returning, because the bytes
// lie in the socket's receive buffer. The caller must hold a reference to this object, as the
// handler may cause the listener to drop the peer.
void UdpListener::PeerDgram::deliver(DgramBuf datagram) {
  pending_ = datagram;
  if (handler_) handler_->dgramReadable(this);
  // What the handler did not take is gone with the next datagram.
  pending_ = {};
}

void UdpListener::PeerDgram::detach() {
  socket_.reset();
}

// ---- PeerListener

class UdpListener::PeerListener : private plat::Timer::Callback {
 public:
  // socketShared is passed on by reference, so the factory can fill the slot for peers that come
  // later. The switch reports to the owner from the start; the timer then checks whether the peer
  // ever gained an association.
  PeerListener(UdpListener* owner, const plat::SharedPtr<UdpDgram>& socket,
               std::shared_ptr<void>& socketShared, const IpInfo& peer, const IpInfo& local,
               const PktInfo& pktInfo)
      : peer_(peer),
        pktInfo_(pktInfo),
        fingerprint_(peerFingerprint(peer, pktInfo)),
        dgram_(new PeerDgram(socket, peer, local, pktInfo)),
        dgramSwitch_(new PortDgramSwitch(dgram_, owner)),
        owner_(owner),
        idleTimer_(this) {
    if (owner->receiverFactory_)
      receiver_ = owner->receiverFactory_(dgramSwitch_, socket->pmtuDf(), owner, socketShared);
    idleTimer_.start(kPeerIdleMs);
  }

  ~PeerListener() override {
    // Associations may keep the switch alive after the listener let go of
    // the peer; it must not report to a listener that may be gone.
    receiver_.reset();
    dgramSwitch_->setCallback(nullptr);
  }

  // The integer test comes first, so the two address comparisons run only for a likely match.
  bool matches(uint64_t fingerprint, const IpInfo& from, const PktInfo& pktInfo) const {
    return fingerprint == fingerprint_ && peer_ == from && pktInfo_ == pktInfo;
  }

  // The peer's associations learn the change and close; sends fail after.
  void abort() {
    // Associations are told while the endpoint still has its socket; only then does detach make
    // further sends throw.
    dgramSwitch_->notifyAll(DgramAbortException(kConfigChanged));
    dgram_->detach();
  }

  const plat::SharedPtr<PeerDgram>& dgram() const { return dgram_; }
  PortDgramSwitch* dgramSwitch() const { return dgramSwitch_.get(); }

 private:
  bool handleTimeout(plat::Timer*) override {
    // noAssociations may delete this object, so no member may be touched after the call.
    if (!dgramSwitch_->hasAssociations()) owner_->noAssociations(dgramSwitch_.get());
    return false;
  }

  IpInfo peer_;
  PktInfo pktInfo_;
  uint64_t fingerprint_;
  plat::SharedPtr<PeerDgram> dgram_;
  plat::SharedPtr<PortDgramSwitch> dgramSwitch_;
  std::unique_ptr<PacketAcceptor> receiver_;  // listens on dgramSwitch_; before it in destruction
  UdpListener* owner_;                        // not owned; owns this
  plat::Timer idleTimer_;
};

// ---- UdpListener

UdpListener::UdpListener(int port, IoAcceptor* acceptor, bool reusePort)
    : port_(port), reusePort_(reusePort), acceptor_(acceptor) {
  from_.prepareStorage();
  rebind();
  // rebind swallows its failures, so an empty socket list is how the constructor learns of them.
  // Port 0 or a null acceptor means not listening and raises nothing.
  if (port != 0 && acceptor && sockets_.empty())
    throw plat::Exception("unable to create listening sockets");
}

UdpListener::~UdpListener() {
  // Peers are released without an abort here. A PeerDgram that something else still holds keeps
  // its reference to the socket.
  closeAll(false);
}

void UdpListener::setAcceptor(IoAcceptor* acceptor) {
  bool had = acceptor_ != nullptr;
  acceptor_ = acceptor;
  if (ipFilter_) ipFilter_->setNextAcceptor(acceptor);
  // Swapping one acceptor for another keeps sockets and peers. Only going to or from null, or
  // having no sockets, leads to a rebind; the latter makes setting the same value again a retry,
  // as in the other setters.
  if (had != (acceptor != nullptr) || sockets_.empty()) rebind();
}

void UdpListener::setPort(int port) {
  if (port != port_ || sockets_.empty()) {
    port_ = port;
    rebind();
  }
}

void UdpListener::setLocalhostOnly(bool localhostOnly) {
  if (localhostOnly != localhostOnly_ || sockets_.empty()) {
    localhostOnly_ = localhostOnly;
    rebind();
  }
}

void UdpListener::setListenAddresses(const char* text) {
  if (text && !*text) text = nullptr;
  bool same = (!text && listenAddresses_.isNull()) ||
              (text && !listenAddresses_.isNull() && strcmp(text, listenAddresses_.get()) == 0);
  if (same) {
    if (sockets_.empty()) rebind();
    return;
  }
  listenAddresses_ = text ? plat::String(text) : plat::String();
  rebind();
}

bool UdpListener::admits(int length) const {
  return !ipFilter_ || ipFilter_->mayAccept(length);
}

void UdpListener::setIpFilter(const char* text) {
  // Taken before the filter changes, to compare by address length: 4 bytes for IPv4, 16 for IPv6.
  // If a new filter stops admitting IPv6, v6 goes from true to false and the sockets are reopened
  // without it. Other filter changes keep the current sockets and peers, and ioAccept applies the
  // new rules to later connections.
  bool v4 = admits(4), v6 = admits(16);
  if (!text || localhostOnly_) {
    ipFilter_.reset();
  } else {
    // Built in a local first, so an exception while parsing leaves ipFilter_ untouched.
    auto filter = std::make_unique<IpFilter>(text);
    filter->setNextAcceptor(acceptor_);
    ipFilter_ = std::move(filter);
  }
  if (v4 != admits(4) || v6 != admits(16) || sockets_.empty()) rebind();
}

void UdpListener::clearErrors() {
  systemError_.reset();
  parseError_.reset();
  otherError_.reset();
}

void UdpListener::rethrowListenError() const {
  // At most one of the three is set after a rebind, since the first failure ends it. A copy is
  // thrown and the stored error stays for later calls.
  if (systemError_) throw plat::SystemException(*systemError_);
  if (parseError_) throw UdpAddrParseError(*parseError_);
  if (otherError_) throw plat::Exception(*otherError_);
}

void UdpListener::rebind() {
  clearErrors();
  // Closing comes first so that the old sockets can give up a port that is about to be bound
  // again.
  closeAll(true);
  if (!acceptor_ || port_ == 0) return;
  try {
    bool listed = false;
    if (!listenAddresses_.isNull() && !localhostOnly_) {
      plat::String copy(listenAddresses_);
      char* cursor = copy.buf();
      while (char* piece = plat::strSplitAny(&cursor, ", \t", nullptr)) {
        if (!*piece) continue;
        // Set only by a non-empty piece, so a text of nothing but separators falls back to the
        // wildcard addresses below.
        listed = true;
        std::unique_ptr<IpInfo> addr;
        try {
          addr = std::make_unique<IpInfo>(piece, port_);
        } catch (plat::Exception& e) {
          vlog.error("failed to parse address '%s': %s", piece, e.message());
          parseError_ = std::make_unique<UdpAddrParseError>(e.message());
          throw;
        }
        listenOn(*addr);
      }
    }
    if (!listed) {
      listenOn(IpInfo(port_, localhostOnly_, AF_INET));
      listenOn(IpInfo(port_, localhostOnly_, AF_INET6));
    }
  } catch (plat::Exception&) {
    // All or nothing: if the second of two addresses fails, the socket already opened for the
    // first is closed too. The exception ends here, and callers find the cause through
    // rethrowListenError.
    closeAll(true);
    vlog.error("not accepting connections: failed to listen on at least one address.");
  }
}

void UdpListener::listenOn(const IpInfo& addr) {
  if (ipFilter_ && !ipFilter_->mayAccept(addr.family() == AF_INET ? 4 : 16)) return;
  try {
    plat::SharedPtr<UdpDgram> socket(new UdpDgram(addr, reusePort_));
    // Listed before the remaining setup, together with its shared slot; if a later step throws,
    // closeAll in rebind removes both.
    sockets_.push_back(socket);
    socketShared_.emplace_back();
    socket->applyBufferSizes();
    socket->enablePktInfo(true);
    // A peer's runs sent in one call then arrive in one read; where the
    // kernel refuses, datagrams come one by one as before.
    socket->enableGro();
    socket->setHandler(this);
    vlog.status("listening on %s", addr.getName());
  } catch (plat::SystemException& e) {
    int err = e.errorNumber();
    // A host without IPv6 is no failure: the address is skipped, no error is stored and the IPv4
    // socket stays open.
    if (addr.family() == AF_INET6 && (err == EPFNOSUPPORT || err == EAFNOSUPPORT)) {
      vlog.debug("not listening on IPv6: not supported");
      return;
    }
    systemError_ = std::make_unique<plat::SystemException>(e);
    vlog.error("not listening on %s: %s", addr.getName(), e.message());
    // Thrown from inside a handler, this passes by the handler below and reaches rebind.
    rethrowListenError();
  } catch (plat::Exception& e) {
    otherError_ = std::make_unique<plat::Exception>(e);
    vlog.error("not listening on %s: %s", addr.getName(), e.message());
    rethrowListenError();
  }
}

void UdpListener::closeAll(bool abortPeers) {
  for (auto& socket : sockets_) {
    // Peers or a running dgramReadable may still hold the socket, so it must stop calling this
    // listener before the list lets go of it.
    socket->setHandler(nullptr);
    vlog.status("stopping listening on %s", socket->myEndpoint());
  }
  sockets_.clear();
  socketShared_.clear();
  // Forgotten so that the same receive error is logged again after a rebind.
  lastReceiveError_ = plat::String();
  // Taken out first: an aborted association may call back into the listener.
  std::vector<plat::SharedPtr<PeerListener>> peers;
  peers.swap(peers_);
  fingerprints_.clear();
  if (abortPeers) {
    for (auto& peer : peers)
      peer->abort();
  }
}

const IpInfo& UdpListener::socketAddress(int i) const {
  return sockets_.at(i)->myInfo();
}

std::vector<plat::String> UdpListener::listeningEndpoints() const {
  std::vector<plat::String> out;
  for (const auto& socket : sockets_) {
    try {
      const IpInfo& addr = socket->myInfo();
      // A wildcard socket is expanded into the local addresses of its family; a specific one gives
      // just its own host. A failure is logged and the remaining sockets are still listed.
      if (!addr.isAny()) {
        out.emplace_back(addr.getHostStr());
        continue;
      }
      IpInfoList local = getLocalAddresses(addr.family());
      for (const IpInfo& a : local.addresses)
        if (a.family() == addr.family()) out.emplace_back(a.getHostStr());
    } catch (plat::Exception& e) {
      vlog.error("%s", e.message());
    }
  }
  return out;
}

bool UdpListener::hasNonLoopback() const {
  for (const auto& socket : sockets_)
    if (!socket->myInfo().isLoopback()) return true;
  return false;
}

// Null when neither route leads to a PeerDgram. ioAccept then skips the per-address limit and, if
// a filter is set, throws.
UdpListener::PeerDgram* UdpListener::peerDgramOf(Io* io) {
  IoTransportDetails* details = io->transportDetails();
  if (auto* direct = dynamic_cast<DgramSwitch*>(details))
    return dynamic_cast<PeerDgram*>(direct->dgram());
  if (details) {
    // An association offers the switch it runs on.
    plat::SharedPtr<PortDgramSwitch> sw = details->dgramSwitch();
    if (sw) return dynamic_cast<PeerDgram*>(sw->dgram());
  }
  return nullptr;
}

int UdpListener::associationsFrom(const IpInfo& address) const {
  const std::span<const unsigned char> wanted = address.getBinAddr();
  int n = 0;
  for (const auto& peer : peers_) {
    const std::span<const unsigned char> a = peer->dgram()->peer().getBinAddr();
    // Ports are ignored, so peers from one host add up: 40 associations on one port and 25 on
    // another give 65. The lengths must match too, so a 4-byte address never equals a 16-byte one.
    if (std::equal(a.begin(), a.end(), wanted.begin(), wanted.end()))
      n += peer->dgramSwitch()->associationCount();
  }
  return n;
}

bool UdpListener::dropIdlePeer() {
  for (size_t i = 0; i < peers_.size(); i++) {
    // New peers are appended at the end, so the first idle one found is the oldest.
    if (peers_[i]->dgramSwitch()->hasAssociations()) continue;
    // Moved out so that the peer is destroyed on return, when both vectors are in step again.
    plat::SharedPtr<PeerListener> doomed(std::move(peers_[i]));
    peers_.erase(peers_.begin() + ptrdiff_t(i));
    fingerprints_.erase(fingerprints_.begin() + ptrdiff_t(i));
    return true;
  }
  return false;
}

void UdpListener::ioAccept(IoPtr io) {
  if (!acceptor_) return;
  PeerDgram* peerDgram = peerDgramOf(io.get());
  // The new connection is counted already.
  if (peerDgram && associationsFrom(peerDgram->peer()) > kMaxAssociationsPerAddress) {
    // With the new connection included in the count, the 64th from an address passes and the 65th
    // is refused.
    vlog.error("Too many connections from %s: refusing a new one", peerDgram->peerAddress());
    return;
  }
  if (!ipFilter_) {
    acceptor_->ioAccept(std::move(io));
    return;
  }
  if (!peerDgram) throw plat::Exception("UDP connection without a UDP peer");
  int action = ipFilter_->check(peerDgram->peer());
  ipFilter_->dispatch(std::move(io), action);
}

void UdpListener::dgramReadable(Dgram* dgram) {
  size_t index = sockets_.size();
  for (size_t i = 0; i < sockets_.size(); i++)
    if (static_cast<Dgram*>(sockets_[i].get()) == dgram) index = i;
  if (index == sockets_.size()) return;
  // Kept while peers are told: a receiver may change the listener.
  plat::SharedPtr<UdpDgram> keep(sockets_[index]);
  std::shared_ptr<void> shared = socketShared_[index];
  try {
    // Limits the datagrams taken per call, so one busy socket can't hold the event loop.
    int n = dgramBatchSize();
    for (int i = 0; i < n; i++) {
      DgramBuf d = keep->recvFrom(&from_, &pktInfo_);
      if (!d.data) break;
      PeerListener* peer = nullptr;
      uint64_t fingerprint = peerFingerprint(from_, pktInfo_);
      for (size_t j = 0; j < fingerprints_.size(); j++) {
        if (fingerprints_[j] == fingerprint && peers_[j]->matches(fingerprint, from_, pktInfo_)) {
          peer = peers_[j].get();
          break;
        }
      }
      if (!peer) {
        // With the table full and an association on every peer, a datagram from an unknown source
        // is dropped and the loop goes on to the next one.
        if (static_cast<int>(peers_.size()) >= kMaxPeers && !dropIdlePeer()) continue;
        // The packet information tells which local address was used; without it the socket's bound
        // address stands in, which may be the wildcard.
        IpInfo local = pktInfo_ ? pktInfo_.localInfo(keep->myInfo().getPort()) : keep->myInfo();
        peers_.emplace_back(new PeerListener(this, keep, shared, from_, local, pktInfo_));
        // Stored back only while the socket still listens.
        for (size_t k = 0; k < sockets_.size(); k++)
          if (sockets_[k].get() == keep.get()) socketShared_[k] = shared;
        fingerprints_.push_back(fingerprint);
        peer = peers_.back().get();
      }
      // The handler may lead to the peer being erased during deliver. This reference keeps the
      // endpoint alive until deliver returns; the raw peer pointer must not be used after that.
      plat::SharedPtr<PeerDgram> target(peer->dgram());
      target->deliver(d);
    }
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    // A repeat of the last logged text stays quiet, so a lasting error can't flood the log.
    // Exceptions from a peer's handler end up here as well and end the batch.
    if (!lastReceiveError_.isNull() && strcmp(lastReceiveError_.get(), text) == 0) return;
    vlog.status("Error receiving packet: %s", e.message());
    lastReceiveError_ = plat::String(text);
  }
}

void UdpListener::noAssociations(PortDgramSwitch* dgramSwitch) {
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if ((*it)->dgramSwitch() == dgramSwitch) {
      // Erasing may delete the peer listener, which may be the caller.
      plat::SharedPtr<PeerListener> doomed(std::move(*it));
      // Goes first because the index is computed from it, which erasing from peers_ would
      // invalidate.
      fingerprints_.erase(fingerprints_.begin() + (it - peers_.begin()));
      peers_.erase(it);
      return;
    }
  }
}

}  // namespace io
