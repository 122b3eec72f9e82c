#pragma once

// The offers of this server's cloud connections, from its own sockets: host
// addresses and the address the STUN server sees, or a TURN allocation with
// its relayed address and the address the TURN server sees. Every socket
// behind an offered address becomes an ICE sender; the viewer's addresses
// become remotes.
//
// Design notes
// - Offered types (bit 1 peer-to-peer, bit 2 UDP relay) decide which of the
//   gathered addresses are offered; allowed types filter the viewer's
//   addresses by kind (1 direct, 2 relayed). Only "ZRTC2-UDP" is offered
//   and taken.
// - A viewer address that carries no IP address (only a DNS name) or no
//   port is skipped with a log line: it cannot be an io::IpInfo.
// - A TURN failure falls back to STUN, but "TRNNoCompletionTask" ends the
//   offer with no address. The owner hears once per offer.
// - Everything runs on the event loop of the owning connection.

#include <stdint.h>

#include <utility>
#include <vector>

#include "hosted/OfferManager.h"
#include "hosted/native/HostedStun.h"
#include "hosted/native/HostedTurn.h"
#include "plat/SharedPtr.h"

namespace hosted {

class HostedClients;
class HostedConfig;
class HostedDiscovery;

extern const char* const kZrtcUdpTransport;  // "ZRTC2-UDP"
extern const char* const kTurnUdpTransport;  // "TURN/UDP"

class NativeOfferManager : public OfferManager {
 public:
  class NativeOffer;

  // Shared with every offer of this manager (and maybe other managers).
  NativeOfferManager(const plat::SharedPtr<HostedStun>& stun,
                     const plat::SharedPtr<HostedTurn>& turn);
  ~NativeOfferManager() override;

  bool isAvailable() override { return true; }
  // Raises plat::Exception when the local addresses cannot be listed.
  plat::SharedPtr<DirectOffer> createOffer(Owner* owner, int32_t allowedTypes) override;
  plat::SharedPtr<DirectOffer> createRelayedOffer(const RelayedOfferRequest& request) override;
  // Through the global proxy settings; a plain TCP connector when those
  // cannot make one.
  std::unique_ptr<io::IoConnector> makeRelayConnector(const char* endpoint, int port) override;
  // Only for a plat::SystemException: while connecting by its number, else
  // as an established TCP connection reports it.
  plat::String errorText(bool connecting, const plat::Exception& failure) override;

 private:
  plat::SharedPtr<HostedStun> stun_;
  plat::SharedPtr<HostedTurn> turn_;
};

class NativeOfferManager::NativeOffer : public OfferManager::DirectOffer,
                                        private HostedStunCallback,
                                        private HostedTurnCallback {
 public:
  // Starts nothing yet; turn: null for an offer without TURN.
  NativeOffer(Owner* owner, int32_t offeredTypes, int32_t allowedTypes,
              const plat::SharedPtr<HostedStun>& stun, const plat::SharedPtr<HostedTurn>& turn);
  ~NativeOffer() override;
  NativeOffer(const NativeOffer&) = delete;
  NativeOffer& operator=(const NativeOffer&) = delete;

  void startStun();
  void startTurn(const RelayedOfferRequest& request);

  void makeCandidates(const std::vector<PeerAddress>& peer,
                      std::vector<plat::SharedPtr<IceSender>>* senders,
                      std::vector<plat::SharedPtr<IceRemote>>* remotes) override;

  bool pending() const { return pending_; }
  const std::vector<plat::SharedPtr<IceSender>>& senders() const { return senders_; }

 private:
  friend struct NativeOfferProbe;  // tests hand results in as the services do

  void stunComplete(const HostCandidates& hosts,
                    const std::vector<ServerReflexive>& reflexive) override;
  void turnSucceeded(const HostCandidates& hosts,
                     const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
                     const plat::SharedPtr<TurnDgram>& relayed) override;
  void turnFailed(const HostedTurnException& error) override;

  void addUdpSender(const plat::SharedPtr<io::UdpDgram>& socket);
  void addHostAddresses(const HostCandidates& hosts, std::vector<PeerAddress>* out);
  void addMappedAddresses(const std::vector<ServerReflexive>& reflexive,
                          std::vector<PeerAddress>* out);
  void addMuxAddresses(
      const std::vector<std::pair<plat::SharedPtr<TurnMux>, io::IpInfo>>& reflexive,
      std::vector<PeerAddress>* out);
  void addRelayedAddress(const plat::SharedPtr<TurnDgram>& relayed, std::vector<PeerAddress>* out);
  void gathered(const std::vector<PeerAddress>& addresses);

  Owner* owner_;  // not owned
  int32_t offeredTypes_;
  int32_t allowedTypes_;
  plat::SharedPtr<HostedStun> stun_;
  plat::SharedPtr<HostedTurn> turn_;
  bool pending_ = true;
  bool stunStarted_ = false;
  bool turnStarted_ = false;
  std::vector<plat::SharedPtr<IceSender>> senders_;
};

// The manager of the cloud listener, on a HostedStun over discovery and a
// HostedTurn over config and clients.
plat::SharedPtr<OfferManager> createNativeOfferManager(const plat::SharedPtr<HostedConfig>& config,
                                                       const plat::SharedPtr<HostedClients>& clients,
                                                       const plat::SharedPtr<HostedDiscovery>& discovery);

}  // namespace hosted
