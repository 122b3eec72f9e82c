// The datagram transport against TCP, timed in turns in the same run.
//
// On a lossy loopback: 64 MiB (or what arrives in 10 s) through an
// association (connector and listener over UDP sockets, one event loop)
// and through TCP connections (both ends in the same thread too), one with
// the system's default congestion control and one with cubic set per
// socket (TCP_CONGESTION), at 0%, 1% and 5% loss; and a 100-byte request
// and response both ways.
// The loss is made for both alike by nft in a private network namespace
// of this process: lo up at MTU 1500 without segmentation offload (so that
// TCP's packets are 1500 bytes like ours, and a run of datagrams that the
// association sends in one call crosses lo one datagram at a time), one
// rule on the input hook that drops that share of UDP and TCP packets at
// random. Without loss also with lo's offloads on, as a machine has them:
// TCP's segments and the association's runs then cross lo whole, and the
// association's sockets take a run in one read (receive coalescing); both
// associations, with and without it, are timed.
//
// On a shaped path: two more namespaces, each with a tun device, and a
// forwarder process of ours between the two that carries every IP packet
// through a drop-tail queue drained at the path's rate (holding one round
// trip's worth of bytes, at least 64 KiB; a few cases four), a delay of
// half the round trip each way and random loss of TCP and UDP packets:
// 2 ms at 100 Mbit/s and 40 ms at 20 Mbit/s, at 0%, 1% and 5% loss, the
// association against TCP cubic, three seconds' worth at the rate or what
// arrived in 8 s. A real path: a lost retransmission costs the real
// time-out, and an overflowing queue drops a run of packets.
//
// Needs root (the namespaces, nft, tun); otherwise each benchmark fails
// with the reason, as does one that could not measure, and the run exits
// with 1.
//
// Figures: the medians of the turns (MB/s, µs) of each side and their
// ratios (association over TCP), with the mark the transport is held to
// against cubic: on loopback at 0% loss at least 0.7, at 1% and 5% at
// least 1.5; on the shaped paths at least 0.95 at 0% and 1.5 at 1% and 5%.
// assoc_busy: the share of the association's loopback transfer time this
// thread was on the CPU.
//
// And the goodput of an association (the real listener and connector)
// through the tests' in-process relay on a simulated clock, 10 Mbit/s with
// 40 ms round trips at 0%, 1% and 5% loss, over the relay's rate. The
// relay cannot show the 1 s retransmission freezes that a real path shows,
// which cost the association much of its rate at 5% loss on a 40 ms path:
// the shaped path's figures are the ones to trust.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BenchStats.h"
#include "LossyNet.h"
#include "SctpLink.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "io/sctp/SctpOutStream.h"
#include "plat/SharedPtr.h"
#include "rdr/Exception.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = 64ull << 20;
constexpr int kTurns = 5;
constexpr int kBlock = 65536;
// A loopback turn that has not finished by then counts what arrived (TCP
// cubic at 5% loss moves about 2 MB/s).
constexpr double kCapS = 10;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- The private network and its loss (the tests' LossyNet)

const std::string& privateNet() { return zeltest::enterLossyNet(); }
bool setLoss(int percent) { return zeltest::setLossyNetLoss(percent); }

// The bytes both sides send: one block over and over, checked on arrival.
const std::vector<uint8_t>& block() {
  static const std::vector<uint8_t> b = [] {
    std::vector<uint8_t> v(kBlock);
    for (int i = 0; i < kBlock; i++)
      v[size_t(i)] = uint8_t(i * 7 + (i >> 11));
    return v;
  }();
  return b;
}

// Checks n received bytes that start at stream position at.
bool checkBytes(const uint8_t* p, size_t n, uint64_t at) {
  const auto& b = block();
  bool ok = true;
  while (n > 0) {
    const size_t off = size_t(at % kBlock);
    const size_t k = std::min(n, size_t(kBlock) - off);
    ok &= std::memcmp(p, b.data() + off, k) == 0;
    p += k;
    n -= k;
    at += k;
  }
  return ok;
}

// ---- Where the ends live

// The thread's network namespace, entered for a scope (nsFd < 0: stays).
class InNamespace {
 public:
  explicit InNamespace(int nsFd) {
    if (nsFd < 0) return;
    back_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ok_ = back_ >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
  }
  ~InNamespace() {
    if (back_ < 0) return;
    setns(back_, CLONE_NEWNET);
    close(back_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool ok() const { return ok_; }

 private:
  int back_ = -1;
  bool ok_ = true;
};

// The two ends of a transfer: the client in the thread's namespace, the
// server in serverNs (-1: the thread's too).
struct Ends {
  const char* clientAddr = "127.0.0.1";
  const char* serverAddr = "127.0.0.1";
  int serverNs = -1;
  bool gro = true;  // the association's sockets take coalesced reads
};

// What one transfer achieved.
struct Transfer {
  bool ok = false;
  uint64_t bytes = 0;
  double seconds = 0;
  double busy = 0;  // the share of the time this thread was on the CPU
  double mbps() const { return double(bytes) / seconds / 1e6; }
};

// The process's CPU time: both ends run on this thread.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ---- TCP, both ends in one thread

// The system's default congestion control for new sockets.
std::string defaultCongestion() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  char name[32] = {};
  socklen_t len = sizeof(name) - 1;
  getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &len);
  close(fd);
  return name;
}

bool hasCubic() {
  std::ifstream f("/proc/sys/net/ipv4/tcp_available_congestion_control");
  std::string name;
  while (f >> name)
    if (name == "cubic") return true;
  return false;
}

// Empty when cubic can be set per socket here, else why not.
const std::string& cubicWhy() {
  static const std::string why = []() -> std::string {
    if (!hasCubic() && (system("modprobe tcp_cubic >/dev/null 2>&1") != 0 || !hasCubic()))
      return "TCP cubic is not available here (modprobe tcp_cubic failed)";
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const bool set = setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, "cubic", 5) == 0;
    const int err = errno;
    close(fd);
    if (!set) return std::string("setsockopt(TCP_CONGESTION, cubic): ") + std::strerror(err);
    return "";
  }();
  return why;
}

struct TcpPair {
  int client = -1, server = -1;
  // congestion: set on both ends; null: the system's default.
  TcpPair(const Ends& e, const char* congestion) {
    int l;
    {
      InNamespace in(e.serverNs);
      if (!in.ok()) return;
      l = socket(AF_INET, SOCK_STREAM, 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, e.serverAddr, &a.sin_addr);
    socklen_t len = sizeof(a);
    if (!setCongestion(l, congestion) ||
        bind(l, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(l, 1) != 0) {
      close(l);
      return;
    }
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in c{};
    c.sin_family = AF_INET;
    inet_pton(AF_INET, e.clientAddr, &c.sin_addr);
    if (!setCongestion(client, congestion) ||
        bind(client, reinterpret_cast<sockaddr*>(&c), sizeof(c)) != 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      close(client);
      client = -1;
    } else {
      server = accept(l, nullptr, nullptr);
    }
    close(l);
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  static bool setCongestion(int fd, const char* name) {
    return !name ||
           setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, socklen_t(std::strlen(name))) == 0;
  }
  bool ok() const { return client >= 0 && server >= 0; }
};

// Up to total bytes, for at most capS seconds.
Transfer tcpTransfer(const Ends& e, const char* congestion, uint64_t total, double capS) {
  Transfer r;
  TcpPair t(e, congestion);
  if (!t.ok()) return r;
  fcntl(t.client, F_SETFL, O_NONBLOCK);
  fcntl(t.server, F_SETFL, O_NONBLOCK);
  std::vector<uint8_t> buf(kBlock);
  uint64_t sent = 0, got = 0;
  bool ok = true;
  const auto start = Clock::now();
  while (got < total && seconds(Clock::now() - start) < capS) {
    pollfd p[2] = {{t.client, short(sent < total ? POLLOUT : 0), 0}, {t.server, POLLIN, 0}};
    if (poll(p, 2, 100) < 0) return r;
    if (p[0].revents & POLLOUT) {
      const size_t off = size_t(sent % kBlock);
      const ssize_t n = write(t.client, block().data() + off,
                              size_t(std::min<uint64_t>(kBlock - off, total - sent)));
      if (n > 0) sent += uint64_t(n);
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(t.server, buf.data(), buf.size());
      if (n <= 0) return r;
      ok &= checkBytes(buf.data(), size_t(n), got);
      got += uint64_t(n);
    }
  }
  r.seconds = seconds(Clock::now() - start);
  r.bytes = got;
  r.ok = ok && got > 0;
  return r;
}

// ---- The association, both ends in one event loop

struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { this->io = io.release(); }
  io::Io* io = nullptr;
};

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = io.release(); }
  void connectFailed(io::IoConnector*, const plat::Exception&) override { failed = true; }
  io::Io* io = nullptr;
  bool failed = false;
};

// Writes total bytes as the stream takes them.
struct Writer : io::IoHandler {
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        if (!checkBytes(reinterpret_cast<const uint8_t*>(in.getPtr()), size_t(n), got))
          corrupt = true;
        got += uint64_t(n);
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception&) {
      failed = true;
    }
    if (echo && got > echoed) {
      // Request and response: answer what came.
      writeUpTo(io, got);
    }
  }
  void writable(io::Io* io) override {
    if (!echo) writeUpTo(io, total);
  }
  void writeUpTo(io::Io* io, uint64_t end) {
    rdr::OutStream& out = io->getOutStream();
    try {
      uint64_t& pos = echo ? echoed : written;
      while (pos < end && out.unflushedBytes() < io::SctpOutStream::kWritableMark) {
        const size_t off = size_t(pos % kBlock);
        const size_t n = size_t(std::min<uint64_t>(kBlock - off, end - pos));
        out.writeBytes(block().data() + off, n);
        pos += n;
        out.flush();
      }
    } catch (plat::Exception&) {
      failed = true;
    }
  }
  void shutdownComplete(io::Io*) override { complete = true; }

  uint64_t total = 0;
  uint64_t written = 0, echoed = 0, got = 0;
  bool echo = false, corrupt = false, failed = false, complete = false;
};

class SctpPair {
 public:
  explicit SctpPair(const Ends& e = Ends()) {
    io::UdpDgram* s = nullptr;
    {
      InNamespace in(e.serverNs);
      if (!in.ok()) return;
      s = new io::UdpDgram(io::IpInfo(e.serverAddr, 0), false);
    }
    auto* c = new io::UdpDgram(io::IpInfo(e.clientAddr, 0), false);
    plat::SharedPtr<io::Dgram> sp(s), cp(c);
    c->connect(s->myInfo(), nullptr);
    s->connect(c->myInfo(), nullptr);
    // As the UDP listener's sockets.
    if (e.gro) {
      s->enableGro();
      c->enableGro();
    }
    serverSwitch_ = plat::SharedPtr<io::PortDgramSwitch>(new io::PortDgramSwitch(sp, nullptr));
    clientSwitch_ = plat::SharedPtr<io::PortDgramSwitch>(new io::PortDgramSwitch(cp, nullptr));
    listener_ = std::make_unique<io::SctpListener>(serverSwitch_, 0, &accepted_);
    listener_->setProbeEnabled(true);
    connector_ = std::make_unique<io::SctpConnector>(clientSwitch_, 5000, 9899);
    // Both ends find the path's MTU, as over the UDP listener.
    connector_->association()->setProbeEnabled(true);
    connector_->start(&outcome_);
    runUntil([&] { return (outcome_.io && accepted_.io) || outcome_.failed; }, 60);
    client = outcome_.io;
    server = accepted_.io;
  }
  ~SctpPair() {
    if (client) client->shutdown(false, false);
    if (server) server->shutdown(false, false);
    connector_.reset();
    runUntil([] { return io::SctpIo::liveCount() == 0; }, 30);
  }
  bool ok() const { return client && server; }

  template <class F>
  bool runUntil(F done, double limitS) {
    const auto start = Clock::now();
    while (!done()) {
      mgr.processEvents(10);
      if (seconds(Clock::now() - start) > limitS) return false;
    }
    return true;
  }

  io::FdSelectManager mgr{true};
  io::Io* client = nullptr;
  io::Io* server = nullptr;

 private:
  plat::SharedPtr<io::PortDgramSwitch> serverSwitch_, clientSwitch_;
  Accepted accepted_;
  Outcome outcome_;
  std::unique_ptr<io::SctpListener> listener_;
  std::unique_ptr<io::SctpConnector> connector_;
};

// Up to total bytes, for at most capS seconds. busy: the rest of the time
// the loop waited (for the pacer's timer or a retransmission timeout).
Transfer sctpTransfer(const Ends& e, uint64_t total, double capS) {
  Transfer t;
  SctpPair p(e);
  if (!p.ok()) return t;
  Writer w, r;
  w.total = total;
  const double cpuStart = cpuSeconds();
  const auto start = Clock::now();
  p.server->setHandler(&r);
  p.client->setHandler(&w);
  p.runUntil([&] { return r.got >= total || r.failed || w.failed; }, capS);
  t.seconds = seconds(Clock::now() - start);
  t.busy = (cpuSeconds() - cpuStart) / t.seconds;
  t.bytes = r.got;
  t.ok = !r.failed && !w.failed && !r.corrupt && r.got > 0;
  p.client->setHandler(nullptr);
  p.server->setHandler(nullptr);
  return t;
}

// ---- Goodput in turns

// The sides of a comparison, timed in turns.
enum Side { kAssoc, kAssocNoGro, kTcpDefault, kTcpCubic, kSides };
const char* const kSideNames[] = {"association", "association without receive coalescing",
                                  "TCP (default)", "TCP cubic"};

void lossyGoodput(benchmark::State& state) {
  const int loss = int(state.range(0));
  const bool offload = state.range(1) != 0;
  if (!privateNet().empty()) {
    state.SkipWithError(privateNet().c_str());
    return;
  }
  if (!cubicWhy().empty()) {
    state.SkipWithError(cubicWhy().c_str());
    return;
  }
  if (!setLoss(loss)) {
    state.SkipWithError("nft refused the drop rule");
    return;
  }
  // Offloads on lo only without loss: a run crossing whole meets the rule
  // as one packet.
  if (offload && (loss != 0 || !zeltest::setLossyNetOffload(true))) {
    state.SkipWithError(loss != 0 ? "offloads only without loss" : "lo's offloads refused");
    return;
  }
  std::vector<double> rates[kSides], busy;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; turn++) {
      // Rotate which goes first, so that none always meets a warm or a
      // cold machine.
      for (int k = 0; k < kSides; k++) {
        const Side side = Side((turn + k) % kSides);
        Ends ends;
        ends.gro = side != kAssocNoGro;
        const Transfer t =
            side == kAssoc || side == kAssocNoGro
                ? sctpTransfer(ends, kBytes, kCapS)
                : tcpTransfer(ends, side == kTcpCubic ? "cubic" : nullptr, kBytes, kCapS);
        if (!t.ok) {
          const std::string why = std::string(kSideNames[side]) + " transfer failed";
          state.SkipWithError(why.c_str());
          setLoss(0);
          zeltest::setLossyNetOffload(false);
          return;
        }
        if (side == kAssoc) busy.push_back(t.busy);
        rates[side].push_back(t.mbps());
      }
    }
  }
  setLoss(0);
  const bool offloadOff = zeltest::lossyNetOffloadOff();
  zeltest::setLossyNetOffload(false);
  const double a = bench::median(rates[kAssoc]), d = bench::median(rates[kTcpDefault]),
               c = bench::median(rates[kTcpCubic]), g = bench::median(rates[kAssocNoGro]);
  state.counters["assoc_MBps"] = a;
  state.counters["assoc_nogro_MBps"] = g;
  state.counters["tcp_MBps"] = d;
  state.counters["cubic_MBps"] = c;
  state.counters["ratio"] = a / d;
  state.counters["ratio_cubic"] = a / c;
  state.counters["ratio_gro"] = a / g;
  state.counters["mark"] = loss == 0 ? 0.7 : 1.5;
  state.counters["offload_off"] = offloadOff;
  state.counters["assoc_min"] = bench::percentile(rates[kAssoc], 0);
  state.counters["assoc_busy"] = bench::median(busy);
  state.SetLabel("ratio: over TCP " + defaultCongestion() + ", ratio_cubic: over cubic" +
                 ", ratio_gro: over the association without receive coalescing");
}

// ---- The shaped path: two namespaces and a forwarder between them

// Addresses of the two tun devices, each in a namespace of ours only.
constexpr const char* kShapedClient = "10.181.0.1";
constexpr const char* kShapedServer = "10.181.0.2";

struct ShapedNet {
  int clientNs = -1, serverNs = -1;
  int clientTun = -1, serverTun = -1;  // kept open: the devices live as long
  std::string why;                     // empty when made
};

bool setIfAddr(int fd, const char* name, unsigned long request, const char* addr) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, addr, &sin->sin_addr);
  return ioctl(fd, request, &ifr) == 0;
}

bool setUp(int fd, const char* name) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
  return ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
}

// In a new namespace: lo up and a point-to-point tun device from local to
// peer at MTU 1500, without offloads (tun has none unless asked), so that
// TCP's packets are 1500 bytes like ours. The namespace and the device's
// descriptor, or why not.
std::string makeEnd(const char* local, const char* peer, int* nsFd, int* tunFd) {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  *nsFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  *tunFd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (*nsFd < 0 || *tunFd < 0) return std::string("/dev/net/tun: ") + std::strerror(errno);
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, "zel0", IFNAMSIZ - 1);
  if (ioctl(*tunFd, TUNSETIFF, &ifr) != 0) return std::string("TUNSETIFF: ") + std::strerror(errno);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq mtu{};
  std::strncpy(mtu.ifr_name, "zel0", IFNAMSIZ - 1);
  mtu.ifr_mtu = 1500;
  const bool ok = setUp(fd, "lo") && setIfAddr(fd, "zel0", SIOCSIFADDR, local) &&
                  setIfAddr(fd, "zel0", SIOCSIFDSTADDR, peer) &&
                  setIfAddr(fd, "zel0", SIOCSIFNETMASK, "255.255.255.255") &&
                  ioctl(fd, SIOCSIFMTU, &mtu) == 0 && setUp(fd, "zel0");
  const int err = errno;
  close(fd);
  return ok ? "" : std::string("configuring zel0: ") + std::strerror(err);
}

const ShapedNet& shapedNet() {
  static const ShapedNet net = [] {
    ShapedNet n;
    n.why = privateNet();
    if (!n.why.empty()) return n;
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    n.why = makeEnd(kShapedClient, kShapedServer, &n.clientNs, &n.clientTun);
    setns(home, CLONE_NEWNET);
    if (n.why.empty()) n.why = makeEnd(kShapedServer, kShapedClient, &n.serverNs, &n.serverTun);
    setns(home, CLONE_NEWNET);
    close(home);
    return n;
  }();
  return net;
}

struct Shape {
  int rttMs;
  int mbit;
  int lossPercent;
  int queueRtts;  // the queue's depth in round trips at the rate
};

int64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The forwarder's loop, in its own process: carries IP packets between the
// two tun devices until stopFd closes (or ten minutes have passed).
void forward(const ShapedNet& n, const Shape& s, int stopFd) {
  prctl(PR_SET_TIMERSLACK, 1);
  fcntl(n.clientTun, F_SETFL, O_NONBLOCK);
  fcntl(n.serverTun, F_SETFL, O_NONBLOCK);
  const double nsPerByte = 8000.0 / double(s.mbit);
  const int64_t delayNs = int64_t(s.rttMs) * 1000000 / 2;
  const double limit =
      std::max(double(s.mbit) * 125.0 * double(s.rttMs) * double(s.queueRtts), 65536.0);
  struct Way {
    int in, out;
    int64_t lastDeparture = 0;
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> line;  // (due, packet)
  } ways[2] = {{n.clientTun, n.serverTun, 0, {}}, {n.serverTun, n.clientTun, 0, {}}};
  uint64_t random = 0x9E3779B97F4A7C15ull ^ uint64_t(monoNs());
  const int64_t endNs = monoNs() + 600 * int64_t(1000000000);
  std::vector<uint8_t> buf(65536);
  while (monoNs() < endNs) {
    int64_t now = monoNs(), next = now + 100000000;
    for (Way& w : ways) {
      while (!w.line.empty() && w.line.front().first <= now) {
        if (write(w.out, w.line.front().second.data(), w.line.front().second.size()) < 0) {
          // A packet the device refused is lost, as on a wire.
        }
        w.line.pop_front();
      }
      if (!w.line.empty()) next = std::min(next, w.line.front().first);
    }
    pollfd p[3] = {{n.clientTun, POLLIN, 0}, {n.serverTun, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const timespec wait{time_t((next - now) / 1000000000), long((next - now) % 1000000000)};
    if (ppoll(p, 3, &wait, nullptr) < 0 && errno != EINTR) return;
    if (p[2].revents) return;
    now = monoNs();
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & POLLIN)) continue;
      Way& w = ways[i];
      for (;;) {
        const ssize_t len = read(w.in, buf.data(), buf.size());
        if (len <= 0) break;
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        const bool tcpOrUdp = len >= 20 && (buf[0] >> 4) == 4 && (buf[9] == 6 || buf[9] == 17);
        if (tcpOrUdp && int(random % 100) < s.lossPercent) continue;
        const int64_t start = std::max(now, w.lastDeparture);
        if (double(start - now) / nsPerByte + double(len) > limit) continue;  // the queue is full
        w.lastDeparture = start + int64_t(double(len) * nsPerByte);
        w.line.emplace_back(w.lastDeparture + delayNs,
                            std::vector<uint8_t>(buf.begin(), buf.begin() + len));
      }
    }
  }
}

// A forwarder process for one shape; it stops when this is destroyed (or
// this process dies).
class Forwarder {
 public:
  Forwarder(const ShapedNet& n, const Shape& s) {
    int p[2];
    if (pipe(p) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(p[1]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      forward(n, s, p[0]);
      _exit(0);
    }
    close(p[0]);
    stop_ = p[1];
  }
  ~Forwarder() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
};

constexpr int kShapedTurns = 3;

void shapedPath(benchmark::State& state) {
  const Shape shape{int(state.range(0)), int(state.range(1)), int(state.range(2)),
                    int(state.range(3))};
  const ShapedNet& net = shapedNet();
  if (!net.why.empty()) {
    state.SkipWithError(net.why.c_str());
    return;
  }
  if (!cubicWhy().empty()) {
    state.SkipWithError(cubicWhy().c_str());
    return;
  }
  Forwarder forwarder(net, shape);
  InNamespace client(net.clientNs);
  if (!forwarder.ok() || !client.ok()) {
    state.SkipWithError("cannot start the forwarder or enter the client's namespace");
    return;
  }
  Ends ends;
  ends.clientAddr = kShapedClient;
  ends.serverAddr = kShapedServer;
  ends.serverNs = net.serverNs;
  // Three seconds at the path's rate; a turn that has not finished within
  // the cap counts what arrived by then.
  const uint64_t total = uint64_t(shape.mbit) * 125000 * 3;
  const double capS = 8;
  std::vector<double> assoc, cubic;
  for (auto _ : state) {
    for (int turn = 0; turn < kShapedTurns; turn++) {
      for (int k = 0; k < 2; k++) {
        const bool isAssoc = (turn + k) % 2 == 0;
        const Transfer t =
            isAssoc ? sctpTransfer(ends, total, capS) : tcpTransfer(ends, "cubic", total, capS);
        if (!t.ok) {
          state.SkipWithError(isAssoc ? "association transfer failed" : "TCP transfer failed");
          return;
        }
        (isAssoc ? assoc : cubic).push_back(t.mbps());
      }
    }
  }
  const double a = bench::median(assoc), c = bench::median(cubic);
  state.counters["assoc_MBps"] = a;
  state.counters["cubic_MBps"] = c;
  state.counters["ratio_cubic"] = a / c;
  state.counters["mark"] = shape.lossPercent == 0 ? 0.95 : 1.5;
  state.counters["path_MBps"] = double(shape.mbit) / 8;
  state.counters["assoc_min"] = bench::percentile(assoc, 0);
  state.counters["cubic_min"] = bench::percentile(cubic, 0);
}

// ---- 100 bytes there and back

constexpr int kRequest = 100;
constexpr int kExchanges = 400;

bool tcpExchanges(std::vector<double>* us) {
  TcpPair t(Ends(), nullptr);
  if (!t.ok()) return false;
  const int one = 1;
  setsockopt(t.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(t.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  uint8_t buf[kRequest];
  auto readAll = [&](int fd) {
    for (int n = 0; n < kRequest;) {
      const ssize_t k = read(fd, buf + n, size_t(kRequest - n));
      if (k <= 0) return false;
      n += int(k);
    }
    return true;
  };
  for (int i = 0; i < kExchanges; i++) {
    const auto start = Clock::now();
    if (write(t.client, block().data(), kRequest) != kRequest || !readAll(t.server) ||
        write(t.server, buf, kRequest) != kRequest || !readAll(t.client))
      return false;
    us->push_back(seconds(Clock::now() - start) * 1e6);
  }
  return true;
}

bool sctpExchanges(std::vector<double>* us) {
  SctpPair p;
  if (!p.ok()) return false;
  Writer client, server;
  server.echo = true;
  p.client->setHandler(&client);
  p.server->setHandler(&server);
  bool ok = true;
  for (int i = 0; i < kExchanges && ok; i++) {
    const uint64_t want = uint64_t(i + 1) * kRequest;
    const auto start = Clock::now();
    client.writeUpTo(p.client, want);
    ok = p.runUntil([&] { return client.got >= want || client.failed; }, 30) && !client.failed;
    us->push_back(seconds(Clock::now() - start) * 1e6);
  }
  p.client->setHandler(nullptr);
  p.server->setHandler(nullptr);
  return ok && !client.corrupt;
}

void requestResponse(benchmark::State& state) {
  if (!privateNet().empty()) {
    state.SkipWithError(privateNet().c_str());
    return;
  }
  setLoss(0);
  std::vector<double> tcp, sctp, busy;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; turn++) {
      if (!tcpExchanges(&tcp) || !sctpExchanges(&sctp)) {
        state.SkipWithError("an exchange failed");
        return;
      }
    }
  }
  state.counters["tcp_p50_us"] = bench::percentile(tcp, 0.5);
  state.counters["tcp_p99_us"] = bench::percentile(tcp, 0.99);
  state.counters["assoc_p50_us"] = bench::percentile(sctp, 0.5);
  state.counters["assoc_p99_us"] = bench::percentile(sctp, 0.99);
  state.counters["p50_ratio"] = bench::percentile(sctp, 0.5) / bench::percentile(tcp, 0.5);
}

// ---- Through the in-process relay

// One end's endpoint: its datagrams go into the relay.
class RelayDgram : public io::Dgram {
 public:
  RelayDgram(sctptest::Relay* out, const int64_t* ms) : out_(out), ms_(ms) {}
  int send(int count, const io::DgramBuf* bufs) override {
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), size_t(bufs[i].len));
    out_->push(sctptest::SimClock::now(), *ms_, reinterpret_cast<const unsigned char*>(d.data()),
               int(d.size()));
    return int(d.size());
  }
  io::DgramBuf receive() override {
    if (queue_.empty()) return {};
    current_ = std::move(queue_.front());
    queue_.erase(queue_.begin());
    return {int32_t(current_.size()), reinterpret_cast<const unsigned char*>(current_.data())};
  }
  void setHandler(io::DgramHandler* h) override { handler_ = h; }
  const char* peerEndpoint() override { return "relay"; }
  const char* myEndpoint() override { return "relay"; }
  int maxPayload() override { return 1472; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}
  void deliver(std::string d) {
    queue_.push_back(std::move(d));
    if (handler_) handler_->dgramReadable(this);
  }

 private:
  sctptest::Relay* out_;
  const int64_t* ms_;
  std::vector<std::string> queue_;
  std::string current_;
  io::DgramHandler* handler_ = nullptr;
};

void relayBottleneck(benchmark::State& state) {
  sctptest::LinkConditions c;
  c.loss = double(state.range(0)) / 100;
  c.delayMs = 20;
  c.rateBytesPerMs = 1250;  // 10 Mbit/s
  const uint64_t total = 16 << 20;
  std::vector<double> ratios;
  uint32_t seed = 1;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; turn++) {
      sctptest::SimClock clock;
      plat::TimerManager timers(false);
      int64_t ms = 0;
      sctptest::Relay toServer(c, seed, true), toClient(c, seed * 7919 + 3, true);
      seed++;
      auto* cd = new RelayDgram(&toServer, &ms);
      auto* sd = new RelayDgram(&toClient, &ms);
      plat::SharedPtr<io::PortDgramSwitch> csw(
          new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(cd), nullptr));
      plat::SharedPtr<io::PortDgramSwitch> ssw(
          new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(sd), nullptr));
      Accepted accepted;
      Outcome outcome;
      Writer w, r;
      w.total = total;
      bool started = false;
      int64_t startMs = 0;
      {
        io::SctpListener listener(ssw, 0, &accepted);
        io::SctpConnector connector(csw, 5000, 9899);
        connector.start(&outcome);
        for (; ms < 3600000 && r.got < total && !outcome.failed; ms++) {
          clock.advance(sctptest::kLinkMs);
          std::string p;
          while (toServer.pop(sctptest::SimClock::now(), &p))
            sd->deliver(std::move(p));
          while (toClient.pop(sctptest::SimClock::now(), &p))
            cd->deliver(std::move(p));
          timers.runDue();
          if (!started && outcome.io && accepted.io) {
            started = true;
            startMs = ms;
            accepted.io->setHandler(&r);
            outcome.io->setHandler(&w);
          }
        }
        if (outcome.io) outcome.io->shutdown(false, false);
        if (accepted.io) accepted.io->shutdown(false, false);
        for (int k = 0; k < 100000 && io::SctpIo::liveCount() > 0; k++) {
          clock.advance(sctptest::kLinkMs);
          timers.runDue();
        }
      }
      if (r.got < total || r.corrupt) {
        state.SkipWithError("transfer through the relay failed");
        return;
      }
      ratios.push_back(double(total) / double(ms - startMs) / double(c.rateBytesPerMs));
    }
  }
  state.counters["goodput_over_rate"] = bench::median(ratios);
  state.SetLabel("simulated relay: no 1 s retransmission freezes, unlike a real path");
}

}  // namespace

BENCHMARK(relayBottleneck)
    ->Name("BM_RelayBottleneck10Mbit40ms")
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(lossyGoodput)
    ->Name("BM_LossyLoopback64MiB")
    ->ArgNames({"loss", "offload"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(shapedPath)
    ->Name("BM_ShapedPath")
    ->ArgNames({"rtt_ms", "mbit", "loss", "queue_rtts"})
    ->Args({2, 100, 0, 1})
    ->Args({2, 100, 1, 1})
    ->Args({2, 100, 5, 1})
    ->Args({40, 20, 0, 1})
    ->Args({40, 20, 1, 1})
    ->Args({40, 20, 5, 1})
    // A deeper queue, which the start-up overshoot does not overflow.
    ->Args({40, 20, 0, 4})
    ->Args({40, 20, 1, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(requestResponse)->Name("BM_Request100Bytes")->Iterations(1)->Unit(benchmark::kSecond);

// A benchmark that could not measure fails the run, not only its line.
class FailingReporter : public benchmark::ConsoleReporter {
 public:
  FailingReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      failed |= r.error_occurred;
    ConsoleReporter::ReportRuns(runs);
  }
  bool failed = false;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FailingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}
