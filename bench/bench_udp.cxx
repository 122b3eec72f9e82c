// Datagrams per second through the UDP listener on loopback with 1, 100 and
// 1000 peers (each peer a source address of its own), against plain
// recvfrom of the same datagrams from the same sender (BM_RawRecvfrom_*).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/IpInfo.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"

namespace {

constexpr int kPayload = 200;
constexpr int kBurst = 64;  // datagrams in flight per round, well inside the socket buffer
constexpr int kListenKey = 9899;

// Plays an association so the peer never idles out, and counts datagrams.
class CountingReceiver : public io::PacketAcceptor {
 public:
  CountingReceiver(const plat::SharedPtr<io::PortDgramSwitch>& sw, long* count)
      : sw_(sw), count_(count) {
    sw_->registerAcceptor(this, kListenKey, 0, true);
    sw_->registerAcceptor(this, kListenKey, 1, true);
  }
  ~CountingReceiver() override {
    sw_->registerAcceptor(this, kListenKey, 1, false);
    sw_->registerAcceptor(this, kListenKey, 0, false);
  }
  void handlePacket(int, const unsigned char*) override { ++*count_; }

 private:
  plat::SharedPtr<io::PortDgramSwitch> sw_;
  long* count_;
};

class NullAcceptor : public io::IoAcceptor {
  void ioAccept(io::IoPtr) override {}
};

// Sends from any 127.0.x.y with one wildcard socket: the source address is
// picked per datagram through IP_PKTINFO.
class MultiSourceSender {
 public:
  explicit MultiSourceSender(int peers) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    for (int i = 0; i < peers; i++) {
      in_addr a;
      a.s_addr = htonl((127u << 24) | ((1u + i / 250) << 8) | (1u + i % 250));
      sources_.push_back(a);
    }
    memset(datagram_, 'd', sizeof(datagram_));
    datagram_[0] = 0;
    datagram_[1] = 1;  // source port 1: the receiver's association key
    datagram_[2] = kListenKey >> 8;
    datagram_[3] = kListenKey & 0xff;
  }
  ~MultiSourceSender() { close(fd_); }

  void send(const sockaddr_in& to, int source) {
    iovec iov{datagram_, sizeof(datagram_)};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof(ctrl);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = sources_[source];
    memcpy(CMSG_DATA(c), &info, sizeof(info));
    sendmsg(fd_, &msg, 0);
  }
  int peers() const { return static_cast<int>(sources_.size()); }

 private:
  int fd_;
  std::vector<in_addr> sources_;
  unsigned char datagram_[kPayload];
};

void BM_UdpListener(benchmark::State& state) {
  int peers = static_cast<int>(state.range(0));
  io::FdSelectManager mgr(true);
  NullAcceptor acceptor;
  long received = 0;
  io::UdpListener listener(0, nullptr, false);
  listener.setPeerReceiverFactory(
      [&](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool, io::IoAcceptor*,
          std::shared_ptr<void>&) { return std::make_unique<CountingReceiver>(sw, &received); });
  listener.setListenAddresses("0.0.0.0");
  int port;
  {
    io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
    port = probe.myInfo().getPort();
  }
  listener.setPort(port);
  listener.setAcceptor(&acceptor);
  if (listener.socketCount() != 1) {
    state.SkipWithError("listener did not open");
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MultiSourceSender sender(peers);

  // Every peer exists before the clock starts.
  long expected = 0;
  for (int i = 0; i < peers; i++) {
    sender.send(to, i);
    expected++;
    if (i % kBurst == kBurst - 1 || i == peers - 1) {
      for (int spin = 0; received < expected && spin < 100000; spin++)
        mgr.processEvents(0);
    }
  }
  if (listener.peerCount() != peers) {
    state.SkipWithError("peers not all set up");
    return;
  }

  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; i++) {
      sender.send(to, next);
      next = (next + 1) % peers;
    }
    expected += kBurst;
    for (int spin = 0; received < expected && spin < 100000; spin++)
      mgr.processEvents(0);
    if (received < expected) expected = received;  // lost datagrams do not stall the loop
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["peers"] = listener.peerCount();
}
BENCHMARK(BM_UdpListener)->Arg(1)->Arg(100)->Arg(1000);

// The yardstick: the same datagrams from the same sender (sendmsg with
// IP_PKTINFO, a source address per peer), received with plain recvfrom on
// one socket, so that only the receiving sides differ.
void BM_RawRecvfrom_SameSender(benchmark::State& state) {
  int peers = static_cast<int>(state.range(0));
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  MultiSourceSender sender(peers);
  unsigned char buf[2048];
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; i++) {
      sender.send(addr, next);
      next = (next + 1) % peers;
    }
    for (int i = 0; i < kBurst; i++) {
      sockaddr_storage from;
      socklen_t flen = sizeof(from);
      ssize_t n =
          recvfrom(rx, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) break;
      benchmark::DoNotOptimize(buf[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  close(rx);
}
BENCHMARK(BM_RawRecvfrom_SameSender)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
