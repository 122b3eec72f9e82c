// Datagrams through an activated IceDgram (a UDP host candidate on each
// side, the checks run to success, a port-keyed switch and a counting
// receiver on top) against a plain sendto/recvfrom loop between two UDP
// sockets, with the same sizes and bursts, timed in turns in one run.
//
// Figures: ice_ns and plain_ns, the medians of the turns in nanoseconds
// per datagram (send and receive, one thread), and ratio = ice / plain.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "BenchLoop.h"
#include "BenchStats.h"
#include "UdpIceSender.h"
#include "hosted/IceDgram.h"
#include "hosted/IceHandler.h"
#include "io/FdSelectManager.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "plat/Exception.h"

namespace {

using Clock = std::chrono::steady_clock;

// Must be a multiple of kBurst, since a turn sends whole bursts but divides the time by
// kDatagrams: 4096 / 64 gives 64 bursts.
constexpr int kDatagrams = 4096;  // per turn
constexpr int kBurst = 64;        // in flight, well inside the socket buffers
constexpr int kTurns = 9;

struct Outcome : hosted::IceHandler {
  void iceSucceeded() override { succeeded++; }
  void iceFailed(const plat::Exception&) override { failed++; }
  int succeeded = 0;
  int failed = 0;
};

struct Counter : io::PacketAcceptor {
  void handlePacket(int, const unsigned char*) override { count++; }
  // Never reset; each turn measures from the value it finds at its start.
  long count = 0;
};

plat::MBuf<unsigned char> secretOf(unsigned char fill) {
  unsigned char b[16];
  std::memset(b, fill, sizeof(b));
  return plat::MBuf<unsigned char>(b, 16, true);
}

// Both ends of an activated path in this thread.
struct IcePath {
  IcePath() {
    auto* v = new zeltest::UdpIceSender("127.0.0.1");
    auto* s = new zeltest::UdpIceSender("127.0.0.1");
    v->journal = s->journal = false;
    plat::SharedPtr<hosted::IceSender> vs(v), ss(s);
    viewer.reset(new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLER, "v", false, &vOut));
    server.reset(new hosted::IceDgram(hosted::IceDgram::ICE_CONTROLLED, "s", false, &sOut));
    // The two ends get the same two secrets in opposite order, and each gets the other's address
    // as its remote. Both calls must come before the loop runs, because one thread drives both
    // ends.
    viewer->startPairs({vs}, {s->selfRemote()}, secretOf(1), secretOf(2));
    server->startPairs({ss}, {v->selfRemote()}, secretOf(2), secretOf(1));
    // An end counts as finished on success or failure, so a failed check ends the wait before the
    // 10 seconds are up. ok needs success on both ends; without it the switches stay null, which
    // the destructor allows for.
    auto ended = [&] { return (vOut.succeeded || vOut.failed) && (sOut.succeeded || sOut.failed); };
    ok = benchloop::runUntil(loop, ended, std::chrono::seconds(10)) && vOut.succeeded &&
         sOut.succeeded;
    if (!ok) return;
    viewerSwitch = std::make_unique<io::PortDgramSwitch>(plat::SharedPtr<io::Dgram>(viewer), nullptr);
    serverSwitch = std::make_unique<io::PortDgramSwitch>(plat::SharedPtr<io::Dgram>(server), nullptr);
    serverSwitch->registerAcceptor(&counter, 9899, 9899, true);
  }
  ~IcePath() {
    // counter is declared after the switches and is therefore destroyed before them. Taking it off
    // here, while all members still exist, keeps the switch from holding a pointer to a dead
    // acceptor.
    if (serverSwitch) serverSwitch->registerAcceptor(&counter, 9899, 9899, false);
  }
  // Nanoseconds per datagram, or -1 when they did not all arrive.
  double turn(const std::vector<unsigned char>& d) {
    const io::DgramBuf b{int(d.size()), d.data()};
    const long start = counter.count;
    const auto t0 = Clock::now();
    for (int sent = 0; sent < kDatagrams; sent += kBurst) {
      for (int i = 0; i < kBurst; i++)
        viewerSwitch->dgram()->send(1, &b);
      // The total this burst must reach. If 4096 datagrams were counted before the turn, the
      // second burst (sent = 64) waits for 4096 + 64 + 64 = 4224. Waiting after each burst keeps
      // at most 64 datagrams in flight.
      const long want = start + sent + kBurst;
      if (!benchloop::runUntil(loop, [&] { return counter.count >= want; },
                               std::chrono::milliseconds(2000)))
        return -1;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kDatagrams;
  }

  // Declared first, so it is built before the ICE ends and switches and destroyed after them.
  io::FdSelectManager loop{false};
  Outcome vOut, sOut;
  plat::SharedPtr<hosted::IceDgram> viewer, server;
  std::unique_ptr<io::PortDgramSwitch> viewerSwitch, serverSwitch;
  Counter counter;
  bool ok = false;
};

// Two plain sockets on 127.0.0.1, the receiver drained with recvfrom.
struct PlainPath {
  PlainPath() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t len = sizeof(to);
    // The receiver is bound with port 0, so the kernel picks the port; getsockname stores the
    // result in to, which turn sends to. The chain stops at the first step that fails and leaves
    // ok false.
    ok = tx >= 0 && rx >= 0 && bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
         getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len) == 0;
  }
  ~PlainPath() {
    if (tx >= 0) close(tx);
    if (rx >= 0) close(rx);
  }
  double turn(const std::vector<unsigned char>& d) {
    unsigned char buf[65536];
    const auto t0 = Clock::now();
    for (int sent = 0; sent < kDatagrams; sent += kBurst) {
      for (int i = 0; i < kBurst; i++)
        sendto(tx, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      for (int got = 0; got < kBurst;) {
        sockaddr_storage from;
        socklen_t fl = sizeof(from);
        // Reads without blocking and polls only when nothing is queued, so a full queue is drained
        // with one call per datagram. Two seconds without data, or a poll error, ends the turn
        // with -1.
        if (recvfrom(rx, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl) > 0) {
          got++;
          continue;
        }
        pollfd p{rx, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return -1;
      }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kDatagrams;
  }
  int tx = -1, rx = -1;
  sockaddr_in to{};
  bool ok = false;
};

void datagramsThroughIce(benchmark::State& state) {
  const int size = int(state.range(0));
  IcePath ice;
  if (!ice.ok) {
    state.SkipWithError("the ICE checks did not succeed on loopback");
    return;
  }
  PlainPath plain;
  if (!plain.ok) {
    state.SkipWithError("cannot set up the plain sockets");
    return;
  }
  std::vector<unsigned char> d(size_t(size), 0x5a);
  // Two 16-bit numbers, high byte first: 0x26 * 256 + 0xab = 38 * 256 + 171 = 9899, the port under
  // which counter is registered. The size must therefore be at least 4.
  d[0] = 0x26, d[1] = 0xab, d[2] = 0x26, d[3] = 0xab;  // ports 9899/9899
  std::vector<double> iceNs, plainNs;
  for (auto _ : state) {
    for (int t = 0; t < kTurns; t++) {
      const double a = ice.turn(d);
      const double b = plain.turn(d);
      // A turn that lost datagrams has no valid time, so the run stops before the figures are set.
      if (a < 0 || b < 0) {
        state.SkipWithError("datagrams were lost on loopback");
        return;
      }
      iceNs.push_back(a);
      plainNs.push_back(b);
    }
  }
  const double i = bench::median(iceNs), p = bench::median(plainNs);
  state.counters["ice_ns"] = i;
  state.counters["plain_ns"] = p;
  state.counters["ratio"] = p > 0 ? i / p : 0;
  state.SetItemsProcessed(int64_t(iceNs.size()) * kDatagrams);
}

}  // namespace

// The single iteration already holds nine turns of each path, 9 * 4096 = 36864 datagrams through
// ICE for each size.
BENCHMARK(datagramsThroughIce)->Arg(64)->Arg(512)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond);
