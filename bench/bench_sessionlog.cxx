// The session-log event of a cloud connection, from the moment the core
// removes the connection until the audit endpoint of the hosted services'
// HTTPS stand-in has answered it (the module builds the event, the
// session-log client looks the endpoint up in its discovery and sends it),
// against a plain HTTPS PUT of the same event to the same endpoint through
// the same hosted clients. The cloud connection is a real one through the
// data relay stand-in, logged in over None on a real core. Both run in turns
// in every iteration, so the machine's load and the stand-in's own speed
// weigh on both alike. Counters: the medians in microseconds (event_us,
// put_us) and their ratio x_event_put. A step that fails or does not end
// within 20 s fails the benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "CapsTestSupport.h"
#include "CloudLink.h"
#include "HostedServiceTestSupport.h"
#include "HostedServicesStandIn.h"
#include "HttpsStandIn.h"
#include "SessionExtFixture.h"
#include "TempDir.h"
#include "hosted/Bed.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedSessionLog.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SModuleSessionLog.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "svr/SServerRfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace hostedremoteaccess;
namespace ht = hosted::testing;

// Hears when the endpoint answered an event.
class TimedSessionLog : public SModuleSessionLog {
 public:
  using SModuleSessionLog::SModuleSessionLog;
  void auditSucceeded() override {
    SModuleSessionLog::auditSucceeded();
    answered++;
  }
  void auditFailed(const hosted::HostedException& e) override {
    SModuleSessionLog::auditFailed(e);
    failures++;
  }
  int answered = 0;
  int failures = 0;
};

// Registered before the module: the clock starts as the core removes the
// connection, before the module hears of it.
struct RemovalClock : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn&, int phase) override {
    if (phase == 4) running = true;
  }
  void connRemoved(svr::SConn&, int) override {
    removedAt = Clock::now();
    running = false;
  }
  bool running = false;
  Clock::time_point removedAt;
};

struct PutDone : hosted::HostedRequestCallback {
  bool done = false, ok = false;
  void requestSucceeded(hosted::HostedRequest*, const http::HttpBody&, const char*) override {
    done = ok = true;
  }
  void requestFailed(hosted::HostedRequest*, const plat::Exception&) override { done = true; }
};

void BM_SessionLogEventVsPlainPut(benchmark::State& state) {
  sessionext::CoreFixture f;
  ht::ProxyEnv proxy;
  if (!os::isAppInfoSet()) os::setAppInfo("zel-bench-sessionlog", "zel", "zel", nullptr, nullptr);
  capstest::ensureBootstrapParams();
  if (!ht::LoopbackSigner::instance().ok()) {
    state.SkipWithError(("openssl: " + ht::LoopbackSigner::instance().why()).c_str());
    return;
  }
  std::string why;
  auto service = hostedtest::startHostedServices(ht::bedCodecDir(), why);
  if (!service) {
    state.SkipWithError(("no HTTPS stand-in: " + why).c_str());
    return;
  }
  const std::string base = "https://127.0.0.2:" + std::to_string(service->port());
  service->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                    R"(/d2"]}}, "/d2": {"connection-broker": {"uris": [")" + base +
                    R"(/cb"]}}}, "audit": {"/cb": [200]}})");
  ht::Content content;
  content.discoveryUri = base + "/dsy";
  content.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
  content.configCount = 1;
  ht::TestConfig config(content, "principal-1", "principal-password");
  plat::SharedPtr<hosted::HostedClients> clients(new hosted::HostedClients(config.config, nullptr));
  capstest::BootstrapServers servers;
  CapsClient client(config.config, clients.get(), &servers);
  zeltest::TempDir dir("zel-bench-sessionlog");
  os::PersistentStoreFile store((dir / "store").c_str());
  PersistedBed bed(&store, false, nullptr);
  bed.write(*capstest::joinedRecord().toBed());
  JoinMgr join(nullptr, config.config, &client, &bed, "0f8fad5b-d9cb-469f-a165-70867728950e");
  RemovalClock clock;
  f.core->getServer()->addConnObserver(&clock);
  auto* module = f.addModule(new TimedSessionLog(f.core.get(), &join, clients));
  sessionext::sessions().name = "ann";
  sessionext::sessions().perms = "v";

  // The same event as the end of a connection, for the plain PUT.
  hosted::SessionLogInfo info;
  info.connKind = 4;
  info.entries = {{"serverId", "srv-1"}, {"serverName", "host-a"}, {"teamId", "team-1"},
                  {"serverIp", "127.0.0.1"}, {"viewerId", "[Viewer]"},
                  {"email", "viewer@example.com"}};
  hosted::BedMap body;
  body.set("any/parameters", hosted::HostedSessionLog::parameters("connection_end", info));
  const plat::MBuf<unsigned char> bytes = hosted::encodeBed(body);
  const std::string auditUrl = base + "/cb/1.6/audit";

  std::vector<double> events, puts;
  int session = 0;
  bool failed = false;
  for (auto _ : state) {
    cloudtest::CloudLink link;
    cloudtest::CloudLink::Peer peer;
    peer.email = "viewer@example.com";
    if (!link.start(peer, "b" + std::to_string(++session)) ||
        !f.runUntil([&] { return link.ready() || link.failed(); }) || !link.ready()) {
      state.SkipWithError(("cloud link: " + link.why()).c_str());
      failed = true;
      break;
    }
    f.core->getIoAcceptor()->ioAccept(io::IoPtr(link.takeServerEnd({})));
    const int heard = module->answered;
    try {
      sessionext::ExtViewer v(link.viewerFd(), f.wait());
      if (!v.loginV3()) throw rfbtest::ClientError("refused");
    } catch (std::exception& e) {
      state.SkipWithError((std::string("viewer: ") + e.what()).c_str());
      failed = true;
      break;
    }
    // The login's event is answered before the clock runs.
    if (!f.runUntil([&] { return clock.running && module->answered == heard + 1; })) {
      state.SkipWithError("the login's event was not answered");
      failed = true;
      break;
    }
    link.closeViewer();
    if (!f.runUntil([&] { return module->answered == heard + 2 || module->failures > 0; }) ||
        module->failures > 0) {
      state.SkipWithError("the end of the connection was not logged");
      failed = true;
      break;
    }
    const auto t1 = Clock::now();
    f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; });
    f.settle();

    const auto t2 = Clock::now();
    PutDone p;
    hosted::HostedRequest put(*clients, auditUrl.c_str(), &p, *config.config, true, "PUT", &bytes,
                              hosted::kBedMediaType);
    put.setHeader("audit-destinations", "CAPS");
    put.setHeader("Connection", "close");
    put.start();
    if (!f.runUntil([&] { return p.done; }) || !p.ok) {
      state.SkipWithError("the plain PUT failed or timed out");
      failed = true;
      break;
    }
    const auto t3 = Clock::now();
    events.push_back(std::chrono::duration<double, std::micro>(t1 - clock.removedAt).count());
    puts.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  f.core->getServer()->removeConnObserver(&clock);
  f.removeModules();
  f.settle();
  if (failed) return;
  const double e = bench::median(events), p = bench::median(puts);
  state.counters["event_us"] = e;
  state.counters["put_us"] = p;
  state.counters["x_event_put"] = p > 0 ? e / p : 0;
}

BENCHMARK(BM_SessionLogEventVsPlainPut)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
