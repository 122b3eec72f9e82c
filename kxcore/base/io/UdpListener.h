#pragma once

// Accepts connections that arrive over UDP. One socket per listening address
// is shared by every remote peer; each remote address and port (with the
// local address its datagrams were sent to) gets its own datagram endpoint
// and a port-keyed switch over it, on which the datagram transport accepts
// associations. Each association is a new io::Io that passes the IP filter
// on its way to the acceptor. Everything runs on the thread of the event
// loop that the sockets are registered with.

#include <functional>
#include <memory>
#include <vector>

#include "io/Dgram.h"
#include "io/IoAcceptor.h"
#include "io/IpInfo.h"
#include "io/Listener.h"
#include "io/PktInfo.h"
#include "io/PortDgramSwitchCallback.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace plat {
class Exception;
class SystemException;
}  // namespace plat

namespace io {

class IpFilter;
class PacketAcceptor;
class PortDgramSwitch;
class UdpAddrParseError;
class UdpDgram;

class UdpListener : public Listener,
                    private DgramHandler,
                    private IoAcceptor,
                    private PortDgramSwitchCallback {
 public:
  // Peers held at most. A peer without an association holds nothing a
  // valid cookie needs, so when the table is full the oldest such peer
  // makes room: a flood from forged sources cannot shut real peers out.
  static constexpr int kMaxPeers = 1000;
  static constexpr int kPeerIdleMs = 5000;
  // Associations (and channels) of all peers at one address together;
  // past it new connections from there are refused.
  static constexpr int kMaxAssociationsPerAddress = 64;

  // One remote peer's endpoint over a shared listening socket.
  class PeerDgram : public Dgram {
   public:
    PeerDgram(const plat::SharedPtr<UdpDgram>& socket, const IpInfo& peer, const IpInfo& local,
              const PktInfo& pktInfo);
    ~PeerDgram() override;

    // "UDP configuration changed" once detached.
    int send(int count, const DgramBuf* bufs) override;
    int sendBatch(int count, const DgramMsg* msgs) override;
    DgramBuf receive() override;
    void setHandler(DgramHandler* handler) override { handler_ = handler; }
    const char* peerEndpoint() override { return peer_.getName(); }
    const char* displayName() override { return displayText_.get(); }
    const char* peerAddress() override { return peer_.getHostStr(); }
    const char* myEndpoint() override { return local_.getName(); }
    int maxPayload() override;
    int verifiedPayload() override { return verifiedPayload_; }
    void raiseVerifiedPayload(int bytes) override;
    int64_t rtt() override { return rtt_; }
    void setRtt(int64_t rtt) override { rtt_ = rtt; }
    // The shared socket's: some may be other peers'.
    int bufferedCount() const override;

    // The listener hands over each datagram from the peer.
    void deliver(DgramBuf datagram);
    // Lets go of the socket; sends fail from now on.
    void detach();
    const IpInfo& peer() const { return peer_; }
    const IpInfo& local() const { return local_; }

   private:
    plat::SharedPtr<UdpDgram> socket_;  // null once detached
    IpInfo peer_;
    IpInfo local_;
    PktInfo pktInfo_;  // of the peer's first datagram, used for every reply
    plat::String displayText_;
    DgramHandler* handler_ = nullptr;  // not owned
    DgramBuf pending_;                 // points into the socket's receive buffer
    int32_t verifiedPayload_ = 0;
    int64_t rtt_ = 0;
  };

  // What listens for associations on a new peer's switch: made with the
  // switch, whether the socket does don't-fragment path-MTU discovery and
  // the acceptor for the connections it establishes; owned by the peer.
  // socketShared: one slot per listening socket, empty at first and kept
  // as long as the socket, for what the receivers of all its peers share
  // (what must outlive a peer dropped while idle, such as a cookie key).
  using PeerReceiverFactory = std::function<std::unique_ptr<PacketAcceptor>(
      const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, bool pmtuDf, IoAcceptor* acceptor,
      std::shared_ptr<void>& socketShared)>;

  // acceptor: not owned, may be null (not listening). Raises "unable to
  // create listening sockets" when a port and an acceptor are given and no
  // socket could be opened.
  UdpListener(int port, IoAcceptor* acceptor, bool reusePort);
  ~UdpListener() override;

  void setAcceptor(IoAcceptor* acceptor) override;
  void setPort(int port);
  void setLocalhostOnly(bool localhostOnly);
  // Numeric addresses separated by commas or blanks; null or empty: the
  // wildcard addresses.
  void setListenAddresses(const char* text);
  // Parse errors propagate and keep the old filter.
  void setIpFilter(const char* text);
  void setPeerReceiverFactory(PeerReceiverFactory factory) {
    receiverFactory_ = std::move(factory);
  }

  // Raises the stored listening failure, if any.
  void rethrowListenError() const;
  // The numeric hosts the listener can be reached at, without ports.
  std::vector<plat::String> listeningEndpoints() const;
  bool hasNonLoopback() const;

  int socketCount() const { return static_cast<int>(sockets_.size()); }
  int peerCount() const { return static_cast<int>(peers_.size()); }
  // The bound address of socket i.
  const IpInfo& socketAddress(int i) const;

 private:
  class PeerListener;

  void ioAccept(IoPtr io) override;
  void dgramReadable(Dgram* socket) override;
  void noAssociations(PortDgramSwitch* dgramSwitch) override;

  // The peer endpoint under a connection made on one of our peers, or null.
  static PeerDgram* peerDgramOf(Io* io);
  int associationsFrom(const IpInfo& address) const;
  // Drops the oldest peer without an association; false when there is none.
  bool dropIdlePeer();

  void rebind();
  void listenOn(const IpInfo& addr);
  void closeAll(bool abortPeers);
  void clearErrors();
  bool admits(int length) const;

  plat::String listenAddresses_;
  int32_t port_;
  bool localhostOnly_ = false;
  bool reusePort_;
  IoAcceptor* acceptor_;  // not owned
  IpInfo from_;           // scratch: source of each received datagram
  PktInfo pktInfo_;       // scratch: its packet information
  plat::String lastReceiveError_;
  std::unique_ptr<IpFilter> ipFilter_;
  std::unique_ptr<plat::SystemException> systemError_;
  std::unique_ptr<UdpAddrParseError> parseError_;
  std::unique_ptr<plat::Exception> otherError_;
  std::vector<plat::SharedPtr<UdpDgram>> sockets_;
  std::vector<std::shared_ptr<void>> socketShared_;  // one per socket
  std::vector<plat::SharedPtr<PeerListener>> peers_;
  std::vector<uint64_t> fingerprints_;  // one per peer, scanned before the full compare
  PeerReceiverFactory receiverFactory_;
};

}  // namespace io
