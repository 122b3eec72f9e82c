// A cloud API request (node from the client's record, Retry-After and
// redirect judgement, credentials from the provider) against a plain hosted
// request to the same URL of the same HTTPS stand-in, through the same
// hosted clients and their kept connection.
//
// The two run in turns in every iteration, so the load of the machine and
// the stand-in's own speed weigh on both alike. Counters: the medians per
// request in microseconds (caps_us, plain_us) and the ratio x_caps_plain.
// A request that fails or does not end within 20 s fails the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "BenchStats.h"
#include "CapsTestSupport.h"
#include "HttpsStandIn.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsRequest.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hostedremoteaccess;

struct CapsDone : CapsRequestCallback {
  bool done = false, ok = false;
  void succeeded(CapsRequest*, const http::HttpBody&, const char*) override { done = ok = true; }
  void failed(CapsRequest*, const hosted::HostedException&) override { done = true; }
  bool isSuccess(CapsRequest*, int status) override { return status == 200; }
  void retrying(int) override {}
};

struct PlainDone : hosted::HostedRequestCallback {
  bool done = false, ok = false;
  void requestSucceeded(hosted::HostedRequest*, const http::HttpBody&, const char*) override {
    done = ok = true;
  }
  void requestFailed(hosted::HostedRequest*, const plat::Exception&) override { done = true; }
};

template <class Done>
bool runUntil(const Done& d) {
  return benchloop::runUntil([&] { return d.done; }, std::chrono::seconds(20)) && d.ok;
}

struct Provider : CapsCredProvider {
  using CapsCredProvider::CapsCredProvider;
  bool getBasicCredentials(plat::String& u, plat::String& p) override {
    u = plat::String("server-id");
    p = plat::String("server-secret");
    return true;
  }
};

void BM_CapsRequestVsPlainRequest(benchmark::State& state) {
  // Timers need the thread's loop.
  io::FdSelectManager::mainInstance();
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                        "all_proxy", "no_proxy", "NO_PROXY"})
    unsetenv(v);
  http::ProxyConfig::globalConfig() = nullptr;
  capstest::ensureBootstrapParams();
  std::string why;
  ssltest::HttpsStandIn::Options o;
  o.routes = "{\"/n1/x\": {\"status\": 200, \"body\": {\"ok\": 1}}}";
  auto service = ssltest::HttpsStandIn::start(o, why);
  if (!service) {
    state.SkipWithError(("no HTTPS stand-in: " + why).c_str());
    return;
  }
  auto config = capstest::makeConfig(capstest::package(ssltest::HttpsStandIn::rootPem()));
  hosted::HostedClients clients(config, nullptr);
  capstest::BootstrapServers servers;
  servers.nodes = service->url("/n1");
  CapsClient client(config, &clients, &servers);
  Provider provider(&client);
  const std::string url = service->url("/n1/x");

  // The first request finds the node and opens the connection.
  {
    CapsDone d;
    CapsRequest r(&provider, kCapsDirectory, "/x", &d, true);
    r.start();
    if (!runUntil(d)) {
      state.SkipWithError("the first cloud API request failed");
      return;
    }
  }
  std::vector<double> caps, plain;
  for (auto _ : state) {
    auto t0 = Clock::now();
    CapsDone c;
    CapsRequest r(&provider, kCapsDirectory, "/x", &c, true);
    r.start();
    if (!runUntil(c)) {
      state.SkipWithError("a cloud API request failed or timed out");
      return;
    }
    auto t1 = Clock::now();
    PlainDone p;
    hosted::HostedRequest h(clients, url.c_str(), &p, *config, false, "GET", nullptr, nullptr);
    h.setBasicAuth("server-id", "server-secret");
    h.start();
    if (!runUntil(p)) {
      state.SkipWithError("a plain request failed or timed out");
      return;
    }
    auto t2 = Clock::now();
    caps.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double c = bench::median(caps), p = bench::median(plain);
  state.counters["caps_us"] = c;
  state.counters["plain_us"] = p;
  state.counters["x_caps_plain"] = p > 0 ? c / p : 0;
}

BENCHMARK(BM_CapsRequestVsPlainRequest)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
