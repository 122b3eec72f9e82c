#pragma once

// The connection that a viewer makes through the cloud rendezvous. It has no
// socket address of its own that tells who is connected, so it is named from
// principal names and display names, and numbered so that several
// connections of one viewer to this server can be told apart.

#include <stdint.h>

#include <memory>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedAuditRequest.h"
#include "hosted/HostedException.h"
#include "hosted/HostedInStream.h"
#include "hosted/HostedOfferCallback.h"
#include "hosted/IceHandler.h"
#include "hosted/OfferManager.h"
#include "hosted/PeerUser.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class IoConnector;
}
namespace rdr {
class NullOutStream;
class WrapperOutStream;
}  // namespace rdr

namespace hosted {

class HostedClients;
class HostedConfig;
class HostedDiscovery;
class HostedIo;
class IceDgram;

// A failure of the peer-to-peer connection: "P2PNoAddresses",
// "P2PNoConnectivity", "P2PNoRelayRequest" carry their detail text.
class HostedIoException : public HostedException {
 public:
  explicit HostedIoException(const char* errorName) noexcept;
};

// The one receiver of a connection's outcome; the connection calls failed
// or connected once and then forgets it.
class HostedIoCallback {
 public:
  virtual void offerReady(HostedIo* io, bool haveAddresses) = 0;
  virtual void appData(HostedIo* io, const plat::MBuf<unsigned char>& bytes) = 0;
  // Only a connecting side asks for a relay; this one never does.
  virtual void relayWanted(HostedIo* io) = 0;
  virtual void failed(HostedIo* io, const HostedException& error) = 0;
  virtual void connected(HostedIo* io) = 0;
  virtual ~HostedIoCallback();
};

// Design notes
// - Always the accepting side: the viewer controls the ICE checks.
// - Roads: acceptOffer runs the checks, then the datagram transport's
//   association (ports 9899/9899) over the chosen pair; openDataRelay joins
//   the data relay. After an ICE or association failure a relay action has
//   15000 ms to arrive.
// - Exactly one outcome reaches the io callback; every event after it
//   (late application data, a late connection) changes nothing and calls
//   no dropped callback.
// - The owner ends the object only by shutdown; it deletes itself from the
//   event loop, never inside the caller's stack.
class HostedIo : public io::Io,
                 private plat::Timer::Callback,
                 private io::IoHandler,
                 private IceHandler,
                 private io::IoConnected,
                 private HostedAppDataCallback,
                 private HostedAuditCallback,
                 private OfferManager::Owner {
 public:
  static constexpr int kRelayWaitMs = 15000;
  static constexpr int kRelayJoinTimeoutMs = 10000;
  static constexpr uint16_t kSctpPort = 9899;

  // callback, offerCallback: not owned; offerCallback may be null. config,
  // clients, discovery: for the audit event; without a config none is sent.
  HostedIo(const plat::SharedPtr<HostedConfig>& config, HostedIoCallback* callback,
           HostedOfferCallback* offerCallback, const plat::SharedPtr<HostedClients>& clients,
           const plat::SharedPtr<HostedDiscovery>& discovery,
           const plat::SharedPtr<OfferManager>& offerManager, const char* ownPrincipal,
           const char* ownLabel, int32_t offeredTypes, int32_t allowedTypes);
  HostedIo(const HostedIo&) = delete;
  HostedIo& operator=(const HostedIo&) = delete;

  void requestAppData();
  void makeOffer();
  void makeRelayedOffer(const OfferManager::RelayedOfferRequest& turn);
  const plat::SharedPtr<BedSeq>& localAddresses() const { return localAddresses_; }
  const plat::MBuf<unsigned char>& localSecret() const { return localSecret_; }
  void setPeer(const char* peerPrincipal, const char* peerLabel);
  const char* peerPrincipal() const { return peerPrincipal_.get(); }
  // Who the viewer is, as the connection broker told; null when unknown.
  void setPeerUser(const PeerUser& user) { peerUser_ = std::make_unique<PeerUser>(user); }
  const PeerUser* peerUser() const { return peerUser_.get(); }
  // Raises the BED missing-key failure when a required key is absent.
  void acceptOffer(const BedMap& peerOffer, const plat::MBuf<unsigned char>& peerAppData);
  // A malformed action (an address neither 4 nor 16 bytes, a session id too
  // long for the relay) fails this connection ("P2PNoConnectivity").
  void openDataRelay(const BedMap& relayAction, const plat::MBuf<unsigned char>& peerAppData);
  plat::MBuf<unsigned char> secretHash() const;
  int connectionKind() const { return connectionKind_; }
  const plat::String& pathTo() const { return pathTo_; }
  const plat::String& pathVia() const { return pathVia_; }
  int connectionNumber() const { return number_; }
  // This side's address of the chosen path, else the transport's own
  // endpoint (kept once the transport went); null before either exists.
  plat::String localAddress();
  // The connection above counts as established: "conn-success-v1", once.
  // A failed audit is thrown by the next read.
  void connectionEstablished();
  void setDisplayNameOverride(const char* name) { displayOverride_ = plat::String(name); }

  // io::Io
  void setHandler(io::IoHandler* handler, bool wantRead = true) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  io::IoTransportDetails* transportDetails() override;
  const char* displayName() override;
  plat::String peerEndpoint() override { return peerEndpoint_; }
  plat::String resolvedPeerEndpoint() override { return peerEndpoint_; }
  plat::String peerAddress() override { return peerDisplay_; }
  plat::String myEndpoint() override { return ownDisplay_; }
  void setTimeout(int) override {}

  // With a label: a numeric IPv4 or IPv6 address in its numeric form (no
  // name lookup), else "[%s]" with the label percent-escaped. Without one:
  // "[zelcloud:%s]" with the escaped principal. Then ":%d" when number > 0.
  static plat::String makeEndpointName(const char* principal, const char* label, int number);
  static plat::String labelEndpointName(const char* label) {
    return makeEndpointName(nullptr, label, -1);
  }
  static plat::String firstLabelEndpointName(const char* label) {
    return makeEndpointName(nullptr, label, 1);
  }

  // The process-wide numbering of connections between the same two display
  // texts (null equals null): the smallest number from 1 that the pair has
  // not in use. Unlocked: the cloud rendezvous and its connections live on
  // the main thread's loop.
  static int registerEndpointPair(const char* peer, const char* own);
  // Gives back the first entry equal in all three; one that is not there
  // (a connection that never had a peer gives (null, null, -1)) changes
  // nothing.
  static void unregisterEndpointPair(const char* peer, const char* own, int number);

 private:
  ~HostedIo() override;

  bool handleTimeout(plat::Timer* timer) override;
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;
  void iceSucceeded() override;
  void iceFailed(const plat::Exception& error) override;
  void connected(io::IoConnector* connector, io::IoPtr io) override;
  void connectFailed(io::IoConnector* connector, const plat::Exception& error) override;
  void applicationData(const plat::MBuf<unsigned char>& data) override;
  void applicationDataFailed(const plat::Exception& error) override;
  void offerCallbackGone() override { offerCallback_ = nullptr; }
  void addressesGathered(const std::vector<PeerAddress>& addresses) override;
  void auditSucceeded() override {}
  void auditFailed(const HostedException& error) override;

  void fail(const HostedException& error);
  void handlePeerAppData();
  void startConnector(std::unique_ptr<io::IoConnector> connector);
  void destroy();

  HostedIoCallback* callback_;           // not owned; null after the outcome
  HostedOfferCallback* offerCallback_;  // not owned
  plat::SharedPtr<OfferManager> offerManager_;
  int32_t offeredTypes_;
  int32_t allowedTypes_;
  plat::SharedPtr<OfferManager::DirectOffer> offer_;
  plat::SharedPtr<BedSeq> localAddresses_;
  plat::MBuf<unsigned char> localSecret_;
  plat::MBuf<unsigned char> peerSecret_;
  plat::MBuf<unsigned char> connectionSecret_;  // secure
  plat::MBuf<unsigned char> relaySessionId_;    // secure
  plat::MBuf<unsigned char> peerAppData_;       // secure
  int connectionKind_ = 1;
  plat::SharedPtr<IceDgram> ice_;
  std::unique_ptr<io::IoConnector> connector_;
  // A finished connector, released from the loop (it may be in its call).
  std::unique_ptr<io::IoConnector> connectorGone_;
  bool shuttingDown_ = false;
  io::Io* inner_ = nullptr;  // owned
  io::IoHandler* handler_ = nullptr;
  HostedInStream inStream_;
  std::unique_ptr<rdr::NullOutStream> nullOut_;
  std::unique_ptr<rdr::WrapperOutStream> outStream_;
  plat::Timer freeTimer_;
  plat::Timer relayWaitTimer_;
  plat::String pathTo_;
  plat::String pathVia_;
  plat::String ownPrincipal_, ownLabel_, peerPrincipal_, peerLabel_;
  plat::String ownDisplay_, peerDisplay_, peerEndpoint_, myEndpoint_, displayOverride_;
  plat::String innerLocal_;
  int number_ = -1;
  bool registered_ = false;
  std::unique_ptr<HostedAuditRequest> audit_;
  int auditStage_ = 0;
  std::unique_ptr<PeerUser> peerUser_;
};

}  // namespace hosted
