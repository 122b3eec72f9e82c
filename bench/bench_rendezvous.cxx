// A Rendezvous poll round trip (the body built and encoded, HTTPS POST to
// a stand-in that answers at once, the reply decoded and its actions
// classified, the refresh action handed to its owner) against a bare HTTPS
// POST of the same bytes to the same URL with the same HTTP client. Both
// run in turns in every iteration over one kept-alive connection, so the
// stand-in's own time and the machine's load weigh on both alike.
// Counters: the medians in microseconds (poll_us, post_us) and their ratio
// x_post.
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
#include "hosted/HostedRendezvous.h"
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

// Discovery names the stand-in as Discovery and Rendezvous service; every
// poll is answered at once with two connect actions nobody offered for and
// a refresh action, which holds the next poll until the owner resumes.
// Without TCP_NODELAY its head and body would wait on the client's delayed
// acknowledgement, a 40 ms floor under both sides.
const char* const kHandler = R"(
import socket
import bedcodec
BED = 'application/vnd.kovalt.bed'
def action(t, *more):
    return ('m', [('/type', ('s', t))] + list(more))
REPLY = bedcodec.encode(('m', [
    ('rns/actions', ('q', [
        action('rendezvous/peer/peer-to-peer-connect-action',
               ('rns/from-principal-name', ('s', 'viewer')), ('rns/correlation-id', ('i', 5))),
        action('data-relay/channel/data-relay-connect-action',
               ('rns/from-principal-name', ('s', 'viewer')), ('rns/correlation-id', ('i', 6))),
        action('rendezvous/peer/refresh-rendezvous-action',
               ('any/application-data', ('o', b'refresh'))),
    ])),
    ('rns/poll-timeout-secs', ('i', 30))]))
def handle(req):
    req.raw.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    base = 'https://127.0.0.1:%d' % req.server.server_address[1]
    if req.method == 'POST':
        return 200, BED, REPLY
    uri = base + ('/d2' if req.url_path.endswith('/discovery') else '/rdv')
    return 200, BED, bedcodec.encode(('m', [('dsy/service-uri', ('s', uri))]))
)";

struct Owner : HostedRendezvousCallback, HostedRendezvousRefreshCallback {
  void listeningFailed(HostedRendezvous*, const HostedException& e, int) override {
    failed = e.message();
  }
  void refreshRendezvous(plat::MBuf<unsigned char>& data) override { refreshed += !data.empty(); }
  void refreshOfferData(plat::MBuf<unsigned char>& out) override {
    out.assign(reinterpret_cast<const unsigned char*>("state"), 5);
  }
  std::string failed;
  int refreshed = 0;
};

struct Post : http::HttpCallback {
  bool statusReceived(http::HttpRequest*, int status) override { return status == 200; }
  void requestComplete(http::HttpRequest*) override { done = ok = true; }
  void requestFailed(http::HttpRequest*, const plat::Exception&) override { done = true; }
  bool done = false;
  bool ok = false;
};

void BM_RendezvousPollVsBarePost(benchmark::State& state) {
  plat::finishLogSetup();
  io::FdSelectManager::mainInstance();
  ssltest::HttpsStandIn::Options o;
  o.handler = kHandler;
  o.bedCodec = true;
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
  plat::SharedPtr<HostedDiscovery> discovery(new HostedDiscovery(config, clients));
  Owner owner;
  HostedRendezvous rdv(config, clients, discovery, &owner,
                       HostedRendezvous::kPeerToPeer | HostedRendezvous::kTcpRelay, &owner,
                       nullptr, true);
  // The first poll follows the lookups and opens the connection.
  if (!benchloop::runUntil([&] { return owner.refreshed == 1 || !owner.failed.empty(); }) ||
      owner.refreshed != 1) {
    state.SkipWithError(("the first poll did not succeed: " + owner.failed).c_str());
    return;
  }

  // The same bytes as every poll's body.
  BedMap body;
  auto offer = makeBed<BedMap>();
  offer->asMap().set("rns/partial", makeBed<BedBool>(true));
  offer->asMap().set("rns/peer-addresses", makeBed<BedSeq>());
  body.set("rns/offer", offer);
  auto relay = makeBed<BedMap>();
  relay->asMap().set("rns/partial", makeBed<BedBool>(true));
  body.set("rns/data-relay-offer", relay);
  auto refresh = makeBed<BedMap>();
  refresh->asMap().set("any/application-data", makeBed<BedOpaque>("state", 5));
  body.set("rns/refresh-rendezvous-offer", refresh);
  body.set("rns/poll-timeout-secs", makeBed<BedInt>(30));
  plat::MBuf<unsigned char> bytes = encodeBed(body);
  const std::string url = base + "/rdv/1.6/peer";

  std::vector<double> polls, posts;
  for (auto _ : state) {
    int want = owner.refreshed + 1;
    auto t0 = Clock::now();
    rdv.resume();
    if (!benchloop::runUntil([&] { return owner.refreshed == want || !owner.failed.empty(); }) ||
        owner.refreshed != want) {
      state.SkipWithError(("a poll did not succeed: " + owner.failed).c_str());
      return;
    }
    polls.push_back(benchloop::usSince(t0));

    Post p;
    t0 = Clock::now();
    std::unique_ptr<http::HttpRequest> r = clients->httpClient().newRequest("POST", url.c_str());
    r->setBasicAuth("bench", "password");
    r->setBody(kBedMediaType, bytes);
    r->start(&p);
    if (!benchloop::runUntil([&] { return p.done; }) || !p.ok) {
      state.SkipWithError("a POST did not succeed");
      return;
    }
    posts.push_back(benchloop::usSince(t0));
  }
  double pl = bench::median(polls), po = bench::median(posts);
  state.counters["poll_us"] = pl;
  state.counters["post_us"] = po;
  state.counters["x_post"] = po > 0 ? pl / po : 0;
}

}  // namespace

BENCHMARK(BM_RendezvousPollVsBarePost)->Iterations(200)->Unit(benchmark::kMillisecond);
