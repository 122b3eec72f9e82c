// A console renewal (the request's document, the record read from the
// answer, the request released from the loop) against a bare HTTPS POST of
// the same body to the same URL of the same console stand-in, through the
// same HTTP client and its kept connection.
//
// The two run in turns in every iteration, so the load of the machine and
// the stand-in's own speed weigh on both alike. Counters: the medians per
// request in microseconds (renew_us, post_us) and the ratio x_renew_post.
// A request that fails or does not end within 20 s fails the benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "BenchStats.h"
#include "HttpsStandIn.h"
#include "http/HttpClient.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "vlm/VlmApiClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every request gets the renewal's answer. The stand-in writes an answer's
// head and body apart; without TCP_NODELAY the body would wait for the
// client's delayed acknowledgement of the head (some 40 ms) and swamp
// what is measured.
const char kHandler[] = R"PY(
import json, socket

def handle(req):
    req.raw.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return 200, 'application/json', json.dumps(
        {"id": "dev-1", "pw": "pw-Other", "renewFrom": "2030-02-01T00:00:00Z"})
)PY";

struct Renewed : vlm::DeviceRenewRequest::Callback {
  bool done = false, ok = false;
  void deviceRenewed(vlm::DeviceRecord&) override { done = ok = true; }
  void deviceRenewFailed(bool) override { done = true; }
};

struct Posted : http::HttpCallback {
  bool done = false, ok = false;
  bool statusReceived(http::HttpRequest*, int status) override { return status == 200; }
  void requestComplete(http::HttpRequest*) override { done = ok = true; }
  void requestFailed(http::HttpRequest*, const plat::Exception&) override { done = true; }
};

// The CA file must sit where nobody else may write along its path: a
// folder of its own under /run (root's) or the user's runtime folder.
struct PrivateDir {
  PrivateDir() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    for (std::string base : {std::string("/run"), std::string(runtime ? runtime : "")}) {
      if (base.empty()) continue;
      std::string templ = base + "/zel-bench-vlm-XXXXXX";
      if (mkdtemp(templ.data())) {
        path = templ;
        return;
      }
    }
  }
  ~PrivateDir() {
    if (path.empty()) return;
    unlink((path + "/ca.pem").c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

template <class Done>
bool runUntil(const Done& d) {
  return benchloop::runUntil([&] { return d.done; }, std::chrono::seconds(20)) && d.ok;
}

bool setParam(const char* name, const std::string& value) {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam(name);
  return p && p->setParam(value.c_str(), plat::kPriorityPreference);
}

void BM_RenewalVsPlainPost(benchmark::State& state) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  (void)loop;
  PrivateDir certs;
  if (certs.path.empty()) {
    state.SkipWithError("no private folder under /run or XDG_RUNTIME_DIR");
    return;
  }
  const std::string ca = certs.path + "/ca.pem";
  std::string why;
  ssltest::HttpsStandIn::Options o;
  o.handler = kHandler;
  auto console = ssltest::HttpsStandIn::start(o, why);
  if (!console) {
    state.SkipWithError(("no console stand-in: " + why).c_str());
    return;
  }
  std::ofstream(ca) << ssltest::HttpsStandIn::rootPem();
  if (!setParam("VLMCerts", ca) || !setParam("VLMHost", console->host())) {
    state.SkipWithError("VLMHost or VLMCerts missing");
    return;
  }
  vlm::VlmApiClient client;
  // The first renewal opens the connection.
  {
    Renewed r;
    vlm::DeviceRenewRequest::create(&client, &r, "dev-1", "pw-Secret")->start();
    if (!runUntil(r)) {
      state.SkipWithError("the first renewal failed");
      return;
    }
  }
  std::vector<double> renew, post;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Renewed r;
    auto request = vlm::DeviceRenewRequest::create(&client, &r, "dev-1", "pw-Secret");
    request->start();
    if (!runUntil(r)) {
      state.SkipWithError("a renewal failed or timed out");
      return;
    }
    // The same bytes as a bare POST.
    plat::MBuf<unsigned char> body(request->request()->requestBody().data(),
                                   request->request()->requestBody().length());
    request.reset();
    auto t1 = Clock::now();
    Posted p;
    std::unique_ptr<http::HttpRequest> bare = client.makeUrl("POST", "devices/dev-1/renew");
    bare->setBasicAuth("dev-1", "pw-Secret");
    bare->setBody("application/json", body);
    bare->start(&p);
    if (!runUntil(p)) {
      state.SkipWithError("a plain POST failed or timed out");
      return;
    }
    auto t2 = Clock::now();
    renew.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    post.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double r = bench::median(renew), p = bench::median(post);
  state.counters["renew_us"] = r;
  state.counters["post_us"] = p;
  state.counters["x_renew_post"] = p > 0 ? r / p : 0;
}

BENCHMARK(BM_RenewalVsPlainPost)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
