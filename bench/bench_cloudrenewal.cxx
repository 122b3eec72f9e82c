// One renewal of the cloud credentials (the directory's renewal with the
// server's basic credentials, the propagation poll, the record read and
// saved in the store) against a plain hosted POST of the same body to the
// same URL of the same HTTPS stand-in, through the same hosted clients.
//
// The two run in turns in every iteration, so the load of the machine and
// the stand-in's own speed weigh on both alike. Counters: the medians in
// microseconds (renewal_us, post_us) and the ratio x_renewal_post. A
// renewal or POST that fails or does not end within 20 s fails the
// benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "BenchStats.h"
#include "CapsTestSupport.h"
#include "HttpsStandIn.h"
#include "TempDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentials.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/Time.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hostedremoteaccess;

struct Renewals : SCredentialsCallback {
  int renewed = 0, failed = 0;
  void credentialsRenewed(bool) override { renewed++; }
  void credentialsRenewFailed(const hosted::HostedException&) override { failed++; }
};

struct PlainDone : hosted::HostedRequestCallback {
  bool done = false, ok = false;
  void requestSucceeded(hosted::HostedRequest*, const http::HttpBody&, const char*) override {
    done = ok = true;
  }
  void requestFailed(hosted::HostedRequest*, const plat::Exception&) override { done = true; }
};

bool renewOnce(SCredentials& creds, Renewals& r) {
  const int before = r.renewed + r.failed;
  creds.renewNow(false, false);
  return benchloop::runUntil([&] { return r.renewed + r.failed > before; },
                             std::chrono::seconds(20)) &&
         r.failed == 0;
}

void BM_RenewalVsPlainPost(benchmark::State& state) {
  io::FdSelectManager::mainInstance();
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                        "all_proxy", "no_proxy", "NO_PROXY"})
    unsetenv(v);
  http::ProxyConfig::globalConfig() = nullptr;
  if (!os::isAppInfoSet()) os::setAppInfo("zel-bench", "zel", "zel", nullptr, nullptr);
  capstest::ensureBootstrapParams();
  std::string why;
  ssltest::HttpsStandIn::Options o;
  o.handler = capstest::kRouteHandler;
  auto service = ssltest::HttpsStandIn::start(o, why);
  if (!service) {
    state.SkipWithError(("no HTTPS stand-in: " + why).c_str());
    return;
  }
  service->setRoutes(
      R"({"POST /n1/directory/1.0/servers/srv-1": {"body": {"team": {"_id": "team-1",)"
      R"( "name": "Team One"}, "serverId": "srv-1", "name": "host-a", "principalName": "p-1",)"
      R"( "renewFrom": "2040-01-01T00:00:00Z", "serverSecret": "s", "principalPassword": "pw"}},)"
      R"( "/n1/directory/1.0/servers/srv-1/ready": {"body": {"changes": "none"}}})");
  auto config = capstest::makeConfig(capstest::package(ssltest::HttpsStandIn::rootPem()));
  hosted::HostedClients clients(config, nullptr);
  capstest::BootstrapServers servers;
  servers.nodes = service->url("/n1");
  CapsClient client(config, &clients, &servers);
  zeltest::TempDir dir("zel-bench-renewal");
  os::PersistentStoreFile store(dir.path().c_str());
  PersistedBed bed(&store, false, nullptr);
  SCredentialsData d;
  d.team.id = plat::String("team-1");
  d.team.name = plat::String("Team One");
  d.serverId = plat::String("srv-1");
  d.serverName = plat::String("host-a");
  d.serverSecret = plat::String("s");
  d.principal = plat::String("p-1");
  d.principalPassword = plat::String("pw");
  d.renewFrom = plat::parseIsoTimeOrThrow("2040-01-01T00:00:00Z");
  bed.write(*d.toBed());
  Renewals r;
  SCredentials creds(&client, &r, &bed);
  creds.setRenewalEnabled(true);

  // The first renewal finds the node and opens the connection; its body is
  // what the plain POST sends.
  if (!renewOnce(creds, r)) {
    state.SkipWithError("the first renewal failed");
    return;
  }
  std::string body;
  for (const auto& req : service->requests())
    if (req.method == "POST") body = req.body;
  const plat::MBuf<unsigned char> postBody(reinterpret_cast<const unsigned char*>(body.data()),
                                           int(body.size()));
  const std::string url = service->url("/n1/directory/1.0/servers/srv-1");

  std::vector<double> renewal, post;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!renewOnce(creds, r)) {
      state.SkipWithError("a renewal failed or timed out");
      return;
    }
    auto t1 = Clock::now();
    PlainDone p;
    hosted::HostedRequest h(clients, url.c_str(), &p, *config, false, "POST", &postBody,
                            "application/json");
    h.setBasicAuth("srv-1", "s");
    h.start();
    if (!benchloop::runUntil([&] { return p.done; }, std::chrono::seconds(20)) || !p.ok) {
      state.SkipWithError("a plain POST failed or timed out");
      return;
    }
    auto t2 = Clock::now();
    renewal.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    post.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  creds.stopRenewal();
  const double a = bench::median(renewal), b = bench::median(post);
  state.counters["renewal_us"] = a;
  state.counters["post_us"] = b;
  state.counters["x_renewal_post"] = b > 0 ? a / b : 0;
}

BENCHMARK(BM_RenewalVsPlainPost)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
