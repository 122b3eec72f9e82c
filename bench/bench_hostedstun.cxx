// A STUN Binding through HostedStun (attempt, new socket, signed request,
// answer parsed and checked, the NAT decision, host candidate bound,
// result delivered from the loop) against a raw UDP request and reply of
// the same bytes to the same STUN stand-in port. The server comes from an
// HTTPS stand-in of Discovery once; the details stay cached. Both run in
// turns in every iteration, so the machine's load weighs on both alike.
// Counters: the medians in microseconds (stun_us, raw_us) and their ratio
// x_raw.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchLoop.h"
#include "BenchStats.h"
#include "HttpsStandIn.h"
#include "StandInPackage.h"
#include "hosted/Bed.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "hosted/PackageWriter.h"
#include "hosted/VendorConfig.h"
#include "hosted/native/HostedStun.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "plat/LogParam.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hosted;

constexpr const char* kPassword = "bench-stun-password";

const char* const kHandler = R"(
import bedcodec
BED = 'application/vnd.kovalt.bed'
def handle(req):
    base = 'https://127.0.0.1:%d' % req.server.server_address[1]
    if req.url_path.endswith('/discovery'):
        return 200, BED, bedcodec.encode(('m', [('dsy/service-uri', ('s', base + '/d2'))]))
    params = ('m', [('any/valid-for-secs', ('i', 3600)), ('stn/att-username', ('s', 'bench')),
                    ('stn/password', ('s', 'bench-stun-password')),
                    ('any/port', ('i', req.state()['port'])),
                    ('any/ip-address', ('o', bytes([127, 0, 0, 1])))])
    return 200, BED, bedcodec.encode(('m', [('dsy/service-uri', ('s', base + '/stun')),
                                            ('dsy/status', ('m', [('stn/stun-params', params)]))]))
)";

// Answers every Binding request with the source as mapped address, signed
// with the password, from a thread of its own.
class StunResponder {
 public:
  StunResponder() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    io::IpInfo any("127.0.0.1", 0);
    bind(fd_, any.sockAddr(), socklen_t(any.length()));
    address_ = io::IpInfo(fd_, true);
    thread_ = std::thread([this] { run(); });
  }
  ~StunResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  const io::IpInfo& address() const { return address_; }

 private:
  void run() {
    unsigned char buf[1500];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      StunMessage req;
      if (!req.parse(int(n), buf, int(strlen(kPassword)), kPassword)) continue;
      StunMessage r;
      r.method = kStunBinding;
      r.clazz = StunMessage::SuccessResponse;
      memcpy(r.transactionId, req.transactionId, 12);
      io::IpInfo seen(reinterpret_cast<sockaddr*>(&from), int(len));
      r.attributes.append(StunAttribute::ofAddress(StunAttribute::kXorMappedAddress, seen));
      r.attributes.append(StunAttribute::ofType(StunAttribute::kMessageIntegrity));
      StunWriter w;
      r.write(w, int(strlen(kPassword)), kPassword);
      sendto(fd_, w.bytes(), size_t(w.length()), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_;
  io::IpInfo address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Caller : HostedStunCallback {
  void stunComplete(const HostCandidates& hosts, const std::vector<ServerReflexive>&) override {
    done = true;
    ok = hosts.size() == 1;
  }
  bool done = false;
  bool ok = false;
};

struct Lookup : HostedDiscoveryCallback {
  void discovered(const char*, const char*, const BedMap&) override { done = true; }
  void discoveryFailed(const char*, const HostedException&) override { done = true; }
  bool done = false;
};

std::vector<io::IpInfo> loopbackOnly() { return {io::IpInfo("127.0.0.1", 0)}; }

// The same request bytes HostedStun sends, and their answer, over a
// connected socket of the bench's own.
bool rawExchange(int fd, const std::string& request) {
  if (send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) return false;
  pollfd p{fd, POLLIN, 0};
  unsigned char reply[1500];
  if (poll(&p, 1, 5000) != 1) return false;
  const ssize_t n = recv(fd, reply, sizeof reply, 0);
  StunMessage m;
  return n > 0 && m.parse(int(n), reply, int(strlen(kPassword)), kPassword) &&
         m.clazz == StunMessage::SuccessResponse;
}

void BM_HostedStunBindingVsRawUdp(benchmark::State& state) {
  plat::finishLogSetup();
  io::FdSelectManager::mainInstance();
  HostedStun::setLocalAddressSource(&loopbackOnly);
  StunResponder responder;
  ssltest::HttpsStandIn::Options o;
  o.handler = kHandler;
  o.bedCodec = true;
  o.names = {"127.0.0.1"};
  std::string why;
  auto service = ssltest::HttpsStandIn::start(o, why);
  if (!service) {
    state.SkipWithError(("HTTPS stand-in: " + why).c_str());
    return;
  }
  service->setState("{\"port\": " + std::to_string(responder.address().getPort()) + "}");
  std::string base = "https://127.0.0.1:" + std::to_string(service->port());
  std::vector<unsigned char> pkg =
      zeltest::standInPackage(ssltest::HttpsStandIn::rootPem(), base + "/dsy");
  plat::SharedPtr<HostedConfig> config(new HostedConfig("bench", pkg.data(), int(pkg.size()),
                                                        nullptr, "password", nullptr, nullptr,
                                                        false));
  plat::SharedPtr<HostedClients> clients(new HostedClients(config, nullptr));
  plat::SharedPtr<HostedDiscovery> discovery(new HostedDiscovery(config, clients));
  HostedStun stun(discovery);

  // The first attempt fetches and caches the details.
  {
    Caller first;
    stun.start(&first);
    if (!benchloop::runUntil([&] { return first.done; }) || !first.ok || !stun.serverAddress()) {
      state.SkipWithError("the first STUN attempt did not succeed");
      return;
    }
  }
  // The yardstick's request: a Binding request of the same size and kind.
  StunMessage m;
  m.method = kStunBinding;
  m.clazz = StunMessage::Request;
  for (int i = 0; i < 12; i++) m.transactionId[i] = uint8_t(i * 7 + 1);
  const char* user = "bench";
  m.attributes.append(StunAttribute::ofBytes(StunAttribute::kUsername, user, 5));
  m.attributes.append(StunAttribute::ofType(StunAttribute::kMessageIntegrity));
  StunWriter w;
  m.write(w, int(strlen(kPassword)), kPassword);
  const std::string request(reinterpret_cast<const char*>(w.bytes()), size_t(w.length()));
  const int raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (raw < 0 || connect(raw, responder.address().sockAddr(),
                         socklen_t(responder.address().length())) != 0) {
    state.SkipWithError("no raw socket");
    return;
  }

  std::vector<double> stuns, raws;
  for (auto _ : state) {
    Caller c;
    auto t0 = Clock::now();
    stun.start(&c);
    if (!benchloop::runUntil([&] { return c.done; }) || !c.ok) {
      state.SkipWithError("a STUN attempt did not succeed");
      break;
    }
    stuns.push_back(benchloop::usSince(t0));
    t0 = Clock::now();
    if (!rawExchange(raw, request)) {
      state.SkipWithError("a raw exchange was lost");
      break;
    }
    raws.push_back(benchloop::usSince(t0));
  }
  close(raw);
  HostedStun::setLocalAddressSource(nullptr);
  if (stuns.empty() || raws.empty()) return;
  double s = bench::median(stuns), r = bench::median(raws);
  state.counters["stun_us"] = s;
  state.counters["raw_us"] = r;
  state.counters["x_raw"] = r > 0 ? s / r : 0;
}

}  // namespace

BENCHMARK(BM_HostedStunBindingVsRawUdp)->Iterations(500)->Unit(benchmark::kMillisecond);
