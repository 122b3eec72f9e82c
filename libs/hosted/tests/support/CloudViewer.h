#pragma once

// The viewer's half of a cloud connection for tests, in the test's own
// process and event loop: its offer as a connect action carries it (its
// UDP address, shared secret and application data with its pre-shared key
// and the hash of its RSA key), the controlling side of the ICE checks
// against the server's offer, and the listening side of the association
// the server opens over the checked path. A bridge hands the association's
// byte stream to a descriptor, so the generation-5 and generation-6 test
// viewers speak over it as over a TCP socket.
//
// Beside it the server's candidates: one UDP host address per offer on
// 127.0.0.1 and plain TCP to the data relay, optionally lossy.

#include <memory>
#include <string>
#include <vector>

#include "LossyLink.h"
#include "UdpIceSender.h"
#include "hosted/Bed.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/OfferManager.h"
#include "io/IoAcceptor.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpListener.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace crypto {
class RsaPrivateKey;
}

namespace hostedtest {

class LoopbackOfferManager : public hosted::OfferManager {
 public:
  class Offer : public DirectOffer, private plat::Timer::Callback {
   public:
    Offer(Owner* owner, zeltest::LossyLink* loss);
    ~Offer() override;
    // Reports the address from the loop, as a real gathering does.
    void gather();
    void makeCandidates(const std::vector<hosted::PeerAddress>& peer,
                        std::vector<plat::SharedPtr<hosted::IceSender>>* senders,
                        std::vector<plat::SharedPtr<hosted::IceRemote>>* remotes) override;
    zeltest::UdpIceSender* sender() const { return sender_; }
    const plat::SharedPtr<hosted::IceSender>& senderShare() const { return share_; }

   private:
    bool handleTimeout(plat::Timer* timer) override;

    Owner* owner_;  // not owned
    zeltest::UdpIceSender* sender_;
    plat::SharedPtr<hosted::IceSender> share_;
    plat::Timer timer_;
  };

  // lossPercent > 0: what the server's candidates send is lost at that
  // rate, seeded.
  explicit LoopbackOfferManager(int lossPercent = 0);
  ~LoopbackOfferManager() override;

  bool isAvailable() override { return true; }
  plat::SharedPtr<DirectOffer> createOffer(Owner* owner, int32_t allowedTypes) override;
  plat::SharedPtr<DirectOffer> createRelayedOffer(const RelayedOfferRequest& request) override;
  std::unique_ptr<io::IoConnector> makeRelayConnector(const char* host, int port) override;
  plat::String errorText(bool, const plat::Exception&) override { return plat::String(); }

  int offersMade() const { return made_; }
  // The last request for a relayed offer; relayedOffers() of them so far.
  const RelayedOfferRequest& lastRelayed() const { return lastRelayed_; }
  int relayedOffers() const { return relayed_; }
  const std::string& relayHost() const { return relayHost_; }
  zeltest::LossyLink* loss() const { return loss_.get(); }

 private:
  std::unique_ptr<zeltest::LossyLink> loss_;
  std::vector<plat::SharedPtr<hosted::IceSender>> senders_;  // those sending through loss_
  int made_ = 0;
  int relayed_ = 0;
  RelayedOfferRequest lastRelayed_;
  std::string relayHost_;
};

class CloudViewer : private hosted::IceHandler, private io::IoAcceptor {
 public:
  // host: the numeric address of its UDP candidate. lossPercent > 0: what
  // it sends is lost at that rate, seeded.
  explicit CloudViewer(const char* host = "127.0.0.2", int lossPercent = 0);
  ~CloudViewer() override;
  CloudViewer(const CloudViewer&) = delete;
  CloudViewer& operator=(const CloudViewer&) = delete;

  // The application data of a viewer's offer: a BED map with its key and
  // the SHA-256 of its RSA public key, each as given.
  static plat::MBuf<unsigned char> rfbAppData(const std::string& psk, const std::string& rsaHash);
  // The SHA-256 of the key's public half as the offers carry it.
  static std::string rsaHash(const crypto::RsaPrivateKey& key);

  // Its offer for a connect action's "rns/offer".
  plat::SharedPtr<hosted::BedMap> offer(const plat::MBuf<unsigned char>& appData) const;
  // Runs the checks against the server's finished offer ("rns/peer-
  // addresses", "rns/shared-secret").
  void connect(const hosted::BedMap& serverOffer);

  // The association once the server opened it; null before. Owned here.
  io::Io* io() const { return io_; }
  // Why the checks failed; empty otherwise.
  const std::string& why() const { return why_; }
  zeltest::UdpIceSender& sender() { return *sender_; }
  // The checked path's port switch, which also carries the media channel
  // beside the association; null before the checks succeeded.
  const plat::SharedPtr<io::PortDgramSwitch>& dgramSwitch() const { return switch_; }
  zeltest::LossyLink* loss() const { return loss_.get(); }

 private:
  void iceSucceeded() override;
  void iceFailed(const plat::Exception& error) override;
  void ioAccept(io::IoPtr io) override;

  std::unique_ptr<zeltest::LossyLink> loss_;
  zeltest::UdpIceSender* sender_;
  plat::SharedPtr<hosted::IceSender> senderShare_;
  plat::MBuf<unsigned char> secret_;
  unsigned char ip_[4] = {};
  plat::SharedPtr<hosted::IceDgram> ice_;
  plat::SharedPtr<io::PortDgramSwitch> switch_;
  std::unique_ptr<io::SctpListener> listener_;
  io::Io* io_ = nullptr;
  std::string why_;
};

// Copies bytes both ways between an io::Io and one end of a socket pair on
// the loop; the other end (non-blocking) is for a test viewer. The Io is
// borrowed; both ends close with the bridge.
class SocketBridge : private io::IoHandler {
 public:
  explicit SocketBridge(io::Io* io);
  ~SocketBridge() override;
  SocketBridge(const SocketBridge&) = delete;
  SocketBridge& operator=(const SocketBridge&) = delete;

  int fd() const { return fd_; }
  // The Io or the socket ended.
  bool closed() const { return closed_; }

 private:
  void readable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  void end();

  io::Io* io_;     // borrowed
  io::Io* local_;  // the FdIo of this side of the pair; owned
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace hostedtest
