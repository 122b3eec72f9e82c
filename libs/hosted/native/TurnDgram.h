#pragma once

// The traffic of one TURN allocation (RFC 5766) over its UDP socket.
//
// Design notes
// - TurnMux owns the socket's handling and shares it between the relayed
//   endpoint (TurnDgram, the server receiver) and the server-reflexive
//   sender (the peer receiver). Unconnected, a datagram goes to the server
//   receiver when its source is the TURN server's address and port, else to
//   the peer receiver. connectToTurnServer() or connect() fixes the socket
//   for one side for good; from then on every datagram goes to that side.
// - TurnDgram reaches peers through channels (ChannelBind, ChannelData),
//   refreshes the allocation and each channel on timers, and is an
//   io::Dgram of its own: before connect() it sends with sendTo() and hands
//   what arrives to its IpPacketAcceptor with the source; after connect()
//   one channel is left, and a handler set with setHandler() takes the
//   datagrams of the connected peer through receive(), as the port-keyed
//   switch above a datagram endpoint expects.
// - States: alive and unconnected (channels may be made, Data indications
//   delivered), alive and connected (ChannelData of one channel), lost (a
//   Refresh failed: sends raise "TURN allocation lost"; channels keep their
//   own timers). A channel is binding, bound (refresh timer) or removed
//   (its table entry empty, its number never reused). An answer to a
//   Refresh or ChannelBind that decides nothing (a success that fails the
//   attribute check, a malformed error) counts as none: the request is
//   resent until one decides or the retransmissions run out.
// - Whatever arrives from the network is checked and dropped when it does
//   not fit; nothing raises out of the receive path. Only our own callers
//   can trip an assertion (a peer of the other address family).
// - The access token and the MAC key live in buffers wiped on release and
//   are never logged (the dump of a message leaves their values out).
// - Everything runs on the thread that owns the socket.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosted/native/StunRetransmit.h"
#include "io/Dgram.h"
#include "io/IpInfo.h"
#include "io/PacketAcceptor.h"
#include "plat/DeleteGuard.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace io {
class UdpDgram;
}
namespace plat {
class IntParameter;
class StringParameter;
}
namespace rdr {
class PseudoRandomStream;
}

namespace hosted {

class StunMessage;

class TurnMux : private io::DgramHandler {
 public:
  enum State { Unconnected, ConnectedToServer, ConnectedToPeer };

  // Becomes socket's handler.
  TurnMux(const plat::SharedPtr<io::UdpDgram>& socket, const io::IpInfo& server);
  ~TurnMux() override;
  TurnMux(const TurnMux&) = delete;
  TurnMux& operator=(const TurnMux&) = delete;

  // With the connected send once connected to the server, else to the
  // server's address.
  int sendToServer(int count, const io::DgramBuf* bufs);
  // "connectToTurnServer(): Already connected" unless unconnected.
  void connectToTurnServer();
  // "connect(): Already connected" unless unconnected.
  void connect(const io::IpInfo& peer);

  const io::IpInfo& serverAddress() const { return server_; }
  const char* serverName() const { return server_.getName(); }
  State state() const { return state_; }
  io::UdpDgram& socket() { return *socket_; }

  // Not owned; null drops what they would get. Each outlives the mux or is
  // cleared first.
  void setPeerReceiver(io::IpPacketAcceptor* receiver) { peerReceiver_ = receiver; }
  void setServerReceiver(io::PacketAcceptor* receiver) { serverReceiver_ = receiver; }

 private:
  void dgramReadable(io::Dgram* dgram) override;

  plat::SharedPtr<io::UdpDgram> socket_;
  io::IpInfo server_;
  io::IpInfo peer_;                                // once connected to a peer
  io::IpPacketAcceptor* peerReceiver_ = nullptr;   // not owned
  io::PacketAcceptor* serverReceiver_ = nullptr;   // not owned
  State state_ = Unconnected;
  // A receiver may destroy the mux while the receive loop runs.
  plat::DeleteGuard guard_;
};

class TurnDgram : public io::Dgram, private io::PacketAcceptor, private plat::Timer::Callback {
 public:
  // Table entries ever made, removed ones included: 0x4000 to 0x7FFE.
  static constexpr int kMaxChannels = 16383;
  static constexpr int kChannelHeader = 4;
  static constexpr int kMaxChannelPayload = 1496;
  static constexpr int kDefaultLifetime = 300;

  class Channel;

  // An allocation that succeeded: the mux on its socket, the credentials
  // of the reservation (token and key are copied into wiped buffers), the
  // granted lifetime in seconds, the socket's local address, the relayed
  // address, the TURN server's name (may be null) and the granted bandwidth
  // in bytes per second (-1: none). Registers as the mux's server receiver
  // and starts the refresh timer.
  TurnDgram(const plat::SharedPtr<TurnMux>& mux, const plat::MBuf<unsigned char>& accessToken,
            const char* userName, const plat::MBuf<unsigned char>& macKey, int lifetime,
            const io::IpInfo& localAddress, const io::IpInfo& relayedAddress,
            const char* serverName, int64_t grantedBandwidth);
  // While alive, sends one last Refresh with LIFETIME 0 and does not wait.
  ~TurnDgram() override;
  TurnDgram(const TurnDgram&) = delete;
  TurnDgram& operator=(const TurnDgram&) = delete;

  // Datagrams of every channel's peer before connect(), and Data
  // indications from a channel peer's host; not owned, null drops them.
  void setReceiver(io::IpPacketAcceptor* receiver) { receiver_ = receiver; }
  // Binds a channel to peer (same family as the relayed address). Skipped
  // for peers in "_TurnSkipSubnets" and peers that have one; raises "TURN
  // socket connected to another peer" or "Too many TURN channels".
  void createChannel(const io::IpInfo& peer);
  // Keeps only peer's channel and fixes the socket on the server. Raises
  // "TURN socket already connected", "No TURN channel for peer address %s"
  // or the mux's "connectToTurnServer(): Already connected".
  void connect(const io::IpInfo& peer);
  // One ChannelData message to peer's channel; bytes sent.
  int sendTo(int count, const io::DgramBuf* bufs, const io::IpInfo& peer);

  // io::Dgram. send() raises "TURN allocation lost" or "TURN socket not
  // connected"; receive() gives the datagram being delivered to the
  // handler, once.
  int send(int count, const io::DgramBuf* bufs) override;
  io::DgramBuf receive() override;
  void setHandler(io::DgramHandler* handler) override { handler_ = handler; }
  const char* peerEndpoint() override;
  const char* displayName() override { return connectedPeerText_.get(); }
  const char* peerAddress() override;
  const char* myEndpoint() override { return displayName_.get(); }
  int maxPayload() override;
  int verifiedPayload() override;
  void raiseVerifiedPayload(int bytes) override;
  int64_t rtt() override;
  void setRtt(int64_t rtt) override;
  int64_t bandwidth() override;

  const io::IpInfo& relayedAddress() const { return relayedAddress_; }
  const io::IpInfo& localAddress() const { return localAddress_; }
  const char* serverName() const { return serverName_.get(); }
  int64_t grantedBandwidth() const { return grantedBandwidth_; }
  const plat::MBuf<unsigned char>& accessToken() const { return accessToken_; }
  const plat::SharedPtr<TurnMux>& mux() const { return mux_; }
  bool alive() const { return alive_; }
  bool isConnected() const { return connectedChannel_ != nullptr; }
  // Table entries ever made, and those still holding a channel.
  int channelsMade() const { return int(channels_.size()); }
  int channelCount() const;
  // The channel number of peer (address and port), 0 when none.
  int channelNumber(const io::IpInfo& peer) const;

  static plat::IntParameter& refreshOverrideParameter();
  static plat::IntParameter& channelRefreshParameter();
  static plat::StringParameter& skipSubnetsParameter();

 private:
  friend class Channel;

  void handlePacket(int length, const unsigned char* bytes) override;
  void handleError(const plat::Exception& failure) override;
  bool handleTimeout(plat::Timer* timer) override;

  void handleChannelData(int length, const unsigned char* bytes);
  void handleStun(int length, const unsigned char* bytes);
  void handleDataIndication(const StunMessage& m);
  void handleRefreshResponse(const StunMessage& m);
  // One datagram up: to the handler once connected, else to the receiver.
  void deliver(int length, const unsigned char* bytes, const io::IpInfo& source);
  // request with USERNAME, ACCESS-TOKEN and MESSAGE-INTEGRITY added, to
  // the server.
  void sendRequest(StunMessage& request);
  void newTransactionId(unsigned char id[12]);
  void sendRefresh(bool retransmission);
  void startRefreshTimer(int lifetime);
  void lose();
  Channel* findChannel(const io::IpInfo& peer) const;
  void removeChannel(Channel* channel);

  plat::SharedPtr<TurnMux> mux_;
  plat::String userName_;
  plat::MBuf<unsigned char> accessToken_;  // wiped on release
  plat::MBuf<unsigned char> macKey_;       // wiped on release
  io::IpInfo localAddress_;
  io::IpInfo relayedAddress_;
  plat::String serverName_;
  plat::String displayName_;
  plat::String connectedPeerText_;  // null while not connected
  int64_t grantedBandwidth_;
  io::IpPacketAcceptor* receiver_ = nullptr;  // not owned
  io::DgramHandler* handler_ = nullptr;       // not owned
  io::DgramBuf pending_;                      // handed to the handler, not yet taken
  std::unique_ptr<rdr::PseudoRandomStream> random_;
  bool alive_ = true;
  bool refreshPending_ = false;
  unsigned char refreshTransactionId_[12] = {};
  StunRetransmit refreshRetransmit_;
  std::vector<std::unique_ptr<Channel>> channels_;
  // The live channels by peer (address bytes and port), so that making
  // thousands stays linear.
  std::map<std::string, Channel*> byPeer_;
  Channel* connectedChannel_ = nullptr;  // owned by channels_
  int refreshOverride_;
  plat::Timer refreshTimer_;
  plat::Timer refreshRetransmitTimer_;
  // A receiver or handler may destroy this endpoint during a delivery.
  plat::DeleteGuard guard_;
};

}  // namespace hosted
