// A ChannelData round trip through the TURN relayed endpoint and a real
// relay (Debian's coturn behind the tests' front, on loopback) to an echo
// peer, against a direct UDP round trip to the same echo peer. The two run
// in turns in every iteration, each over kReps round trips, so that the
// load of a busy machine falls on both alike; the figure that matters is
// x_direct, the relayed round trip in direct ones. The relay adds two hops
// (front and coturn) each way, so the ratio shows the path, and the
// endpoint's own cost is what moves it between runs.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CoturnServer.h"
#include "TurnFront.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "hosted/native/TurnDgram.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/PacketAcceptor.h"
#include "io/UdpDgram.h"
#include "plat/Configuration.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using Attr = StunAttribute;
using Clock = std::chrono::steady_clock;

constexpr int kReps = 50;
constexpr int kPayload = 200;

int loopbackSocket(io::IpInfo* address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  io::IpInfo any("127.0.0.1", 0);
  if (fd < 0 || bind(fd, any.sockAddr(), socklen_t(any.length())) != 0) return -1;
  *address = io::IpInfo(fd, true);
  return fd;
}

// Echoes every datagram to its source, in a thread of its own.
class EchoPeer {
 public:
  EchoPeer() {
    fd_ = loopbackSocket(&address_);
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) sendto(fd_, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  const io::IpInfo& address() const { return address_; }

 private:
  int fd_;
  io::IpInfo address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Counter : io::IpPacketAcceptor {
  void handlePacket(int, const unsigned char*, const io::IpInfo&) override { got++; }
  long got = 0;
};

plat::MBuf<unsigned char> buf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   int(s.size()));
}

// coturn, the front, an allocation with a channel to the echo peer, and a
// direct socket to the same peer; made once for the whole run.
struct Relay {
  bool setUp() {
    io::FdSelectManager::mainInstance();
    plat::Configuration::global()->setParam("_TurnSkipSubnets", "", 10);
    if (!coturn.start()) return fail("coturn: " + coturn.why());
    front = std::make_unique<hostedtest::TurnFront>(coturn);
    if (!front->start()) return fail(front->why());
    const hostedtest::TurnFrontOptions& o = front->options();
    socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));

    StunMessage m;
    m.method = hosted::kStunAllocate;
    m.clazz = StunMessage::Request;
    for (int i = 0; i < 12; i++)
      m.transactionId[i] = uint8_t(i * 11 + 5);
    m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
    m.attributes.append(
        Attr::ofBytes(Attr::kAccessToken, o.accessToken.data(), int(o.accessToken.size())));
    m.attributes.append(Attr::ofBytes(Attr::kUsername, o.userName.data(), int(o.userName.size())));
    m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
    hosted::StunWriter w;
    m.write(w, int(o.macKey.size()), o.macKey.data());
    const io::IpInfo to = front->address();
    std::string answer;
    for (int attempt = 0; attempt < 20 && answer.empty(); attempt++) {
      sendto(socket->getFd(), w.bytes(), size_t(w.length()), 0, to.sockAddr(),
             socklen_t(to.length()));
      pollfd p{socket->getFd(), POLLIN, 0};
      if (poll(&p, 1, 500) == 1) {
        char reply[1500];
        const ssize_t n = recv(socket->getFd(), reply, sizeof reply, 0);
        if (n > 0) answer.assign(reply, size_t(n));
      }
    }
    StunMessage allocated;
    StunMessage::Expected expected[] = {{Attr::kXorRelayedAddress, false},
                                        {Attr::kMessageIntegrity, false},
                                        {Attr::kLifetime, true},
                                        {Attr::kXorMappedAddress, true}};
    if (!allocated.parse(int(answer.size()), answer.data(), int(o.macKey.size()),
                         o.macKey.data()) ||
        allocated.clazz != StunMessage::SuccessResponse || !allocated.matchAttributes(expected))
      return fail("no allocation: " + coturn.log());
    mux = plat::SharedPtr<hosted::TurnMux>(new hosted::TurnMux(socket, to));
    dgram = std::make_unique<hosted::TurnDgram>(
        mux, buf(o.accessToken), o.userName.c_str(), buf(o.macKey),
        expected[2].found ? int(expected[2].found->number) : 600, socket->myInfo(),
        expected[0].found->address(), "coturn", -1);
    dgram->setReceiver(&counter);
    dgram->createChannel(echo.address());
    // Bound once a datagram makes the round trip.
    for (int attempt = 0; attempt < 50 && !counter.got; attempt++) {
      const unsigned char probe[4] = {};
      const io::DgramBuf b{4, probe};
      dgram->sendTo(1, &b, echo.address());
      const auto until = Clock::now() + std::chrono::milliseconds(100);
      while (!counter.got && Clock::now() < until)
        io::FdSelectManager::mainInstance().processEvents(5);
    }
    if (!counter.got) return fail("no round trip through the relay: " + coturn.log());
    direct = loopbackSocket(&directAddress);
    if (direct < 0) return fail("no direct socket");
    connect(direct, echo.address().sockAddr(), socklen_t(echo.address().length()));
    ok = true;
    return true;
  }
  bool fail(const std::string& text) {
    why = text;
    return false;
  }
  ~Relay() {
    dgram.reset();
    mux.reset();
    socket.reset();
    if (direct >= 0) close(direct);
  }

  hostedtest::CoturnServer coturn{hostedtest::TurnFront::coturnOptions()};
  std::unique_ptr<hostedtest::TurnFront> front;
  EchoPeer echo;
  plat::SharedPtr<io::UdpDgram> socket;
  plat::SharedPtr<hosted::TurnMux> mux;
  std::unique_ptr<hosted::TurnDgram> dgram;
  Counter counter;
  int direct = -1;
  io::IpInfo directAddress;
  bool ok = false;
  std::string why;
};

Relay& relay() {
  static Relay r;
  static bool tried = false;
  if (!tried) {
    tried = true;
    r.setUp();
  }
  return r;
}

// ns per round trip through the relay; negative when one was lost (5 s).
double relayedRoundTrips(Relay& r, const unsigned char* payload) {
  const io::DgramBuf b{kPayload, payload};
  const auto t0 = Clock::now();
  for (int i = 0; i < kReps; i++) {
    const long before = r.counter.got;
    r.dgram->sendTo(1, &b, r.echo.address());
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (r.counter.got == before) {
      if (Clock::now() > until) return -1;
      io::FdSelectManager::mainInstance().processEvents(1);
    }
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps;
}

double directRoundTrips(Relay& r, const unsigned char* payload) {
  unsigned char reply[2048];
  const auto t0 = Clock::now();
  for (int i = 0; i < kReps; i++) {
    if (send(r.direct, payload, kPayload, 0) != kPayload) return -1;
    pollfd p{r.direct, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || recv(r.direct, reply, sizeof reply, 0) != kPayload) return -1;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps;
}

void BM_TurnRoundTripVsDirect(benchmark::State& state) {
  Relay& r = relay();
  if (!r.ok) {
    state.SkipWithError(r.why.c_str());
    return;
  }
  unsigned char payload[kPayload];
  memset(payload, 'p', sizeof payload);
  double relayed = 0, plain = 0;
  for (auto _ : state) {
    const double t = relayedRoundTrips(r, payload);
    const double d = directRoundTrips(r, payload);
    if (t < 0 || d < 0) {
      state.SkipWithError("a round trip was lost");
      return;
    }
    relayed += t;
    plain += d;
  }
  const double n = double(state.iterations());
  state.counters["turn_us"] = relayed / n / 1000;
  state.counters["direct_us"] = plain / n / 1000;
  state.counters["x_direct"] = plain > 0 ? relayed / plain : 0;
}

BENCHMARK(BM_TurnRoundTripVsDirect)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
