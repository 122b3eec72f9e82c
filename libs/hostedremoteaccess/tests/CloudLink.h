#pragma once

// A cloud connection for the server modules' tests: a hosted::HostedIo
// joined through the data relay stand-in, whose viewer end is a plain TCP
// socket once the relay forwards. The test hands the HostedIo to a core as
// the rendezvous connector would, with the flags it chooses.

#include <memory>
#include <string>
#include <vector>

#include "DataRelayStandIn.h"
#include "hosted/Bed.h"
#include "hosted/DataRelayConnector.h"
#include "hosted/HostedIo.h"
#include "hosted/OfferManager.h"
#include "io/FdIo.h"
#include "io/IoConnected.h"
#include "io/TcpConnector.h"
#include "plat/Exception.h"

namespace cloudtest {

// Only the relay road: no offers.
class RelayOnlyOffers : public hosted::OfferManager {
 public:
  bool isAvailable() override { return true; }
  plat::SharedPtr<DirectOffer> createOffer(Owner*, int32_t) override { return nullptr; }
  plat::SharedPtr<DirectOffer> createRelayedOffer(const RelayedOfferRequest&) override {
    return nullptr;
  }
  std::unique_ptr<io::IoConnector> makeRelayConnector(const char* host, int port) override {
    return std::make_unique<io::TcpConnector>(host, port);
  }
  plat::String errorText(bool, const plat::Exception&) override { return plat::String(); }
};

class CloudLink : hosted::HostedIoCallback, hosted::HostedOfferCallback, io::IoConnected {
 public:
  // The viewer's display label and its user.
  struct Peer {
    std::string label = "Viewer";
    std::string userName;
    std::string email;
  };

  // Starts the relay and both ends; run the loop until ready() or failed().
  bool start(const Peer& peer, const std::string& session) {
    if (!relay_.start()) {
      why_ = relay_.why();
      return false;
    }
    relay_.addSession(session, "relay secret");
    io_ = new hosted::HostedIo(plat::SharedPtr<hosted::HostedConfig>(), this, this,
                               plat::SharedPtr<hosted::HostedClients>(),
                               plat::SharedPtr<hosted::HostedDiscovery>(), offers_, "zel-server",
                               nullptr, 4, 4);
    io_->setPeer("viewer-principal", peer.label.c_str());
    hosted::PeerUser user;
    if (!peer.userName.empty()) user.userName = plat::String(peer.userName.c_str());
    if (!peer.email.empty()) user.email = plat::String(peer.email.c_str());
    io_->setPeerUser(user);
    hosted::BedMap action;
    const std::string ip("\x7f\x00\x00\x01", 4);
    action.set("any/port", hosted::makeBed<hosted::BedInt>(relay_.port()));
    action.set("any/ip-address", hosted::makeBed<hosted::BedOpaque>(ip.data(), int(ip.size())));
    action.set("rly/shared-secret", hosted::makeBed<hosted::BedOpaque>("relay secret", 12));
    action.set("rly/session-id",
               hosted::makeBed<hosted::BedOpaque>(session.data(), int(session.size())));
    io_->openDataRelay(action, bytes(""));
    viewer_ = std::make_unique<hosted::DataRelayConnector>(
        std::make_unique<io::TcpConnector>("127.0.0.1", relay_.port()), bytes(session),
        bytes("relay secret"));
    viewer_->start(this);
    return true;
  }
  bool ready() const { return connected_ && viewerIo_; }
  bool failed() const { return !why_.empty(); }
  const std::string& why() const { return why_; }

  // The server's end, given away with the flags: the hosted connection's own
  // requirements go (the tests' viewers speak None in the clear), then
  // flags are added.
  hosted::HostedIo* takeServerEnd(const std::vector<std::string>& flags) {
    hosted::HostedIo* io = io_;
    io_ = nullptr;
    io->dropFlags("requires");
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    return io;
  }
  // The viewer's socket (owned by this).
  int viewerFd() const {
    auto* fd = dynamic_cast<io::FdIo*>(viewerIo_.get());
    return fd ? fd->getFd() : -1;
  }
  // Ends the viewer's side.
  void closeViewer() { viewerIo_.reset(); }

  ~CloudLink() override {
    viewer_.reset();
    viewerIo_.reset();
    if (io_) io_->shutdown(false, false);
  }

 private:
  static plat::MBuf<unsigned char> bytes(const std::string& s) {
    return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                     int(s.size()));
  }
  // hosted::HostedIoCallback
  void offerReady(hosted::HostedIo*, bool) override {}
  void appData(hosted::HostedIo*, const plat::MBuf<unsigned char>&) override {}
  void relayWanted(hosted::HostedIo*) override {}
  void failed(hosted::HostedIo*, const hosted::HostedException& e) override {
    why_ = std::string("server end: ") + e.message();
  }
  void connected(hosted::HostedIo*) override { connected_ = true; }
  // hosted::HostedOfferCallback
  void makeOfferData(hosted::HostedAppDataCallback*) override {}
  void peerConnected(hosted::HostedAppDataCallback*, io::Io*,
                     const plat::MBuf<unsigned char>&) override {}
  void cancel(hosted::HostedAppDataCallback*) override {}
  // io::IoConnected: the viewer's end.
  void connected(io::IoConnector*, io::IoPtr io) override { viewerIo_ = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    why_ = std::string("viewer end: ") + e.message();
  }

  hostedtest::DataRelayStandIn relay_;
  plat::SharedPtr<hosted::OfferManager> offers_{new RelayOnlyOffers()};
  hosted::HostedIo* io_ = nullptr;  // owned until taken; ends by shutdown
  std::unique_ptr<hosted::DataRelayConnector> viewer_;
  io::IoPtr viewerIo_;
  bool connected_ = false;
  std::string why_;
};

}  // namespace cloudtest
