// Discovery against stand-in Discovery services: "discovery" at the
// initial Discovery URI, then the named service at the address it gives;
// the stand-ins check each request (GET without body, or PUT with the
// exclusions in BED) through the independent BED codec.

#include "hosted/HostedDiscovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "hosted/Bed.h"
#include "hosted/HostedRequest.h"
#include "plat/Time.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

// Writes each callback down as one line of text, so a test can compare the kind, service, address
// and error in a single string.
struct User : hosted::HostedDiscoveryCallback {
  void discovered(const char* service, const char* uri, const hosted::BedMap& data) override {
    std::string status;
    auto it = data.find("dsy/status");
    if (it != data.end()) status = std::string(" ") + it->value->asString().value();
    events.push_back(std::string("ok ") + service + " " + uri + status);
    // Runs after the event is recorded, so the record is complete even if the hook cancels or
    // destroys another user.
    if (onCall) onCall();
  }
  void discoveryFailed(const char* service, const hosted::HostedException& e) override {
    events.push_back(std::string("fail ") + service + " " + e.errorName() + " " + e.message());
    if (onCall) onCall();
  }
  std::vector<std::string> events;
  std::function<void()> onCall;
};

// A TCP listener nobody answers: what connects to it shows in accepted().
class SilentListener {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads it back for
  // base().
  explicit SilentListener(const char* address) : address_(address) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Makes accept return at once when nobody has connected, so accepted() can be asked without
    // blocking the test.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~SilentListener() { close(fd_); }
  // Takes one waiting connection off the queue and closes it. The kernel completes a connection
  // before accept is called, so an earlier attempt still shows here.
  bool accepted() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }
  std::string base(const char* scheme) const {
    return std::string(scheme) + "://" + address_ + ":" + std::to_string(port_);
  }

 private:
  std::string address_;
  int fd_;
  int port_ = 0;
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
  }

  // Each server gets its own loopback address, so blacklisting one doesn't touch the other. The
  // address is also given as its name. On failure the reason is left in why_ for SERVE.
  bool serve(int n) {
    HttpsStandIn::Options o;
    o.address = "127.0.0." + std::to_string(n);
    o.names = {o.address};
    o.handler = "from hostedServices import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    auto s = HttpsStandIn::start(o, why_);
    if (!s) return false;
    bases.push_back("https://" + o.address + ":" + std::to_string(s->port()));
    servers.push_back(std::move(s));
    return true;
  }
  // state: the services' answers, every server the same.
  void answer(const std::string& state) {
    for (auto& s : servers) s->setState(state);
  }
  // Needs at least one server, since the first one is the initial Discovery service. It starts
  // with fresh objects, so nothing cached or blacklisted carries over. Tests that call it in a
  // loop reset discovery before the next round replaces the objects it was built with.
  void make() {
    ht::Content c;
    c.discoveryUri = bases[0] + "/dsy";
    // No bootstrap server to fall back to.
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(new hosted::HostedClients(store->config, nullptr));
    discovery = std::make_unique<hosted::HostedDiscovery>(store->config, clients);
  }
  std::vector<HttpsStandIn::Request> requests(size_t i = 0) const { return servers[i]->requests(); }
  std::string journal(size_t i = 0) const { return servers[i]->journal(); }

  // Members are destroyed in reverse order: discovery goes first, then the clients and the store
  // it was built on, and the servers after them.
  ht::ProxyEnv proxyEnv;
  std::vector<std::unique_ptr<HttpsStandIn>> servers;
  std::vector<std::string> bases;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  std::unique_ptr<hosted::HostedDiscovery> discovery;
  std::string why_;
};

// A macro, so that the skip stands in the test body itself and ends the test there, with the
// reason from why_.
#define SERVE(n) \
  if (!serve(n)) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why_

// Three lookups by two users share one walk of two requests: /dsy names /dsy2 as the Discovery
// service, and /dsy2 names /rdv. The extra dsy/status value must reach the users along with the
// address.
TEST_F(Discovery, FindsTheServiceThroughDiscoveryOnceForEveryUser) {
  SERVE(2);
  answer(R"({"services": {"/dsy": {"discovery": {"uris": [")" + bases[0] +
         R"(/dsy2"]}}, "/dsy2": {"rendezvous": {"uris": [")" + bases[0] +
         R"(/rdv"], "extra": {"dsy/status": "active"}}}}})");
  make();
  User a, b;
  discovery->lookup("rendezvous", &a);
  discovery->lookup("rendezvous", &b);
  discovery->lookup("rendezvous", &b);  // registered twice: called once
  ASSERT_TRUE(ht::runUntil([&] { return a.events.size() == 1 && b.events.size() == 1; }));
  // Lets anything still queued run, so that a second call to a user would show up in the
  // comparison.
  ht::runPending();
  std::string ok = "ok rendezvous " + bases[0] + "/rdv active";
  EXPECT_EQ(a.events, std::vector<std::string>{ok});
  EXPECT_EQ(b.events, std::vector<std::string>{ok});

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/dsy/1.6/service/discovery");
  EXPECT_EQ(reqs[1].path, "/dsy2/1.6/service/rendezvous");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.body, "");
    ASSERT_NE(r.header("Authorization"), nullptr);
    EXPECT_EQ(r.header("Authorization")->rfind("Basic ", 0), 0u);
  }

  // Cached: answered on the next loop pass, never from inside lookup.
  User c;
  discovery->lookup("rendezvous", &c);
  // Still empty right after lookup returns, so a caller may finish its own work before the
  // callback comes. The answer then arrives without a third request.
  EXPECT_TRUE(c.events.empty());
  ht::runPending();
  EXPECT_EQ(c.events, std::vector<std::string>{ok});
  EXPECT_EQ(requests().size(), 2u);
}

// Server 0 is asked three times: GET for discovery, PUT for discovery again once server 1 has
// failed, then PUT for rendezvous at its own /dsy3. Server 1 is asked once, by GET, as nothing was
// excluded yet.
TEST_F(Discovery, FailingServerIsExcludedWithAPutUntilTheBlacklistExpires) {
  SERVE(2);
  SERVE(3);
  // The initial Discovery service (on .2) names the Discovery service on .3
  // first, whose rendezvous lookup fails with 503, then itself.
  answer(R"({"services": {"/dsy": {"discovery": {"uris": [")" + bases[1] + R"(/dsy2", ")" +
         bases[0] + R"(/dsy3"]}}, "/dsy2": {"rendezvous": {"statuses": [503]}},
         "/dsy3": {"rendezvous": {"uris": [")" + bases[0] + R"(/rdv"]},
                   "stun": {"uris": [")" + bases[0] + R"(/stun"]}}}})");
  // Installed before make(), so that the blacklisting and the later jump use the same clock.
  zeltest::ScopedFakeClock clock;
  make();
  User user;
  discovery->lookup("rendezvous", &user);
  ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 1; }));
  EXPECT_EQ(user.events[0], "ok rendezvous " + bases[0] + "/rdv");
  // The blacklist key is scheme, host and port with a closing slash. The exclusions sent are this
  // key followed by the name of the service being looked up.
  std::string failed = bases[1] + "/";
  EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{failed});

  auto first = requests(0);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].method, "GET");
  EXPECT_EQ(first[1].method, "PUT");
  EXPECT_EQ(first[1].path, "/dsy/1.6/service/discovery");
  EXPECT_EQ(first[2].method, "PUT");
  EXPECT_EQ(first[2].path, "/dsy3/1.6/service/rendezvous");
  // What the stand-in decoded from the bodies, with its own codec.
  std::string j = journal(0);
  EXPECT_NE(j.find("\"exclude\": [\"" + failed + "discovery\"]"), std::string::npos) << j;
  EXPECT_NE(j.find("\"exclude\": [\"" + failed + "rendezvous\"]"), std::string::npos) << j;
  EXPECT_EQ(j.find("refused"), std::string::npos) << j;
  ASSERT_EQ(requests(1).size(), 1u);
  EXPECT_EQ(requests(1)[0].method, "GET");

  // An hour on, the blacklist is out of force: a plain GET again.
  clock.advanceMs(3600 * 1000LL + 1);
  User later;
  discovery->lookup("stun", &later);
  ASSERT_TRUE(ht::runUntil([&] { return later.events.size() == 1; }));
  EXPECT_EQ(requests(0).back().method, "GET");
  EXPECT_EQ(requests(0).back().path, "/dsy3/1.6/service/stun");
  EXPECT_TRUE(discovery->blacklistKeys().empty());
}

// The delay is the blacklist time plus 5 seconds, in milliseconds: 3600 * 1000 + 5000 = 3605000,
// and with the parameter at 10 it is 15000. A bad address gets the same delay but adds no key.
TEST_F(Discovery, BlacklistReturnsTheRetryDelayAndIgnoresBadUris) {
  SERVE(2);
  make();
  EXPECT_EQ(discovery->blacklist("https://127.0.0.3:8443/x/y?q#f"), 3600 * 1000 + 5000);
  plattest::LogCapture log({"HostedDiscovery"});
  EXPECT_EQ(discovery->blacklist("no-scheme"), 3600 * 1000 + 5000);
  EXPECT_TRUE(log.has(
      "HostedDiscovery: Unable to add server to blacklist - Bad uri: \"no-scheme\""));
  // Path, query and fragment are cut from the key, and the bad address has left no trace in the
  // set.
  EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{"https://127.0.0.3:8443/"});
  zeltest::ScopedParam shorter("_HostedDiscoveryBlacklistTime", "10");
  EXPECT_EQ(discovery->blacklist("https://127.0.0.3:8443/"), 15000);
}

struct ErrorCase {
  const char* name;
  std::string state;  // the services' answers; $ stands for the server's base
  // Null when only the beginning is fixed: the failure must be a BED error, and the rest of the
  // message is left open.
  const char* event;  // what the user hears, $ again the base
};

// Replaces until no $ is left, starting from the front each time. The base must not contain a $
// itself, or the loop would never end.
std::string fill(std::string text, const std::string& base) {
  for (size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, base);
  return text;
}

TEST_F(Discovery, ErrorsReachTheUserWithTheirNames) {
  SERVE(2);
  const ErrorCase cases[] = {
      {"service unknown", R"({"services": {"/dsy": {"discovery": {"uris": ["$/d2"]}}, "/d2": {}}})",
       "fail rendezvous DSYNoService Hosted Discovery error: Unable to find service: rendezvous"},
      {"service 404", R"({"services": {"/dsy": {"discovery": {"uris": ["$/d2"]}},
          "/d2": {"rendezvous": {"statuses": [404]}}}})",
       "fail rendezvous HTTPNotFound Hosted Discovery error: HTTP Not Found"},
      // Final for "discovery": no walk back to the bootstrap servers.
      {"discovery 401", R"({"services": {"/dsy": {"discovery": {"statuses": [401]}}}})",
       "fail rendezvous HTTPUnauthorized Hosted Discovery error: HTTP Unauthorized"},
      {"discovery 403", R"({"services": {"/dsy": {"discovery": {"statuses": [403]}}}})",
       "fail rendezvous HTTPForbidden Hosted Discovery error: HTTP Forbidden"},
      {"query", R"({"services": {"/dsy": {"discovery": {"uris": ["$/d2"]}},
          "/d2": {"rendezvous": {"uris": ["$/r?x=1"]}}}})",
       "fail rendezvous BED Hosted Discovery error: Invalid URI query: $/r?x=1"},
      {"fragment", R"({"services": {"/dsy": {"discovery": {"uris": ["$/d2"]}},
          "/d2": {"rendezvous": {"uris": ["$/r#f"]}}}})",
       "fail rendezvous BED Hosted Discovery error: Invalid URI query: $/r#f"},
      {"wrong content type", R"({"services": {"/dsy": {"discovery": {"uris": ["$/d2"]}},
          "/d2": {"rendezvous": {"uris": ["$/r"], "type": "text/html"}}}})", nullptr},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    answer(fill(c.state, bases[0]));
    // New objects for each case, so an answer cached in one can't hide the error expected in the
    // next.
    make();
    plattest::LogCapture log({"HostedBootstrap"});
    User user;
    discovery->lookup("rendezvous", &user);
    ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 1; }));
    ht::runPending();
    // Checked again after the pending work has run: the error must be delivered once and not
    // repeated.
    ASSERT_EQ(user.events.size(), 1u);
    if (c.event)
      EXPECT_EQ(user.events[0], fill(c.event, bases[0]));
    else
      EXPECT_EQ(user.events[0].rfind("fail rendezvous BED ", 0), 0u) << user.events[0];
    // These errors must not start a walk through the bootstrap servers, which would log "Trying".
    EXPECT_FALSE(log.contains("Trying"));
    discovery.reset();
  }
}

// Credentials go only where https leads: a service or Discovery address
// over http is refused as bad data before anything is sent there.
TEST_F(Discovery, HttpServiceUriIsRefusedBeforeAnyRequestGoesThere) {
  SERVE(2);
  // Has an address that nothing else in this test uses, so any connection accepted here was made
  // by the discovery under test.
  SilentListener plain("127.0.0.4");
  std::string http = plain.base("http");
  struct Case {
    const char* name;
    std::string state;
  };
  const Case cases[] = {
      {"service", R"({"services": {"/dsy": {"discovery": {"uris": [")" + bases[0] +
                      R"(/d2"]}}, "/d2": {"rendezvous": {"uris": [")" + http + R"(/r"]}}}})"},
      {"discovery", R"({"services": {"/dsy": {"discovery": {"uris": [")" + http + R"(/d2"]}}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.state);
    make();
    plattest::LogCapture log({"HostedDiscovery"}, 0);
    User user;
    // The http address comes at a different step in each case, so the lookup has to ask for the
    // service whose reply contains it.
    discovery->lookup(c.name == std::string("service") ? "rendezvous" : "discovery", &user);
    ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 1; }));
    EXPECT_NE(user.events[0].find(" BED Hosted Discovery error: Invalid URI scheme: " + http),
              std::string::npos)
        << user.events[0];
    EXPECT_TRUE(log.hasTextStarting("Illegal Discovery service data: Invalid URI scheme"));
    // Asked after the failure was delivered: the scheme must be refused before a connection is
    // opened, not merely before the request is sent.
    EXPECT_FALSE(plain.accepted());
    discovery.reset();
  }
}

// One user's callback may destroy or cancel another user of the same
// delivery: that user is not called (and not called freed).
TEST_F(Discovery, AUserThatLeftDuringADeliveryIsSkipped) {
  SERVE(2);
  answer(R"({"services": {"/dsy": {"discovery": {"uris": [")" + bases[0] +
         R"(/d2"]}}, "/d2": {"rendezvous": {"uris": [")" + bases[0] + R"(/r"]}}}})");
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    make();
    auto a = std::make_unique<User>();
    auto b = std::make_unique<User>();
    // Kept apart from the owning pointers, because lookup and cancel identify a user by its
    // address.
    User* pa = a.get();
    User* pb = b.get();
    int calls = 0;
    // Whichever is called first makes the other leave.
    auto leave = [&](std::unique_ptr<User>& other, User* raw) {
      calls++;
      if (!other) return;
      // Cancelled before it is destroyed, so discovery doesn't keep a pointer to a freed user.
      discovery->cancel("rendezvous", raw);
      if (destroy) other.reset();
    };
    a->onCall = [&] { leave(b, pb); };
    b->onCall = [&] { leave(a, pa); };
    discovery->lookup("rendezvous", pa);
    discovery->lookup("rendezvous", pb);
    ASSERT_TRUE(ht::runUntil([&] { return calls > 0; }));
    ht::runPending();
    EXPECT_EQ(calls, 1);
    discovery.reset();
  }
}

TEST_F(Discovery, ACancelledLookupsReplyIsCachedForTheNextOne) {
  SERVE(2);
  // Left open at the end on purpose. Each answer adds its own tail, one with "held" and one
  // without, so the two differ in nothing but the holding.
  const std::string discovery2 = R"({"/dsy": {"discovery": {"uris": [")" + bases[0] + R"(/d2"]}},
      "/d2": {"stun": {"uris": [")" + bases[0] + R"(/s"])";
  // The stun answer is held until the lookup has been cancelled.
  answer(R"({"services": )" + discovery2 + R"(, "held": true}}}})");
  make();
  User user;
  // Gets the Discovery service's address cached first, so the stun request is the only one under
  // way when the lookup is cancelled.
  discovery->lookup("discovery", &user);
  ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 1; }));
  discovery->lookup("stun", &user);
  // Waits until the server has the request. Cancelling earlier could stop the lookup before
  // anything was sent, which is a different case.
  ASSERT_TRUE(ht::runUntil([&] { return requests().size() == 2; }));
  discovery->cancel("stun", &user);
  ht::runPending();
  EXPECT_FALSE(discovery->isCached("stun"));
  // The new state releases the held reply. It must be cached although no user is waiting, and the
  // task must then be gone.
  answer(R"({"services": )" + discovery2 + R"(}}}})");
  ASSERT_TRUE(ht::runUntil([&] { return discovery->isCached("stun"); }));
  EXPECT_FALSE(discovery->hasTask("stun"));
  // Still just the discovery event: the cancelled user isn't told about the reply.
  EXPECT_EQ(user.events.size(), 1u);
  discovery->lookup("stun", &user);
  ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 2; }));
  EXPECT_EQ(user.events[1], "ok stun " + bases[0] + "/s");
  // Still two requests, so the second stun lookup was answered from the cache.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(journal().find("never released"), std::string::npos) << journal();
}

// Trouble at the initial Discovery service itself: it is blacklisted and
// the walk goes back to the bootstrap servers for another; with none left
// the user hears the walk's failure.
TEST_F(Discovery, FailingInitialDiscoveryServiceSendsTheWalkBackToTheBootstrap) {
  SERVE(2);
  answer(R"({"services": {"/dsy": {"discovery": {"statuses": [503]}}}})");
  make();
  plattest::LogCapture log({"HostedBootstrap"});
  User user;
  discovery->lookup("rendezvous", &user);
  ASSERT_TRUE(ht::runUntil([&] { return user.events.size() == 1; }));
  EXPECT_EQ(user.events[0].rfind("fail rendezvous Network Hosted Bootstrap error: ", 0), 0u)
      << user.events[0];
  EXPECT_TRUE(log.has("HostedBootstrap: Trying https://127.0.0.1:1/bootstrap/0..."));
  EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{bases[0] + "/"});
  // The failed service's address must be forgotten as well as blacklisted, so a later lookup
  // doesn't begin there again.
  EXPECT_EQ(discovery->currentDiscoveryUri(), nullptr);
  // The failing service was asked once and not tried again before the walk moved on.
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
