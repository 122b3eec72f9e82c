// The hosted STUN service against stand-ins: Discovery (the HTTPS stand-in
// with the hosted services' handler) gives "stn/stun-params", and a STUN
// stand-in on loopback answers Binding requests as the test tells it, signing
// with the password Discovery gave. Host candidates come from the addresses
// the test names: the machine's own are never bound.

#include "hosted/native/HostedStun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "NativeServiceTestSupport.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "hosted/BedText.h"
#include "hosted/SecretText.h"
#include "hosted/HostedRequest.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "io/UdpDgram.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

// Params puts this password into the Discovery reply and StunStandIn checks requests with it, so a
// request verifies only if the service carried the password from Discovery into its STUN packets.
constexpr const char* kPassword = "stun-password-4711";
constexpr const char* kUser = "stun-user";

// Answers Binding requests from a thread of its own.
class StunStandIn {
 public:
  // Silent counts a request and sends nothing. SeenAddress reports the sender's own address, which
  // looks like a path without NAT. Mapped, OtherKey and OtherTransaction report the address given
  // to setMode(); the last two then spoil the key or the transaction id, so that one thing alone
  // is wrong with the answer. Error sends a 401 in place of an address.
  enum Mode { Silent, SeenAddress, Mapped, OtherKey, OtherTransaction, Error };

  // The port is left at 0 for the kernel to choose, and getsockname() reads it back for port().
  // The thread starts last, because run() uses fd_ from its first pass.
  explicit StunStandIn(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The join comes before the close: run() may still be inside poll() or sendto() on fd_, and the
  // kernel could hand a closed number to another socket. The wait is short, since run() looks at
  // stop_ at least every 20 ms when idle.
  ~StunStandIn() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Mode and address change together under the lock, so an answer can't mix an old mode with a new
  // address. A call without an address puts mapped_ back to 198.51.100.7. The change holds from
  // the next request on, and may be made while the thread runs.
  void setMode(Mode m, const char* mapped = "198.51.100.7") {
    std::lock_guard<std::mutex> l(lock_);
    mode_ = m;
    mapped_ = mapped;
  }
  // Counts datagrams that arrived, whether or not they verified and whether or not they were
  // answered. Tests for retransmission rely on this while the mode is Silent.
  int received() const { return received_; }
  // Whether every request verified with the password and named the user.
  bool requestsGood() const { return !badRequest_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      hosted::StunMessage req;
      bool ok = req.parse(int(n), buf, int(strlen(kPassword)), kPassword) &&
                req.clazz == hosted::StunMessage::Request && req.method == hosted::kStunBinding;
      hosted::StunMessage::Expected want[] = {{hosted::StunAttribute::kUsername, false},
                                              {hosted::StunAttribute::kMessageIntegrity, false}};
      // The && keeps want[0].found from being read unless matchAttributes() succeeded, as it is
      // the match that fills it in. The name is compared by its length because attribute bytes
      // carry no closing NUL.
      ok = ok && req.matchAttributes(want) &&
           std::string(reinterpret_cast<const char*>(want[0].found->bytes), want[0].found->length) ==
               kUser;
      if (!ok) badRequest_ = true;
      received_++;
      Mode mode;
      std::string mapped;
      {
        // Copies are taken so that the whole answer is built from one state and the lock is not
        // held while it is written and sent.
        std::lock_guard<std::mutex> l(lock_);
        mode = mode_;
        mapped = mapped_;
      }
      if (mode == Silent) continue;
      hosted::StunMessage r;
      r.method = hosted::kStunBinding;
      r.clazz = mode == Error ? hosted::StunMessage::ErrorResponse
                              : hosted::StunMessage::SuccessResponse;
      memcpy(r.transactionId, req.transactionId, 12);
      // A STUN client pairs an answer with its request by the 12-byte transaction id. Flipping one
      // bit before the message is signed leaves the integrity valid, so the answer can be refused
      // for its id alone.
      if (mode == OtherTransaction) r.transactionId[0] ^= 1;
      io::IpInfo seen(reinterpret_cast<sockaddr*>(&from), int(len));
      io::IpInfo other(mapped.c_str(), 40000);
      if (mode == Error) {
        r.attributes.append(hosted::StunAttribute::ofErrorCode(401, "Unauthorized", 12));
      } else {
        r.attributes.append(hosted::StunAttribute::ofAddress(
            hosted::StunAttribute::kXorMappedAddress, mode == SeenAddress ? seen : other));
      }
      // Appended last, since STUN's integrity value covers what precedes it in the message. The
      // attribute is added by type alone; the key goes to write() below.
      r.attributes.append(
          hosted::StunAttribute::ofType(hosted::StunAttribute::kMessageIntegrity));
      hosted::StunWriter w;
      const char* key = mode == OtherKey ? "another-password" : kPassword;
      r.write(w, int(strlen(key)), key);
      sendto(fd_, w.bytes(), w.length(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // The test thread and run() share these three without the lock, hence the atomics. mode_ and
  // mapped_ belong together and one is a string, so they need lock_ instead.
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::atomic<bool> badRequest_{false};
  std::mutex lock_;
  Mode mode_ = Silent;
  std::string mapped_;
};

// Keeps what the last callback delivered and counts the callbacks, so a test can tell "not yet
// called" from "called with empty lists". Holding the candidates also lets a test read their
// sockets after the attempt has ended.
struct Caller : hosted::HostedStunCallback {
  void stunComplete(const hosted::HostCandidates& h,
                    const std::vector<hosted::ServerReflexive>& r) override {
    calls++;
    hosts = h;
    reflexive = r;
  }
  int calls = 0;
  hosted::HostCandidates hosts;
  std::vector<hosted::ServerReflexive> reflexive;
};

// The tagged form of "stn/stun-params" for the Discovery stand-in.
struct Params {
  std::string validFor = R"(["i", 3600])";
  std::string user = std::string(R"(["s", ")") + kUser + R"("])";
  std::string password = std::string(R"(["s", ")") + kPassword + R"("])";
  std::string port;  // set by the fixture
  std::string dnsName;
  std::string ipAddress = R"(["o", "7f000001"])";

  // Joins the fields that have a value; an empty one is left out with its key, which is how a test
  // takes a key away. A port of ["i", 3478] becomes ["any/port", ["i", 3478]]. The five closing
  // brackets at the end match the five opened before the joined text, so the nesting must change
  // on both sides together.
  std::string tagged() const {
    std::string e;
    auto add = [&](const char* key, const std::string& v) {
      if (v.empty()) return;
      if (!e.empty()) e += ", ";
      e += std::string("[\"") + key + "\", " + v + "]";
    };
    add("any/valid-for-secs", validFor);
    add("stn/att-username", user);
    add("stn/password", password);
    add("any/port", port);
    add("any/dns-name", dnsName);
    add("any/ip-address", ipAddress);
    return R"(["m", [["stn/stun-params", ["m", [)" + e + "]]]]]";
  }
};

class HostedStunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    localAddresses = {io::IpInfo("127.0.0.1", 0)};
    hosted::HostedStun::setLocalAddressSource(&testAddresses);
    params.port = "[\"i\", " + std::to_string(stun.port()) + "]";
  }
  // The address source is set through a static function and would outlast the fixture, so it is
  // put back here, also after a skipped or failed test.
  void TearDown() override { hosted::HostedStun::setLocalAddressSource(nullptr); }

  bool serve() {
    HttpsStandIn::Options o;
    o.address = "127.0.0.2";
    o.names = {"127.0.0.2"};
    o.handler = "from hostedServices import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    server = HttpsStandIn::start(o, why);
    if (!server) return false;
    base = "https://127.0.0.2:" + std::to_string(server->port());
    return true;
  }
  void answer(const Params& p) {
    server->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                     R"(/dsy"]}, "stun": {"uris": [")" + base + R"(/stun"], "bed": {"dsy/status": )" +
                     p.tagged() + "}}}}}");
  }
  // Builds the chain from configuration to clients to discovery to the STUN service, each made
  // from the one before. A second call replaces them all, and with them the cached details, the
  // blacklist and the service-down state of an earlier case.
  void make() {
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(
        new hosted::HostedClients(store->config, &hosted::defaultFormatCallback()));
    discovery = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store->config, clients));
    stunService = std::make_unique<hosted::HostedStun>(discovery);
  }
  bool complete(const Caller& c, int calls = 1) {
    return ht::runUntil([&] { return c.calls == calls; });
  }

  ht::ProxyEnv proxyEnv;
  StunStandIn stun;
  Params params;
  std::unique_ptr<HttpsStandIn> server;
  std::string base;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  plat::SharedPtr<hosted::HostedDiscovery> discovery;
  std::unique_ptr<hosted::HostedStun> stunService;
  std::string why;
};

// A macro, so that the skip statement stands in the test's own body and not in a helper's. Tests
// use it first, as the later steps need server and base.
#define SERVE() \
  if (!serve()) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why

// Three private network namespaces: the server's (10.77.1.2 on a veth,
// default route to the router), a router's (forwarding, and with nat an
// nftables masquerade on its outside link) and the outside (192.0.2.2, the
// STUN server). Needs root, ip and nft; the machine's own interfaces are
// never touched.
class NatNet {
 public:
  // Runs the steps in order and stops at the first that fails, leaving its text in why_; ok_ is
  // set only after the last. The process id in the names keeps concurrent test processes apart.
  // Two objects in one process would share names, so one must be gone before the next is made.
  explicit NatNet(bool nat) {
    std::string id = std::to_string(getpid());
    server_ = "zelstuns" + id;
    router_ = "zelstunr" + id;
    outside_ = "zelstuno" + id;
    if (geteuid() != 0) {
      why_ = "needs root";
      return;
    }
    std::string s = "ip -n " + server_ + " ", r = "ip -n " + router_ + " ",
                o = "ip -n " + outside_ + " ";
    std::vector<std::string> steps = {
        "ip netns add " + server_, "ip netns add " + router_, "ip netns add " + outside_,
        s + "link add name zin type veth peer name zrin netns " + router_,
        r + "link add name zrout type veth peer name zout netns " + outside_,
        s + "addr add 10.77.1.2/24 dev zin", s + "link set zin up", s + "link set lo up",
        s + "route add default via 10.77.1.1", r + "addr add 10.77.1.1/24 dev zrin",
        r + "link set zrin up", r + "addr add 192.0.2.1/24 dev zrout", r + "link set zrout up",
        "ip netns exec " + router_ + " sysctl -qw net.ipv4.ip_forward=1",
        o + "addr add 192.0.2.2/24 dev zout", o + "link set zout up", o + "link set lo up",
        o + "route add 10.77.1.0/24 via 192.0.2.1"};
    if (nat)
      steps.push_back("ip netns exec " + router_ +
                      " nft 'add table ip nat; add chain ip nat post { type nat hook postrouting "
                      "priority 100; }; add rule ip nat post oifname \"zrout\" masquerade'");
    for (const std::string& step : steps) {
      if (system((step + " 2>/dev/null").c_str()) != 0) {
        why_ = "failed: " + step;
        return;
      }
    }
    ok_ = true;
  }
  // Also runs after a setup that stopped half way, so deleting a namespace that was never made is
  // expected to fail and must not stop the loop. The veth links vanish with their namespaces.
  ~NatNet() {
    for (const std::string& n : {server_, router_, outside_})
      if (system(("ip netns del " + n + " 2>/dev/null").c_str()) != 0) continue;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The calling thread's network namespace becomes that one.
  static bool enter(const std::string& name) {
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return done;
  }
  const std::string& server() const { return server_; }
  const std::string& outside() const { return outside_; }

 private:
  std::string server_, router_, outside_;
  bool ok_ = false;
  std::string why_;
};

TEST_F(HostedStunTest, MappedAddressDecidesWhetherThereIsANat) {
  SERVE();
  struct Case {
    const char* name;
    StunStandIn::Mode mode;
    bool nat;
    const char* line;
  } cases[] = {
      {"the server sees our own address", StunStandIn::SeenAddress, false,
       "HostedStun: Detected no NAT"},
      {"the server sees another address", StunStandIn::Mapped, true,
       "HostedStun: Detected NAT. External address is 198.51.100.7"},
  };
  answer(params);
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before start(), as the answer depends on the mode when the request arrives. Both cases
    // share one service, which lets the end of the test show that the second used cached details.
    stun.setMode(c.mode);
    plattest::LogCapture log({"HostedStun"});
    Caller caller;
    stunService->start(&caller);
    ASSERT_TRUE(complete(caller)) << log.all();
    EXPECT_TRUE(log.has(c.line)) << log.all();
    ASSERT_EQ(caller.hosts.size(), 1u);
    EXPECT_STREQ(caller.hosts[0]->myInfo().getHostStr(), "127.0.0.1");
    EXPECT_NE(caller.hosts[0]->myInfo().getPort(), 0);
    ASSERT_EQ(caller.reflexive.size(), c.nat ? 1u : 0u);
    if (c.nat) {
      EXPECT_STREQ(caller.reflexive[0].external.getName(), "198.51.100.7::40000");
      EXPECT_TRUE(log.has("HostedStun: STUN packet was sent on address: 127.0.0.1::" +
                          std::to_string(caller.reflexive[0].socket->myInfo().getPort())))
          << log.all();
    }
    EXPECT_EQ(stunService->attemptCount(), 0);
  }
  EXPECT_TRUE(stun.requestsGood());
  EXPECT_EQ(stunService->serverAddress(), "127.0.0.1::" + std::to_string(stun.port()));
  // Discovery was asked once: the details are cached for the second.
  int stunLookups = 0;
  for (const auto& r : server->requests()) stunLookups += r.path == "/dsy/1.6/service/stun";
  EXPECT_EQ(stunLookups, 1);
}

// A real NAT: the server behind a masquerading router, the STUN server on
// the far side answering what it saw; host candidates are the server
// namespace's own addresses. Without the masquerade the router only
// forwards, and the STUN server sees the server's own address.
TEST_F(HostedStunTest, RealNatInNetworkNamespaces) {
  struct Case {
    bool nat;
    const char* line;
  } cases[] = {{true, "HostedStun: Detected NAT. External address is 192.0.2.1"},
               {false, "HostedStun: Detected no NAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nat ? "behind a NAT" : "routed without NAT");
    NatNet net(c.nat);
    if (!net.ok()) ZEL_SKIP_MISSING() << "network namespaces: " << net.why();
    ForkedRun run = runForked({1, 2}, [&] {
      ASSERT_TRUE(NatNet::enter(net.outside()));
      StunStandIn outside("192.0.2.2");
      outside.setMode(StunStandIn::SeenAddress);
      ASSERT_TRUE(NatNet::enter(net.server()));
      hosted::HostedStun::setLocalAddressSource(nullptr);
      ASSERT_TRUE(serve()) << why;
      params.port = "[\"i\", " + std::to_string(outside.port()) + "]";
      params.ipAddress = R"(["o", "c0000202"])";
      answer(params);
      make();
      plattest::LogCapture log({"HostedStun"});
      Caller caller;
      stunService->start(&caller);
      ASSERT_TRUE(complete(caller)) << log.all();
      EXPECT_TRUE(log.has(c.line)) << log.all();
      ASSERT_EQ(caller.hosts.size(), 1u);
      EXPECT_STREQ(caller.hosts[0]->myInfo().getHostStr(), "10.77.1.2");
      ASSERT_EQ(caller.reflexive.size(), c.nat ? 1u : 0u);
      if (c.nat) {
        EXPECT_STREQ(caller.reflexive[0].external.getHostStr(), "192.0.2.1");
        EXPECT_TRUE(log.has("HostedStun: STUN packet was sent on address: 10.77.1.2::" +
                            std::to_string(caller.reflexive[0].socket->myInfo().getPort())))
            << log.all();
      }
      EXPECT_EQ(outside.received(), 1);
      EXPECT_TRUE(outside.requestsGood());
      server.reset();
    });
    EXPECT_EQ(run.status, 0) << run.out;
  }
}

TEST_F(HostedStunTest, NoAnswerRetransmitsTimesOutAndSkipsForHalfAnHour) {
  SERVE();
  answer(params);
  // In place before make(), so the service's timers run on the fake clock from the start.
  zeltest::ScopedFakeClock clock;
  make();
  plattest::LogCapture log({"HostedStun"});
  Caller caller;
  stunService->start(&caller);
  // The lookup goes over a real connection while the fake clock stands still. Waiting for the
  // first packet ties time 0 of the table below to the first send.
  ASSERT_TRUE(ht::runUntil([&] { return stun.received() == 1; })) << log.all();
  // At 0, 500, 1500 and 3500 ms, then nothing until the time-out at 5000.
  struct Step {
    int toMs;
    // The gaps double: 500, 1000, then 2000 ms. A gap of 4000 more would end at 7500, past the
    // time-out, so four sends are the limit. Each due time is tested one millisecond early and
    // then exactly.
    int sends;
  } steps[] = {{499, 1}, {500, 2}, {1499, 2}, {1500, 3}, {3499, 3}, {3500, 4}, {4999, 4}};
  int now = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.toMs);
    clock.advanceMs(s.toMs - now);
    now = s.toMs;
    ht::runPending();
    ASSERT_TRUE(ht::runUntil([&] { return stun.received() >= s.sends; }, 2000));
    // The wait above ends as soon as enough packets are in. This pause in real time gives a
    // surplus one the chance to arrive before the exact count is checked.
    usleep(20000);
    ht::runPending();
    EXPECT_EQ(stun.received(), s.sends);
    EXPECT_EQ(caller.calls, 0);
  }
  clock.advanceMs(1);
  ASSERT_TRUE(complete(caller));
  EXPECT_TRUE(log.has("HostedStun: STUN timed out after 5000ms")) << log.all();
  EXPECT_EQ(caller.hosts.size(), 1u);
  EXPECT_TRUE(caller.reflexive.empty());
  EXPECT_TRUE(stunService->serviceDown());

  // For the next 30 minutes every attempt ends at once without a send.
  for (int64_t at : {0LL, 1799999LL - 5000}) {
    SCOPED_TRACE(at);
    clock.advanceMs(at);
    log.clear();
    Caller later;
    stunService->start(&later);
    EXPECT_EQ(later.calls, 0);  // never from inside start()
    ASSERT_TRUE(complete(later));
    EXPECT_TRUE(log.has("HostedStun: Skipping STUN while service down")) << log.all();
    EXPECT_TRUE(later.reflexive.empty());
    EXPECT_EQ(later.hosts.size(), 1u);
  }
  EXPECT_EQ(stun.received(), 4);
  // Then STUN is tried again; the expired details come from Discovery anew.
  clock.advanceMs(5001);
  // The clock now stands at 1799999 + 5001 = 1805000 ms, exactly 30 minutes after the time-out at
  // 5000.
  ht::runPending();
  EXPECT_FALSE(stunService->serviceDown());
  stun.setMode(StunStandIn::Mapped);
  Caller again;
  stunService->start(&again);
  ASSERT_TRUE(complete(again)) << log.all();
  EXPECT_EQ(again.reflexive.size(), 1u);
  EXPECT_EQ(stun.received(), 5);
}

TEST_F(HostedStunTest, DiscardedAnswersLeaveTheAttemptRetransmitting) {
  SERVE();
  struct Case {
    const char* name;
    StunStandIn::Mode mode;
    const char* line;
  } cases[] = {
      {"signed with another password", StunStandIn::OtherKey,
       "HostedStun: Discarding invalid/unauthenticated STUN packet"},
      {"another transaction", StunStandIn::OtherTransaction,
       "HostedStun: Received mismatched STUN packet"},
  };
  answer(params);
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This test runs in real time, so the limits are shortened. With 200 ms the sends fall at 0,
    // 200 and 600; the next would be at 1400, after the end at 1200.
    zeltest::ScopedParam shortTime("_HostedStunMaxTime", "1200");
    zeltest::ScopedParam retransmit("_HostedStunRetransmitTime", "200");
    stun.setMode(c.mode);
    int before = stun.received();
    plattest::LogCapture log({"HostedStun"}, 110);
    Caller caller;
    stunService->start(&caller);
    ASSERT_TRUE(complete(caller)) << log.all();
    EXPECT_TRUE(log.has(c.line)) << log.all();
    EXPECT_TRUE(log.has("HostedStun: STUN timed out after 1200ms")) << log.all();
    EXPECT_TRUE(caller.reflexive.empty());
    EXPECT_GE(stun.received() - before, 3);  // at 0, 200, 600 ms
    // The service is down now; the next case waits it out.
    stunService.reset();
    // The new service doesn't carry the down state of the one just destroyed, so the next case
    // sends and does not skip. Discovery is kept.
    stunService = std::make_unique<hosted::HostedStun>(discovery);
  }
}

TEST_F(HostedStunTest, ServerNameIsResolvedAndTheAddressNotRead) {
  SERVE();
  params.dnsName = R"(["s", "localhost"])";
  // Reading these five octets would end the attempt with "Invalid any/ip-address", as the test of
  // bad service data shows, so success proves that the name took precedence.
  params.ipAddress = R"(["o", "7f00000101"])";  // invalid, were it read
  answer(params);
  make();
  stun.setMode(StunStandIn::Mapped);
  plattest::LogCapture log({"HostedStun"});
  Caller caller;
  stunService->start(&caller);
  ASSERT_TRUE(complete(caller)) << log.all();
  EXPECT_TRUE(log.has("HostedStun: Looking up STUN server at localhost")) << log.all();
  EXPECT_TRUE(log.has("HostedStun: Using STUN server at 127.0.0.1::" +
                      std::to_string(stun.port())))
      << log.all();
  EXPECT_EQ(caller.reflexive.size(), 1u);
}

TEST_F(HostedStunTest, ErrorResponseClearsTheCachedDetails) {
  SERVE();
  answer(params);
  make();
  stun.setMode(StunStandIn::Error);
  plattest::LogCapture log({"HostedStun"});
  Caller caller;
  stunService->start(&caller);
  ASSERT_TRUE(complete(caller)) << log.all();
  EXPECT_TRUE(log.has("HostedStun: Received Binding error (code=401)")) << log.all();
  EXPECT_TRUE(caller.reflexive.empty());
  EXPECT_EQ(stunService->serverAddress(), nullptr);
  // Unlike a time-out, an error answer shows that the server is there. The service stays up but
  // drops its details, here and in Discovery.
  EXPECT_FALSE(stunService->serviceDown());
  EXPECT_FALSE(discovery->isCached("stun"));
}

TEST_F(HostedStunTest, BadServiceDataBlacklistsTheServiceUri) {
  SERVE();
  struct Case {
    const char* name;
    void (*change)(Params&);
    const char* why;
  } cases[] = {
      {"neither name nor address", [](Params& p) { p.ipAddress.clear(); }, "BED key 'any/ip-address' not found"},
      {"a 5-byte address", [](Params& p) { p.ipAddress = R"(["o", "7f00000101"])"; },
       "Invalid any/ip-address"},
      {"no password", [](Params& p) { p.password.clear(); }, "BED key 'stn/password' not found"},
      {"a port as text", [](Params& p) { p.port = R"(["s", "3478"])"; }, "Unexpected BED type"},
      {"a port out of range", [](Params& p) { p.port = R"(["i", 70000])"; }, "Invalid any/port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that one change does not leak into the next while the port from
    // SetUp() is kept.
    Params p = params;
    c.change(p);
    answer(p);
    make();
    plattest::LogCapture log({"HostedStun"});
    Caller caller;
    stunService->start(&caller);
    ASSERT_TRUE(complete(caller)) << log.all();
    EXPECT_TRUE(log.hasTextStarting("Invalid STUN service data: ")) << log.all();
    EXPECT_TRUE(log.contains(c.why)) << log.all();
    EXPECT_TRUE(caller.reflexive.empty());
    EXPECT_EQ(caller.hosts.size(), 1u);
    // The key is the service URI's base with a slash, without "/stun". The set holds just this one
    // because make() gave the case a fresh Discovery.
    EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{base + "/"});
    EXPECT_EQ(stunService->serverAddress(), nullptr);
    EXPECT_FALSE(stunService->serviceDown());
  }
}

TEST_F(HostedStunTest, CacheLifetimeFollowsValidForSecs) {
  SERVE();
  struct Case {
    const char* validFor;
    // Seconds become milliseconds in an int: 60 gives 60000, and 2147483 gives 2147483000, which
    // still fits. 3000000 would give 3000000000, above 2147483647, and is held at that maximum; -1
    // gets the maximum too.
    int expiryMs;
  } cases[] = {{R"(["i", 60])", 60000}, {R"(["i", 2147483])", 2147483000},
               {R"(["i", 3000000])", 2147483647}, {R"(["i", -1])", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.validFor);
    Params p = params;
    p.validFor = c.validFor;
    answer(p);
    make();
    stun.setMode(StunStandIn::SeenAddress);
    Caller caller;
    stunService->start(&caller);
    ASSERT_TRUE(complete(caller));
    EXPECT_EQ(stunService->expiryMs(), c.expiryMs);
  }
}

TEST_F(HostedStunTest, OneAttemptPerCallerAndCancelStopsTheLookup) {
  SERVE();
  answer(params);
  make();
  stun.setMode(StunStandIn::SeenAddress);
  Caller a;
  stunService->start(&a);
  stunService->start(&a);
  EXPECT_EQ(stunService->attemptCount(), 1);
  EXPECT_TRUE(stunService->lookupPending());
  EXPECT_TRUE(discovery->hasTask("stun"));
  stunService->cancel(&a);
  EXPECT_FALSE(stunService->lookupPending());
  EXPECT_FALSE(discovery->hasTask("stun"));
  // The condition is never true, so the loop runs for the full 300 ms and a reply to the cancelled
  // lookup would have time to show itself as a callback.
  ht::runUntil([] { return false; }, 300);
  EXPECT_EQ(a.calls, 0);
  // A later start looks up again.
  stunService->start(&a);
  EXPECT_TRUE(stunService->lookupPending());
  ASSERT_TRUE(complete(a));
  // One request in total: the cancelled start never got as far as sending.
  EXPECT_EQ(stun.received(), 1);
}

TEST_F(HostedStunTest, AddressesOfEachFamilyAreLimited) {
  SERVE();
  answer(params);
  make();
  stun.setMode(StunStandIn::SeenAddress);
  localAddresses.clear();
  for (int i = 1; i <= 30; i++)
    localAddresses.emplace_back(("127.0.1." + std::to_string(i)).c_str(), 0);
  localAddresses.emplace_back("::1", 0);
  localAddresses.emplace_back("::1", 0);
  plattest::LogCapture log({"HostedStun"});
  Caller caller;
  stunService->start(&caller);
  ASSERT_TRUE(complete(caller));
  int skipped = 0;
  for (const std::string& t : log.texts) skipped += t.rfind("Skipping address 127.0.1.", 0) == 0;
  EXPECT_EQ(skipped, 5);
  EXPECT_TRUE(log.has("HostedStun: Skipping address 127.0.1.26")) << log.all();
  int v4 = 0;
  for (const auto& h : caller.hosts) v4 += h->myInfo().family() == AF_INET;
  EXPECT_EQ(v4, 25);
  // Both IPv6 ones are used (::1 may be missing in a container: then each
  // is logged and left out).
  int v6Failed = 0;
  for (const std::string& t : log.texts) v6Failed += t.rfind("Could not bind for host", 0) == 0;
  // Bound IPv6 hosts and failed binds must add up to the two that were given. With ::1 present
  // that is 27 - 25 + 0, without it 25 - 25 + 2.
  EXPECT_EQ(int(caller.hosts.size()) - v4 + v6Failed, 2);
}

TEST_F(HostedStunTest, PasswordNeverReachesTheLogs) {
  SERVE();
  answer(params);
  make();
  stun.setMode(StunStandIn::Mapped);
  zeltest::ScopedParam dumps("_HostedRequestDump", "2");
  plattest::LogCapture log({"HostedStun", "HostedRequest", "HostedDiscovery"}, 110);
  Caller caller;
  stunService->start(&caller);
  ASSERT_TRUE(complete(caller)) << log.all();
  EXPECT_TRUE(log.contains("stn/att-username")) << log.all();  // the reply was dumped
  EXPECT_TRUE(log.contains(hosted::secretText(int(strlen(kPassword))).get())) << log.all();
  EXPECT_FALSE(log.contains(kPassword)) << log.all();
  EXPECT_FALSE(log.contains(hex(kPassword))) << log.all();
}

}  // namespace
