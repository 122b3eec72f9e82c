#pragma once

// A host candidate for ICE tests: an IceSender over one io::UdpDgram bound
// to a local address, and its remotes, plain socket addresses. Optionally
// lossy (a LossyLink on what it sends). It records where each datagram
// went, so tests see the order of the checks. The real senders (TURN,
// shared sockets) are the product's; this one is the smallest honest one.

#include <memory>
#include <string>
#include <vector>

#include "hosted/IceRemote.h"
#include "hosted/IceSender.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"
#include "plat/String.h"

namespace zeltest {

class LossyLink;

class UdpIceRemote : public hosted::IceRemote {
 public:
  explicit UdpIceRemote(const io::IpInfo& addr);
  const char* name() const override { return name_.get(); }
  int family() const override { return addr_.family(); }
  const char* viaText() const override { return nullptr; }
  const char* toText() const override { return nullptr; }
  int64_t bandwidth() const override { return -1; }
  bool equals(const hosted::IceRemote& other) const override;
  const io::IpInfo& addr() const { return addr_; }

 private:
  io::IpInfo addr_;
  plat::String name_;
};

class UdpIceSender : public hosted::IceSender, private io::DgramHandler {
 public:
  // Binds host with an ephemeral port.
  explicit UdpIceSender(const char* host);
  ~UdpIceSender() override;

  void setHandler(Handler* handler) override;
  int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<hosted::IceRemote>& to) override;
  bool connect(const plat::SharedPtr<hosted::IceRemote>& to) override;
  void prepare(const plat::SharedPtr<hosted::IceRemote>& to) override;
  int maxDatagramSize() override { return socket_->maxPayloadTo(nullptr); }
  int64_t bandwidth(const plat::SharedPtr<hosted::IceRemote>&) override { return -1; }
  const char* name() const override { return socket_->myInfo().getName(); }
  int family() const override { return socket_->myInfo().family(); }
  const char* relayServerText() const override { return nullptr; }
  const char* relayedText() const override { return nullptr; }
  plat::MBuf<unsigned char> relaySessionId() const override { return {}; }
  bool isSame(const hosted::IceSender& other) const override { return &other == this; }
  bool canSetDontFragment() const override { return socket_->pmtuDf(); }

  // A remote for this sender's own address, to hand to the peer.
  plat::SharedPtr<hosted::IceRemote> selfRemote() const;
  io::UdpDgram& socket() { return *socket_; }
  int port() const { return socket_->myInfo().getPort(); }
  // What it sends goes through link (not owned; null: straight out).
  void setLoss(LossyLink* link) { loss_ = link; }
  // What it receives goes through link first, a link without delay (not
  // owned; null: all of it): with setLoss, both directions of a path whose
  // other end is not a test's to wrap (a TURN relay's) are lossy here.
  void setReceiveLoss(LossyLink* link) { receiveLoss_ = link; }

  // "sender -> remote" for every datagram sent, in order, while journal.
  std::vector<std::string> sent;
  bool journal = true;
  int received = 0;
  int prepared = 0;
  bool connected = false;

 private:
  void dgramReadable(io::Dgram* dgram) override;

  std::unique_ptr<io::UdpDgram> socket_;
  Handler* handler_ = nullptr;  // not owned
  LossyLink* loss_ = nullptr;   // not owned
  LossyLink* receiveLoss_ = nullptr;  // not owned
  // The source of the last datagram, handed out again while it repeats.
  plat::SharedPtr<hosted::IceRemote> lastSource_;
};

}  // namespace zeltest
