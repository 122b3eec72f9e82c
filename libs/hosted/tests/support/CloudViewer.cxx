/*
 * Plays the viewer of a cloud connection and supplies the server's candidates, all over UDP on
 * loopback addresses. A viewer's offer() gives out its secret and address, and connect() starts
 * the ICE checks against the server's offer. When they succeed, a port switch and an SCTP listener
 * are put on the checked path, and the association the server opens is kept for the test, which
 * can wrap it in a SocketBridge. Progress comes through callbacks, so the test has to keep its
 * event loop running between these steps. Simulated loss lives in a link that senders merely point
 * to and that must be detached before it is destroyed.
 */
#include "CloudViewer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "crypto/RandomStream.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/Sha.h"
#include "hosted/PeerAddress.h"
#include "io/FdIo.h"
#include "io/TcpConnector.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace hostedtest {

// share_ holds the sender's reference, while sender_ is a plain pointer to the same object for the
// calls that IceSender doesn't offer. The zero timer lets createOffer() return before the owner
// hears of any address.
LoopbackOfferManager::Offer::Offer(Owner* owner, zeltest::LossyLink* loss)
    : owner_(owner),
      sender_(new zeltest::UdpIceSender("127.0.0.1")),
      share_(sender_),
      timer_(this) {
  sender_->journal = false;
  if (loss) sender_->setLoss(loss);
  // Reported from the loop, as a real gathering does.
  timer_.start(0);
}

LoopbackOfferManager::Offer::~Offer() {
  timer_.stop();
}

bool LoopbackOfferManager::Offer::handleTimeout(plat::Timer*) {
  gather();
  return false;
}

void LoopbackOfferManager::Offer::gather() {
  const unsigned char ip[4] = {127, 0, 0, 1};
  std::vector<hosted::PeerAddress> out;
  out.emplace_back(plat::MBuf<unsigned char>(ip, 4), sender_->port(), "ZRTC2-UDP");
  owner_->addressesGathered(out);
}

// Appends to both lists: the one sender of this offer, and a remote for each address of the peer.
void LoopbackOfferManager::Offer::makeCandidates(
    const std::vector<hosted::PeerAddress>& peer,
    std::vector<plat::SharedPtr<hosted::IceSender>>* senders,
    std::vector<plat::SharedPtr<hosted::IceRemote>>* remotes) {
  senders->push_back(share_);
  for (const hosted::PeerAddress& a : peer)
    remotes->push_back(plat::SharedPtr<hosted::IceRemote>(
        new zeltest::UdpIceRemote(io::IpInfo(a.address().ip(), a.address().port()))));
}

// Without loss no link is made, and a null loss_ tells createOffer() to leave its sender alone.
// The seed differs from the viewer's by one, so the two directions lose different packets, yet the
// same ones on each run.
LoopbackOfferManager::LoopbackOfferManager(int lossPercent) {
  if (lossPercent > 0)
    loss_ = std::make_unique<zeltest::LossyLink>(lossPercent, 0, zeltest::LossyLink::kSeed + 2);
}

LoopbackOfferManager::~LoopbackOfferManager() {
  // The senders may outlive this in an association still shutting down.
  for (const plat::SharedPtr<hosted::IceSender>& s : senders_)
    static_cast<zeltest::UdpIceSender*>(s.get())->setLoss(nullptr);
}

plat::SharedPtr<hosted::OfferManager::DirectOffer> LoopbackOfferManager::createOffer(Owner* owner,
                                                                                     int32_t) {
  made_++;
  auto* offer = new Offer(owner, loss_.get());
  // Kept so that the destructor can reach every sender that points to loss_, even one whose offer
  // is long gone.
  if (loss_) senders_.push_back(offer->senderShare());
  return plat::SharedPtr<DirectOffer>(offer);
}

// Goes through createOffer(), so a relayed offer also counts in offersMade(). One direct and one
// relayed offer give 2 there and 1 in relayedOffers().
plat::SharedPtr<hosted::OfferManager::DirectOffer> LoopbackOfferManager::createRelayedOffer(
    const RelayedOfferRequest& request) {
  relayed_++;
  lastRelayed_ = request;
  return createOffer(request.owner, request.allowedTypes);
}

std::unique_ptr<io::IoConnector> LoopbackOfferManager::makeRelayConnector(const char* host,
                                                                          int port) {
  relayHost_ = host;
  return std::make_unique<io::TcpConnector>(host, port);
}

CloudViewer::CloudViewer(const char* host, int lossPercent)
    : sender_(new zeltest::UdpIceSender(host)), senderShare_(sender_), secret_(16) {
  sender_->journal = false;
  if (lossPercent > 0) {
    loss_ = std::make_unique<zeltest::LossyLink>(lossPercent, 0, zeltest::LossyLink::kSeed + 1);
    sender_->setLoss(loss_.get());
  }
  crypto::RandomStream random;
  const void* bytes = random.readBytes(secret_.data(), secret_.length());
  // The stream may hand back a pointer to its own memory instead of filling the buffer it was
  // given; then the bytes still have to be copied.
  if (bytes != secret_.data()) memcpy(secret_.data(), bytes, size_t(secret_.length()));
  // Accepts a dotted IPv4 address and nothing else, so a host name throws here. The four bytes are
  // what offer() later advertises.
  if (inet_pton(AF_INET, host, ip_) != 1) throw plat::Exception("not an IPv4 address");
  ice_ = plat::SharedPtr<hosted::IceDgram>(
      new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "viewer", false, this));
}

CloudViewer::~CloudViewer() {
  // The association may still send through the sender after this.
  sender_->setLoss(nullptr);
  // Taken down from the top: first the association, then the listener, and last the ICE path that
  // carries both.
  if (io_) io_->shutdown(false, false);
  listener_.reset();
  if (ice_.get()) ice_->stop();
}

plat::MBuf<unsigned char> CloudViewer::rfbAppData(const std::string& psk,
                                                  const std::string& rsaHash) {
  hosted::BedMap map;
  map.set("any/rfb-psk", hosted::makeBed<hosted::BedOpaque>(psk.data(), int(psk.size()), true));
  map.set("any/rfb-rsa-sha256",
          hosted::makeBed<hosted::BedOpaque>(rsaHash.data(), int(rsaHash.size())));
  return hosted::encodeBed(map);
}

std::string CloudViewer::rsaHash(const crypto::RsaPrivateKey& key) {
  crypto::RsaPublicKey pub;
  pub.assign(key);
  rdr::MemOutStream os;
  pub.write(os, false);
  unsigned char hash[32];
  crypto::Sha sha(256);
  sha.update(size_t(os.length()), os.data());
  sha.final(hash, 32);
  return std::string(reinterpret_cast<const char*>(hash), 32);
}

plat::SharedPtr<hosted::BedMap> CloudViewer::offer(const plat::MBuf<unsigned char>& appData) const {
  plat::SharedPtr<hosted::BedMap> map(new hosted::BedMap);
  map->set("rns/shared-secret",
           hosted::makeBed<hosted::BedOpaque>(secret_.data(), secret_.length()));
  plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq());
  plat::SharedPtr<hosted::BedMap> a(new hosted::BedMap());
  // The advertised port is that of the sender used for the checks, so the server's packets arrive
  // at the same socket.
  hosted::PeerAddress(plat::MBuf<unsigned char>(ip_, 4), sender_->port(), "ZRTC2-UDP").encode(*a);
  seq->append(hosted::BedPtr(a));
  map->set("rns/peer-addresses", hosted::BedPtr(seq));
  // With empty data the entry is left out altogether, so the server sees an offer without
  // application data, not one with a value of no bytes.
  if (appData.length() > 0)
    map->set("any/application-data",
             hosted::makeBed<hosted::BedOpaque>(appData.data(), appData.length(), true));
  return map;
}

void CloudViewer::connect(const hosted::BedMap& serverOffer) {
  std::vector<plat::SharedPtr<hosted::IceRemote>> remotes;
  for (const hosted::BedPtr& element : serverOffer.getSeq("rns/peer-addresses")) {
    hosted::PeerAddress a = hosted::PeerAddress::decode(*element);
    // An unusable address is skipped without an error; if none is usable, the checks start with an
    // empty list of remotes.
    if (a.isUsable())
      remotes.push_back(plat::SharedPtr<hosted::IceRemote>(
          new zeltest::UdpIceRemote(io::IpInfo(a.address().ip(), a.address().port()))));
  }
  const plat::MBuf<unsigned char>& serverSecret =
      serverOffer.get("rns/shared-secret").asOpaque().value();
  // The viewer's own secret goes first and the server's second.
  ice_->startPairs({senderShare_}, remotes, secret_, serverSecret);
}

// The listener exists only from here on, so no association can be accepted before the checks have
// succeeded.
void CloudViewer::iceSucceeded() {
  switch_ = plat::SharedPtr<io::PortDgramSwitch>(
      new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(ice_), nullptr));
  listener_ = std::make_unique<io::SctpListener>(switch_, 0, static_cast<io::IoAcceptor*>(this));
}

void CloudViewer::iceFailed(const plat::Exception& error) {
  why_ = error.message();
}

void CloudViewer::ioAccept(io::IoPtr io) {
  if (io_) return;  // one association per viewer
  // Taken out of the IoPtr and held as a plain pointer until the destructor shuts it down.
  io_ = io.release();
}

SocketBridge::SocketBridge(io::Io* io) : io_(io), local_(nullptr) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw plat::Exception("socketpair");
  // Just the test viewer's end is switched by hand. The current flags are read first so that the
  // others are kept.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  fd_ = fds[1];
  local_ = new io::FdIo(fds[0]);
  // The handlers come last, because readable() picks its target from io_ and local_.
  local_->setHandler(this, true);
  io_->setHandler(this, true);
}

SocketBridge::~SocketBridge() {
  if (io_) io_->setHandler(nullptr, false);
  if (local_) {
    io::Io* local = local_;
    local_ = nullptr;
    // The member is cleared and the handler removed before the shutdown, so the closing Io doesn't
    // call back into a bridge being destroyed.
    local->setHandler(nullptr, false);
    local->shutdown(false, false);
  }
  // The descriptor is closed here and not in end(), so after either side has ended the test viewer
  // can still read what is left in the socket.
  if (fd_ >= 0) close(fd_);
}

void SocketBridge::readable(io::Io* from) {
  io::Io* to = from == io_ ? local_ : io_;
  if (!to) return;
  rdr::InStream& in = from->getInStream();
  try {
    while (in.check(false, 1)) {
      const int n = in.nUnread();
      to->getOutStream().writeBytes(in.getPtr(), n);
      in.advance(n);
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
  } catch (plat::Exception&) {
    closed_ = true;
  }
  // Flushed even after a read error, so bytes copied before the end still reach the other side.
  // That is why closed_ is acted on only after this.
  try {
    to->getOutStream().flush();
  } catch (plat::Exception&) {
    closed_ = true;
  }
  if (closed_) end();
}

void SocketBridge::end() {
  // Either side ending ends the other, so the test viewer reads the end of
  // its stream as over TCP.
  closed_ = true;
  if (local_) {
    io::Io* local = local_;
    local_ = nullptr;
    local->setHandler(nullptr, false);
    local->shutdown(true, false);
  }
  if (io_) {
    // The borrowed Io merely loses its handler, while the local one is also shut down. Both
    // pointers are cleared before the calls, so a nested end() finds nothing more to do.
    io::Io* io = io_;
    io_ = nullptr;
    io->setHandler(nullptr, false);
  }
}

void SocketBridge::shutdownComplete(io::Io* io) {
  // The side that has finished is forgotten first, so that end() deals with the other one alone.
  if (io == local_) local_ = nullptr;
  if (io == io_) io_ = nullptr;
  end();
}

}  // namespace hostedtest
