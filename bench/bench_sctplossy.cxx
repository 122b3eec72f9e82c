// The datagram transport against TCP on a lossy loopback: 64 MiB through
// an association (connector and listener over UDP sockets, one event loop)
// and through a TCP connection (both ends in the same thread too), timed
// in turns, at 0%, 1% and 5% loss; and a 100-byte request and response
// both ways. The loss is made for both alike by nft in a private network
// namespace of this process: lo up at MTU 1500 without segmentation
// offload (so that TCP's packets are 1500 bytes like ours), one rule on the
// input hook that drops that share of UDP and TCP packets at random.
// Needs root (the namespace and nft); otherwise each benchmark is skipped
// with the reason.
//
// Figures: the medians of the turns (MB/s, µs) of each side, and their
// ratio (association over TCP), with the mark the transport is held to:
// at 0% loss at least 0.7, at 1% and 5% at least 1.5; and assoc_busy, the
// share of the association's transfer time this thread was on the CPU.
//
// And the goodput of an association (the real listener and connector)
// through the tests' in-process relay on a simulated clock, 10 Mbit/s with
// 40 ms round trips at 0%, 1% and 5% loss, over the relay's rate.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "SctpLink.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "plat/SharedPtr.h"
#include "rdr/Exception.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = 64ull << 20;
constexpr int kTurns = 5;
constexpr int kBlock = 65536;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// ---- The private network and its loss

bool offloadOff(int fd, uint32_t cmd) {
  ethtool_value v{};
  v.cmd = cmd;
  v.data = 0;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&v);
  return ioctl(fd, SIOCETHTOOL, &ifr) == 0;
}

// Runs nft with the ruleset on its standard input.
bool nft(const std::string& rules) {
  FILE* p = popen("nft -f - 2>&1", "w");
  if (!p) return false;
  fputs(rules.c_str(), p);
  return pclose(p) == 0;
}

bool offloadIsOff = false;

// Enters the namespace once; the reason when it cannot.
const std::string& privateNet() {
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) return "needs root (a private network namespace and nft)";
    if (access("/usr/sbin/nft", X_OK) != 0)
      return "nft is not installed (scripts/install-deps.sh installs nftables)";
    if (unshare(CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_mtu = 1500;
    if (ioctl(fd, SIOCSIFMTU, &ifr) != 0) {
      close(fd);
      return std::string("setting lo's MTU: ") + std::strerror(errno);
    }
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      close(fd);
      return std::string("bringing lo up: ") + std::strerror(errno);
    }
    // Without these, one TCP "packet" on lo is up to 64 KiB.
    offloadIsOff = offloadOff(fd, ETHTOOL_STSO) && offloadOff(fd, ETHTOOL_SGSO);
    close(fd);
    if (!nft("table inet zelloss { }\n")) return "nft cannot make a table here";
    return "";
  }();
  return why;
}

bool setLoss(int percent) {
  std::string rules = "flush ruleset\n";
  if (percent > 0) {
    rules +=
        "table inet zelloss {\n"
        "  chain input {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    meta l4proto { tcp, udp } numgen random mod 100 < " +
        std::to_string(percent) +
        " drop\n"
        "  }\n"
        "}\n";
  }
  return nft(rules);
}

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

// ---- TCP, both ends in one thread

struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(l, 1) != 0) {
      close(l);
      return;
    }
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), len) != 0) {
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
  bool ok() const { return client >= 0 && server >= 0; }
};

// Seconds for the bytes, or a negative value on failure.
double tcpTransfer(uint64_t total) {
  TcpPair t;
  if (!t.ok()) return -1;
  fcntl(t.client, F_SETFL, O_NONBLOCK);
  fcntl(t.server, F_SETFL, O_NONBLOCK);
  std::vector<uint8_t> buf(kBlock);
  uint64_t sent = 0, got = 0;
  bool ok = true;
  const auto start = Clock::now();
  while (got < total) {
    pollfd p[2] = {{t.client, short(sent < total ? POLLOUT : 0), 0}, {t.server, POLLIN, 0}};
    if (poll(p, 2, 1000) < 0) return -1;
    if (p[0].revents & POLLOUT) {
      const size_t off = size_t(sent % kBlock);
      const ssize_t n = write(t.client, block().data() + off,
                              size_t(std::min<uint64_t>(kBlock - off, total - sent)));
      if (n > 0) sent += uint64_t(n);
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = read(t.server, buf.data(), buf.size());
      if (n <= 0) return -1;
      ok &= checkBytes(buf.data(), size_t(n), got);
      got += uint64_t(n);
    }
    if (Clock::now() - start > std::chrono::seconds(300)) return -1;
  }
  const double s = seconds(Clock::now() - start);
  return ok ? s : -1;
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
      while (pos < end && out.unflushedBytes() < (1 << 20)) {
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
  SctpPair() {
    auto* s = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    auto* c = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> sp(s), cp(c);
    c->connect(s->myInfo(), nullptr);
    s->connect(c->myInfo(), nullptr);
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
  bool runUntil(F done, int limitS) {
    const auto start = Clock::now();
    while (!done()) {
      mgr.processEvents(10);
      if (Clock::now() - start > std::chrono::seconds(limitS)) return false;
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

// The process's CPU time: both ends run on this thread.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// busy: the share of the transfer's time spent on the CPU; the rest the
// loop waited (for the pacer's timer or a retransmission timeout).
double sctpTransfer(uint64_t total, double* busy) {
  SctpPair p;
  if (!p.ok()) return -1;
  Writer w, r;
  w.total = total;
  const double cpuStart = cpuSeconds();
  const auto start = Clock::now();
  p.server->setHandler(&r);
  p.client->setHandler(&w);
  const bool done = p.runUntil([&] { return r.got >= total || r.failed || w.failed; }, 300);
  const double s = seconds(Clock::now() - start);
  *busy = (cpuSeconds() - cpuStart) / s;
  p.client->setHandler(nullptr);
  p.server->setHandler(nullptr);
  return done && r.got == total && !r.corrupt ? s : -1;
}

// ---- Goodput in turns

void lossyGoodput(benchmark::State& state) {
  const int loss = int(state.range(0));
  if (!privateNet().empty()) {
    state.SkipWithError(privateNet().c_str());
    return;
  }
  if (!setLoss(loss)) {
    state.SkipWithError("nft refused the drop rule");
    return;
  }
  std::vector<double> tcp, sctp, busy;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; turn++) {
      // Alternate which goes first, so that neither always meets a warm
      // or a cold machine.
      for (int k = 0; k < 2; k++) {
        const bool assoc = (turn + k) % 2 == 0;
        double b = 0;
        const double s = assoc ? sctpTransfer(kBytes, &b) : tcpTransfer(kBytes);
        if (assoc) busy.push_back(b);
        if (s <= 0) {
          state.SkipWithError(assoc ? "association transfer failed" : "TCP transfer failed");
          setLoss(0);
          return;
        }
        (assoc ? sctp : tcp).push_back(double(kBytes) / s / 1e6);
      }
    }
  }
  setLoss(0);
  const double t = bench::median(tcp), a = bench::median(sctp);
  state.counters["tcp_MBps"] = t;
  state.counters["assoc_MBps"] = a;
  state.counters["ratio"] = a / t;
  state.counters["mark"] = loss == 0 ? 0.7 : 1.5;
  state.counters["offload_off"] = offloadIsOff;
  state.counters["tcp_min"] = bench::percentile(tcp, 0);
  state.counters["assoc_min"] = bench::percentile(sctp, 0);
  state.counters["assoc_busy"] = bench::median(busy);
}

// ---- 100 bytes there and back

constexpr int kRequest = 100;
constexpr int kExchanges = 400;

bool tcpExchanges(std::vector<double>* us) {
  TcpPair t;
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
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(requestResponse)->Name("BM_Request100Bytes")->Iterations(1)->Unit(benchmark::kSecond);
