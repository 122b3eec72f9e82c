// A Discovery lookup of a service through an HTTPS stand-in of the
// Discovery service (request, BED reply decoded, service address checked,
// answer delivered from the loop), against a bare HTTPS GET of the same URL
// with the same HTTP client. Both run in turns in every iteration over one
// kept-alive connection, so the stand-in's own time and the machine's load
// weigh on both alike. Counters: the medians in microseconds (lookup_us,
// get_us) and their ratio x_get.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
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
#include "http/HttpClient.h"
#include "io/FdSelectManager.h"
#include "plat/LogParam.h"
#include "plat/Time.h"
#include "rdr/MemOutStream.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hosted;

// The stand-in names itself as Discovery service and as "rendezvous".
// Without TCP_NODELAY its head and body would wait on the client's delayed
// acknowledgement, a 40 ms floor under both sides.
const char* const kHandler = R"(
import socket
def text(t):
    b = t.encode()
    return bytes([0x80, len(b)]) + b
def handle(req):
    req.raw.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    base = 'https://127.0.0.1:%d' % req.server.server_address[1]
    uri = base + ('/d2' if req.url_path.endswith('/discovery') else '/rdv')
    body = bytes([0xE0, 0x01, 0x02]) + text('dsy/service-uri') + text(uri)
    return 200, 'application/vnd.kovalt.bed', body
)";

struct Lookup : HostedDiscoveryCallback {
  void discovered(const char*, const char*, const BedMap&) override { done = ok = true; }
  void discoveryFailed(const char*, const HostedException&) override { done = true; }
  bool done = false;
  bool ok = false;
};

struct Get : http::HttpCallback {
  bool statusReceived(http::HttpRequest*, int status) override { return status == 200; }
  void requestComplete(http::HttpRequest*) override { done = ok = true; }
  void requestFailed(http::HttpRequest*, const plat::Exception&) override { done = true; }
  bool done = false;
  bool ok = false;
};

void BM_DiscoveryLookupVsBareGet(benchmark::State& state) {
  plat::finishLogSetup();
  io::FdSelectManager::mainInstance();
  ssltest::HttpsStandIn::Options o;
  o.handler = kHandler;
  o.names = {o.address};
  std::string why;
  auto service = ssltest::HttpsStandIn::start(o, why);
  if (!service) {
    state.SkipWithError(("HTTPS stand-in: " + why).c_str());
    return;
  }
  std::string base = "https://127.0.0.1:" + std::to_string(service->port());
  std::vector<unsigned char> pkg =
      zeltest::standInPackage(ssltest::HttpsStandIn::rootPem(), base + "/dsy");
  plat::SharedPtr<HostedConfig> config(new HostedConfig("bench", pkg.data(), int(pkg.size()),
                                                        nullptr, "password", nullptr, nullptr,
                                                        false));
  plat::SharedPtr<HostedClients> clients(new HostedClients(config, nullptr));
  HostedDiscovery discovery(config, clients);
  const std::string url = base + "/d2/1.6/service/rendezvous";

  // The first lookup finds "discovery" and opens the connection.
  {
    Lookup first;
    discovery.lookup("rendezvous", &first);
    if (!benchloop::runUntil([&] { return first.done; }) || !first.ok) {
      state.SkipWithError("the first lookup did not succeed");
      return;
    }
  }
  std::vector<double> lookups, gets;
  for (auto _ : state) {
    Lookup l;
    auto t0 = Clock::now();
    discovery.invalidate("rendezvous");
    discovery.lookup("rendezvous", &l);
    if (!benchloop::runUntil([&] { return l.done; }) || !l.ok) {
      state.SkipWithError("a lookup did not succeed");
      return;
    }
    lookups.push_back(benchloop::usSince(t0));

    Get g;
    t0 = Clock::now();
    std::unique_ptr<http::HttpRequest> r = clients->httpClient().newRequest("GET", url.c_str());
    r->setBasicAuth("bench", "password");
    r->start(&g);
    if (!benchloop::runUntil([&] { return g.done; }) || !g.ok) {
      state.SkipWithError("a GET did not succeed");
      return;
    }
    gets.push_back(benchloop::usSince(t0));
  }
  double l = bench::median(lookups), g = bench::median(gets);
  state.counters["lookup_us"] = l;
  state.counters["get_us"] = g;
  state.counters["x_get"] = g > 0 ? l / g : 0;
}

}  // namespace

BENCHMARK(BM_DiscoveryLookupVsBareGet)->Iterations(200)->Unit(benchmark::kMillisecond);
