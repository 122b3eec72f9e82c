#pragma once

// The cloud connection's two ends on loopback without the cloud: an offer
// manager whose offers have one UDP host candidate on 127.0.0.1 (gathered
// when the caller says, so that it can make the sender lossy first), the
// viewer's end of the ICE road, which controls the checks and listens for
// the association the server's HostedIo opens over the chosen pair, the
// viewer's offer and the relay action as the rendezvous carries them, the
// viewer's end of the data relay road, and what the server's HostedIo
// reports.

#include <memory>
#include <string>
#include <vector>

#include "UdpIceSender.h"
#include "hosted/Bed.h"
#include "hosted/HostedIo.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "hosted/OfferManager.h"
#include "hosted/PeerAddress.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/PortDgramSwitch.h"
#include "io/TcpConnector.h"
#include "io/sctp/SctpListener.h"
#include "plat/Exception.h"

namespace hostedtest {

class LoopbackOffer : public hosted::OfferManager::DirectOffer {
 public:
  // owner: not owned; outlives the offer's gathering.
  explicit LoopbackOffer(hosted::OfferManager::Owner* owner) : owner_(owner) {}
  // none: no address at all, as on a machine without one.
  void gather(bool none = false) {
    std::vector<hosted::PeerAddress> out;
    if (!none) {
      const unsigned char ip[4] = {127, 0, 0, 1};
      out.emplace_back(plat::MBuf<unsigned char>(ip, 4), sender_->port(), "ZRTC2-UDP");
    }
    owner_->addressesGathered(out);
  }
  void makeCandidates(const std::vector<hosted::PeerAddress>& peer,
                      std::vector<plat::SharedPtr<hosted::IceSender>>* senders,
                      std::vector<plat::SharedPtr<hosted::IceRemote>>* remotes) override {
    senders->push_back(share_);
    for (const hosted::PeerAddress& a : peer)
      remotes->push_back(plat::SharedPtr<hosted::IceRemote>(
          new zeltest::UdpIceRemote(io::IpInfo(a.address().ip(), a.address().port()))));
  }
  zeltest::UdpIceSender* sender_ = new zeltest::UdpIceSender("127.0.0.1");  // owned by share_
  plat::SharedPtr<hosted::IceSender> share_{sender_};

 private:
  hosted::OfferManager::Owner* owner_;
};

class LoopbackOffers : public hosted::OfferManager {
 public:
  bool isAvailable() override { return true; }
  plat::SharedPtr<DirectOffer> createOffer(Owner* owner, int32_t) override {
    last = new LoopbackOffer(owner);
    return plat::SharedPtr<DirectOffer>(last);
  }
  plat::SharedPtr<DirectOffer> createRelayedOffer(const RelayedOfferRequest& r) override {
    return createOffer(r.owner, r.allowedTypes);
  }
  std::unique_ptr<io::IoConnector> makeRelayConnector(const char* host, int port) override {
    relayHost = host;
    return std::make_unique<io::TcpConnector>(host, port);
  }
  plat::String errorText(bool, const plat::Exception&) override { return plat::String(); }
  LoopbackOffer* last = nullptr;  // owned by whoever holds the offer
  std::string relayHost;          // of the last relay connector asked for
};

// The viewer's half of the ICE road, its host candidate on host.
struct IceViewerEnd : hosted::IceHandler, io::IoAcceptor {
  explicit IceViewerEnd(const char* host = "127.0.0.2")
      : sender(new zeltest::UdpIceSender(host)),
        ice(new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "viewer", false, this)) {}
  void iceSucceeded() override {
    sw = plat::SharedPtr<io::PortDgramSwitch>(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(ice), nullptr));
    listener = std::make_unique<io::SctpListener>(sw, 0, this);
  }
  void iceFailed(const plat::Exception& e) override { why = e.message(); }
  void ioAccept(io::IoPtr newIo) override { io = newIo.release(); }

  zeltest::UdpIceSender* sender;  // owned by senderShare
  plat::SharedPtr<hosted::IceSender> senderShare{sender};
  plat::SharedPtr<hosted::IceDgram> ice;
  plat::SharedPtr<io::PortDgramSwitch> sw;
  std::unique_ptr<io::SctpListener> listener;
  io::Io* io = nullptr;  // the association's stream once accepted; the caller's to shut down
  std::string why;
};

// The viewer's offer as the rendezvous carries it: its ICE secret and one
// host candidate, 127.0.0.<lastOctet>:port.
inline hosted::BedMap viewerOffer(const plat::MBuf<unsigned char>& secret,
                                  unsigned char lastOctet, int port) {
  hosted::BedMap map;
  map.set("rns/shared-secret", hosted::makeBed<hosted::BedOpaque>(secret.data(), secret.length()));
  plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq());
  const unsigned char ip[4] = {127, 0, 0, lastOctet};
  plat::SharedPtr<hosted::BedMap> a(new hosted::BedMap());
  hosted::PeerAddress(plat::MBuf<unsigned char>(ip, 4), port, "ZRTC2-UDP").encode(*a);
  seq->append(hosted::BedPtr(a));
  map.set("rns/peer-addresses", hosted::BedPtr(seq));
  return map;
}

// A relay action naming the data relay at ip (its raw bytes):port and the
// session the viewer joins there.
inline hosted::BedMap relayAction(int port, const std::string& session, const std::string& secret,
                                  const std::string& ip = std::string("\x7f\x00\x00\x01", 4)) {
  hosted::BedMap map;
  map.set("any/port", hosted::makeBed<hosted::BedInt>(port));
  map.set("any/ip-address", hosted::makeBed<hosted::BedOpaque>(ip.data(), int(ip.size())));
  map.set("rly/shared-secret", hosted::makeBed<hosted::BedOpaque>(secret.data(), int(secret.size())));
  map.set("rly/session-id", hosted::makeBed<hosted::BedOpaque>(session.data(), int(session.size())));
  return map;
}

// The viewer's end of the data relay road: what its connector reports.
struct RelayViewerEnd : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = std::move(newIo); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { why = e.message(); }
  io::IoPtr io;
  std::string why;
};

// The outcome of one HostedIo as its callback hears it.
struct HostedIoOutcome : hosted::HostedIoCallback {
  void offerReady(hosted::HostedIo*, bool have) override { offers.push_back(have); }
  void appData(hosted::HostedIo*, const plat::MBuf<unsigned char>&) override {}
  void relayWanted(hosted::HostedIo*) override {}
  void failed(hosted::HostedIo*, const hosted::HostedException& e) override {
    outcomes++;
    error = e.errorName();
  }
  void connected(hosted::HostedIo*) override { outcomes++; }
  std::vector<bool> offers;
  int outcomes = 0;
  std::string error;
};

// Holds the request for this side's application data until the caller
// answers it.
struct OfferDataRequest : hosted::HostedOfferCallback {
  void makeOfferData(hosted::HostedAppDataCallback* r) override { receiver = r; }
  void peerConnected(hosted::HostedAppDataCallback*, io::Io*,
                     const plat::MBuf<unsigned char>&) override {}
  void cancel(hosted::HostedAppDataCallback* r) override {
    if (r == receiver) receiver = nullptr;
  }
  hosted::HostedAppDataCallback* receiver = nullptr;  // not owned
};

}  // namespace hostedtest
