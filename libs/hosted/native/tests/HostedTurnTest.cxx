// TURN allocation: the reservation against the HTTPS stand-in with the
// hosted services' handler (which decodes the body with the independent
// BED codec), then Allocate to a silent socket for the timing, and a real
// allocation through Debian's coturn behind the cloud-form front.

#include "hosted/native/HostedTurn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "CoturnServer.h"
#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "NativeServiceTestSupport.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TurnFront.h"
#include "hosted/BedText.h"
#include "hosted/HostedRequest.h"
#include "hosted/SecretText.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "hosted/native/TurnDgram.h"
#include "io/UdpDgram.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

// A zero byte follows "mac-key", so the length has to be given: read as a plain C string the key
// would end after 7 bytes. The same bytes must be in the default Reply, or AllocateStandIn would
// ignore the requests.
const std::string kMacKey("mac-key\0\xff\x10 sixteen!", 20);

// Answers Allocate requests on 127.0.0.1 as the test tells it, signed with
// the MAC key of the default reply, from a thread of its own.
class AllocateStandIn {
 public:
  // No mode sends a LIFETIME; NoLifetime is otherwise a complete success, with relayed and mapped
  // address. NoMapped leaves out the mapped address, OtherKey sends the complete answer under a
  // wrong key, and Error sends a 486 with no address.
  enum Mode { NoLifetime, NoMapped, OtherKey, Error };

  // The mode is fixed for the object's life and set before the thread starts, so run() reads it
  // without a lock. As the port is bound as 0, port() gives the one the kernel chose.
  explicit AllocateStandIn(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // run() must have ended before its socket is closed; it sees stop_ within about 20 ms when no
  // packet is waiting.
  ~AllocateStandIn() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Counts only Allocate requests that verified with kMacKey. Other datagrams are dropped without
  // count or answer, so a number here also shows that the client signed correctly.
  int received() const { return received_; }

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
      // The key is passed with its size because of the zero byte inside it.
      if (!req.parse(int(n), buf, int(kMacKey.size()), kMacKey.data()) ||
          req.method != hosted::kStunAllocate)
        continue;
      received_++;
      using Attr = hosted::StunAttribute;
      hosted::StunMessage r;
      r.method = hosted::kStunAllocate;
      r.clazz = mode_ == Error ? hosted::StunMessage::ErrorResponse
                               : hosted::StunMessage::SuccessResponse;
      memcpy(r.transactionId, req.transactionId, 12);
      io::IpInfo seen(reinterpret_cast<sockaddr*>(&from), int(len));
      io::IpInfo relayed("127.0.0.1", 49152);
      if (mode_ == Error) {
        r.attributes.append(Attr::ofErrorCode(486, "Allocation Quota Reached", 24));
      } else {
        r.attributes.append(Attr::ofAddress(Attr::kXorRelayedAddress, relayed));
        if (mode_ != NoMapped) r.attributes.append(Attr::ofAddress(Attr::kXorMappedAddress, seen));
      }
      r.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
      hosted::StunWriter w;
      // The wrong key is used only for signing, so the answer is well formed, has the right
      // transaction id and can be refused for its integrity alone.
      const std::string key = mode_ == OtherKey ? std::string("another key") : kMacKey;
      r.write(w, int(key.size()), key.data());
      sendto(fd_, w.bytes(), w.length(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
};

// Either outcome raises calls, so a test waits for one number and then looks at what came:
// errorName stays empty on success, and relayed stays null on failure. Holding relayed keeps the
// allocation's object alive until the Caller goes.
struct Caller : hosted::HostedTurnCallback {
  void turnSucceeded(const hosted::HostCandidates& h,
                     const std::vector<std::pair<plat::SharedPtr<hosted::TurnMux>, io::IpInfo>>& r,
                     const plat::SharedPtr<hosted::TurnDgram>& d) override {
    calls++;
    hosts = h;
    reflexive = r;
    relayed = d;
  }
  void turnFailed(const hosted::HostedTurnException& e) override {
    calls++;
    errorName = e.errorName();
    message = e.message();
  }
  int calls = 0;
  hosted::HostCandidates hosts;
  std::vector<std::pair<plat::SharedPtr<hosted::TurnMux>, io::IpInfo>> reflexive;
  plat::SharedPtr<hosted::TurnDgram> relayed;
  std::string errorName;
  std::string message;
};

class HostedTurnTest : public ::testing::Test {
 protected:
  // The source hands out localAddresses, which a test may change between attempts to alter the
  // host candidates. TearDown() resets it because the setting is static and would reach later
  // tests.
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    localAddresses = {io::IpInfo("127.0.0.1", 0)};
    hosted::HostedStun::setLocalAddressSource(&testAddresses);
  }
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
  // statuses: of the reservation, in turn.
  void answer(const Reply& r, const std::string& statuses = "[200]") {
    // The state must be set before the attempt asks for its reservation. A single "[200]" serves
    // more than one request: the coturn test makes two reservations on it.
    server->setState(R"({"turn": {"/rdv": {"statuses": )" + statuses + R"(, "reply": )" +
                     r.tagged() + "}}}");
  }
  // Needs no Discovery object, as start() hands over the rendezvous URI itself. A new HostedTurn
  // begins without the service-down state of the last one, which the tests with several cases rely
  // on.
  void make() {
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(
        new hosted::HostedClients(store->config, &hosted::defaultFormatCallback()));
    turn = std::make_unique<hosted::HostedTurn>(store->config, clients);
  }
  // A null region and a bandwidth of -1 leave their keys out of the request, while a bandwidth of
  // 0 is sent as a value. The 77 is the correlation id that the body test looks for.
  void start(Caller& caller, const char* region = nullptr, int64_t bandwidth = -1) {
    turn->start((base + "/rdv").c_str(), 77, region, bandwidth, &caller);
  }
  // Waits for exactly one callback, so each attempt needs a Caller of its own.
  bool complete(const Caller& c) {
    return ht::runUntil([&] { return c.calls == 1; });
  }
  // Counts the reservations that reached the server; the client adds "/1.6/turn" to the "/rdv" it
  // was given.
  int reservations() const {
    int n = 0;
    for (const auto& r : server->requests()) n += r.path == "/rdv/1.6/turn";
    return n;
  }

  ht::ProxyEnv proxyEnv;
  std::unique_ptr<HttpsStandIn> server;
  std::string base;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  std::unique_ptr<hosted::HostedTurn> turn;
  std::string why;
};

#define SERVE() \
  if (!serve()) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why

TEST_F(HostedTurnTest, ReservationBodyCarriesWhatWasGiven) {
  SERVE();
  struct Case {
    const char* region;
    int64_t bandwidth;
    const char* body;
  } cases[] = {
      {nullptr, -1, R"("reservation": [["rns/complete-correlation-id", 77]])"},
      {"eu-west", -1,
       R"("reservation": [["rns/complete-correlation-id", 77], ["rns/region-name", "eu-west"]])"},
      {nullptr, 0, R"("reservation": [["rns/complete-correlation-id", 77], ["stn/transfer-bandwidth", 0]])"},
      {"us", 125000,
       R"("reservation": [["rns/complete-correlation-id", 77], ["rns/region-name", "us"], )"
       R"(["stn/transfer-bandwidth", 125000]])"},
  };
  // A reply the attempt refuses before any Allocate: only the body counts.
  Reply r;
  // Six octets fit neither an IPv4 nor an IPv6 address, so the attempt ends after the reservation
  // and no TURN server is needed.
  r.ipAddress = R"(["o", "7f0000010203"])";
  answer(r);
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Caller caller;
    start(caller, c.region, c.bandwidth);
    ASSERT_TRUE(complete(caller));
    // The journal grows with each request, so the text must be one that no other case produces.
    // The bare case ends in "77]]", whereas the longer ones go on with "77], [", so none contains
    // another.
    EXPECT_NE(server->journal().rfind(c.body), std::string::npos) << server->journal();
  }
  auto requests = server->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  const std::string* auth = requests[0].header("Authorization");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->rfind("Basic ", 0), 0u);
  EXPECT_EQ(server->journal().find("refused"), std::string::npos) << server->journal();
}

TEST_F(HostedTurnTest, ReservationRepliesThatFail) {
  SERVE();
  struct Case {
    const char* name;
    std::string statuses;
    void (*change)(Reply&);
    const char* errorName;
    // Only the 409 has an error name of its own. The other status and the unusable replies all
    // reach the caller as TRNReservationFailed, and just the log line tells them apart.
    const char* message;
    const char* line;
  } cases[] = {
      {"409", "[409]", [](Reply&) {}, "TRNNoCompletionTask",
       "Hosted Rendezvous error: No completion task for this correlation id",
       "Reservation failed: "},
      {"503", "[503]", [](Reply&) {}, "TRNReservationFailed",
       "Hosted Rendezvous error: Failed to reserve a TURN allocation", "Reservation failed: "},
      {"no rns/turn-params", "[200]", [](Reply& r) { r.params = false; }, "TRNReservationFailed",
       "Hosted Rendezvous error: Failed to reserve a TURN allocation",
       "TURN reservation failed: BED key 'rns/turn-params' not found"},
      {"no stn/mac-key", "[200]", [](Reply& r) { r.macKey.clear(); }, "TRNReservationFailed",
       "Hosted Rendezvous error: Failed to reserve a TURN allocation",
       "TURN reservation failed: BED key 'stn/mac-key' not found"},
      {"token as text", "[200]", [](Reply& r) { r.token = R"(["s", "t"])"; },
       "TRNReservationFailed", "Hosted Rendezvous error: Failed to reserve a TURN allocation",
       "TURN reservation failed: Unexpected BED type"},
      {"6-byte address", "[200]", [](Reply& r) { r.ipAddress = R"(["o", "7f0000010203"])"; },
       "TRNReservationFailed", "Hosted Rendezvous error: Failed to reserve a TURN allocation",
       "Invalid any/ip-address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r;
    c.change(r);
    answer(r, c.statuses);
    // A new service for each case, made after the reply is in place.
    make();
    plattest::LogCapture log({"HostedTurn"});
    Caller caller;
    start(caller);
    // Nothing has run the loop yet, so this shows that start() itself doesn't call back.
    EXPECT_EQ(caller.calls, 0);
    ASSERT_TRUE(complete(caller));
    EXPECT_EQ(caller.errorName, c.errorName);
    EXPECT_EQ(caller.message, c.message);
    EXPECT_TRUE(log.hasTextStarting(c.line)) << log.all();
    // The attempt must stop at the reservation, and such a failure says nothing about the TURN
    // server, so the service is not marked down.
    EXPECT_FALSE(log.contains("Sending TURN packet")) << log.all();
    EXPECT_FALSE(turn->serviceDown());
    EXPECT_EQ(turn->attemptCount(), 0);
  }
}

TEST_F(HostedTurnTest, NoAnswerRetransmitsFailsAndSkipsForHalfAnHour) {
  SERVE();
  // A TURN server that never answers.
  io::UdpDgram silent(io::IpInfo("127.0.0.1", 0), false);
  Reply r;
  r.port = "[\"i\", " + std::to_string(silent.myInfo().getPort()) + "]";
  answer(r);
  // Must stand before make(), so that the attempt's timers follow the fake clock.
  zeltest::ScopedFakeClock clock;
  make();
  plattest::LogCapture log({"HostedTurn"});
  Caller caller;
  start(caller);
  // Counts log lines that begin with the text: rfind() at position 0 matches only at the start,
  // and each true adds 1. The capture was opened before start(), so the first send is included.
  auto sends = [&] {
    int n = 0;
    for (const std::string& t : log.texts) n += t.rfind("Sending TURN packet", 0) == 0;
    return n;
  };
  // The reservation is answered over a real connection while the fake clock stands, so the table's
  // time 0 is the moment of the first Allocate.
  ASSERT_TRUE(ht::runUntil([&] { return sends() == 1; })) << log.all();
  struct Step {
    int toMs;
    int sends;
  } steps[] = {{499, 1}, {500, 2}, {1499, 2}, {1500, 3}, {3499, 3}, {3500, 4}, {4999, 4}};
  int now = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.toMs);
    clock.advanceMs(s.toMs - now);
    now = s.toMs;
    ht::runPending();
    EXPECT_EQ(sends(), s.sends);
    EXPECT_EQ(caller.calls, 0);
  }
  clock.advanceMs(1);
  ASSERT_TRUE(complete(caller));
  EXPECT_EQ(caller.errorName, "TRNAllocationFailed");
  EXPECT_TRUE(log.has("HostedTurn: TURN timed out after 5000ms")) << log.all();
  EXPECT_TRUE(
      log.has("HostedTurn: TURN failed ([Hosted/TRNAllocationFailed] Hosted Rendezvous error: "
              "Failed to perform TURN allocation)"))
      << log.all();
  EXPECT_TRUE(turn->serviceDown());
  // Taken before the second attempt, to show below that a skipped one does not even reserve.
  int reserved = reservations();

  // Advances 1794999 ms, to 1799999 ms after the first send. The service must still be down there.
  clock.advanceMs(1800000 - 5000 - 1);
  Caller later;
  start(later);
  ASSERT_TRUE(complete(later));
  // The name differs from the first failure's, although the cause is the earlier time-out: this
  // attempt ended before it had a reservation, let alone an Allocate.
  EXPECT_EQ(later.errorName, "TRNReservationFailed");
  EXPECT_TRUE(log.has("HostedTurn: Skipping TURN while service down")) << log.all();
  EXPECT_EQ(reservations(), reserved);
}

TEST_F(HostedTurnTest, AllocateAnswersFromAStandIn) {
  SERVE();
  struct Case {
    const char* name;
    AllocateStandIn::Mode mode;
    const char* errorName;  // empty: success
    const char* line;
  } cases[] = {
      {"no LIFETIME", AllocateStandIn::NoLifetime, "", "HostedTurn: TURN succeeded"},
      {"no XOR-MAPPED-ADDRESS", AllocateStandIn::NoMapped, "TRNAllocationFailed",
       "HostedTurn: Invalid Allocate success response"},
      {"signed with another key", AllocateStandIn::OtherKey, "TRNAllocationFailed",
       "HostedTurn: Discarding invalid/unauthenticated TURN packet"},
      {"486 error", AllocateStandIn::Error, "TRNAllocationFailed",
       "HostedTurn: Received Allocate error (code=486)"},
  };
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These cases run in real time, and two of them have to wait for the time-out, so it is cut to
    // 1200 ms.
    zeltest::ScopedParam shortTime("_HostedTurnMaxTime", "1200");
    AllocateStandIn allocator(c.mode);
    Reply r;
    r.port = "[\"i\", " + std::to_string(allocator.port()) + "]";
    answer(r);
    make();
    plattest::LogCapture log({"HostedTurn"}, 110);
    Caller caller;
    start(caller);
    ASSERT_TRUE(complete(caller)) << log.all();
    EXPECT_EQ(caller.errorName, c.errorName);
    EXPECT_TRUE(log.has(c.line)) << log.all();
    // An empty errorName marks the success case: its first character is NUL, so !*c.errorName is
    // true and a relayed socket is expected. In the failing cases there must be none.
    EXPECT_EQ(bool(caller.relayed), !*c.errorName);
    if (caller.relayed) {
      EXPECT_STREQ(caller.relayed->relayedAddress().getName(), "127.0.0.1::49152");
    }
    // A well-formed error ends the attempt at once and leaves the service
    // up; no valid answer waits for the maximum time and takes it down.
    bool waited = c.mode == AllocateStandIn::NoMapped || c.mode == AllocateStandIn::OtherKey;
    EXPECT_EQ(turn->serviceDown(), waited);
    if (waited) {
      // With sends at 0 and 500 ms, and the next not due until 1500, two fit into 1200 ms. The
      // second proves that a discarded answer didn't stop the retransmission.
      EXPECT_GE(allocator.received(), 2);
    }
  }
}

TEST_F(HostedTurnTest, ServerNameIsResolvedAndTheAddressNotRead) {
  SERVE();
  AllocateStandIn allocator(AllocateStandIn::NoLifetime);
  Reply r;
  r.port = "[\"i\", " + std::to_string(allocator.port()) + "]";
  r.dnsName = R"(["s", "localhost"])";
  r.ipAddress = R"(["o", "7f0000010203"])";  // invalid, were it read
  answer(r);
  make();
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  plattest::LogCapture log({"HostedTurn"});
  Caller caller;
  start(caller);
  ASSERT_TRUE(complete(caller)) << log.all();
  ASSERT_TRUE(caller.relayed) << log.all();
  EXPECT_TRUE(log.has("HostedTurn: Looking up TURN server at localhost")) << log.all();
  // The name from the reservation is kept beside the resolved address, so the caller sees
  // "localhost" and not 127.0.0.1.
  EXPECT_STREQ(caller.relayed->serverName(), "localhost");
}

TEST_F(HostedTurnTest, RealAllocationThroughCoturn) {
  SERVE();
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  const hostedtest::TurnFrontOptions& o = front.options();
  Reply r;
  // Token, user and key come from the front's own options in place of the defaults; the front
  // would refuse an Allocate made with others, and the last check of the test expects no refusal.
  r.token = R"(["o", ")" + hex(o.accessToken) + R"("])";
  r.user = R"(["s", ")" + o.userName + R"("])";
  r.macKey = R"(["o", ")" + hex(o.macKey) + R"("])";
  r.port = "[\"i\", " + std::to_string(front.address().getPort()) + "]";
  // The same figure must come back twice: in the log line and as the granted bandwidth of the
  // allocation.
  r.bandwidth = R"(["i", 250000])";
  answer(r);
  make();
  // The front answers with the client's own address as the mapped one: a
  // local address of ours means no NAT, another one a NAT.
  struct Case {
    const char* local;
    bool nat;
    const char* line;
  } cases[] = {{"127.0.0.1", false, "HostedTurn: Detected no NAT"},
               {"127.0.0.3", true, "HostedTurn: Detected NAT. Local address 127.0.0.1::"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    localAddresses = {io::IpInfo(c.local, 0)};
    plattest::LogCapture log({"HostedTurn"});
    Caller caller;
    start(caller);
    ASSERT_TRUE(complete(caller)) << log.all() << coturn.log();
    ASSERT_TRUE(caller.relayed) << caller.errorName << " " << log.all() << coturn.log();
    EXPECT_TRUE(log.has("HostedTurn: TURN bandwidth: 250000B/s")) << log.all();
    EXPECT_TRUE(log.has("HostedTurn: TURN succeeded")) << log.all();
    EXPECT_TRUE(log.contains(c.line)) << log.all();
    EXPECT_TRUE(caller.relayed->alive());
    EXPECT_FALSE(caller.relayed->relayedAddress().empty());
    EXPECT_EQ(caller.relayed->grantedBandwidth(), 250000);
    EXPECT_STREQ(caller.relayed->mux()->serverName(), front.address().getName());
    ASSERT_EQ(caller.hosts.size(), 1u);
    EXPECT_STREQ(caller.hosts[0]->myInfo().getHostStr(), c.local);
    ASSERT_EQ(caller.reflexive.size(), c.nat ? 1u : 0u);
    if (c.nat) {
      // The reflexive candidate shares the allocation's mux and has no socket of its own, so its
      // external port must be the port that mux is bound to.
      EXPECT_EQ(caller.reflexive[0].first.get(), caller.relayed->mux().get());
      // What the server saw: our loopback address and the allocation's port.
      EXPECT_EQ(std::string(caller.reflexive[0].second.getName()),
                "127.0.0.1::" + std::to_string(caller.relayed->mux()->socket().myInfo().getPort()));
    }
  }
  // One successful Allocate for each of the two cases.
  EXPECT_EQ(front.count("answer Allocate success"), 2);
  EXPECT_EQ(front.count("refused"), 0);
}

TEST_F(HostedTurnTest, OneAttemptPerCallerAndCancelDropsTheReservation) {
  SERVE();
  Reply r;
  // A reply with this address would fail the attempt. If cancel() left the reservation running,
  // the wait below would therefore end in a call to turnFailed().
  r.ipAddress = R"(["o", "7f0000010203"])";
  answer(r);
  make();
  Caller a;
  start(a);
  // Starting again with the same callback while its attempt is under way adds no second attempt.
  start(a);
  EXPECT_EQ(turn->attemptCount(), 1);
  turn->cancel(&a);
  EXPECT_EQ(turn->attemptCount(), 0);
  // The condition stays false, so the loop runs its full 300 ms and gives a late reply time to
  // arrive.
  ht::runUntil([] { return false; }, 300);
  EXPECT_EQ(a.calls, 0);
}

TEST_F(HostedTurnTest, TokenAndKeyNeverReachTheLogs) {
  SERVE();
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  const hostedtest::TurnFrontOptions& o = front.options();
  Reply r;
  r.token = R"(["o", ")" + hex(o.accessToken) + R"("])";
  r.user = R"(["s", ")" + o.userName + R"("])";
  r.macKey = R"(["o", ")" + hex(o.macKey) + R"("])";
  r.port = "[\"i\", " + std::to_string(front.address().getPort()) + "]";
  answer(r);
  make();
  // With dumps on, the logs hold the reservation reply and the TURN packets being built, where
  // token and key could appear.
  zeltest::ScopedParam dumps("_HostedRequestDump", "2");
  plattest::LogCapture log({"HostedTurn", "HostedRequest"}, 110);
  Caller caller;
  start(caller);
  ASSERT_TRUE(complete(caller)) << log.all();
  ASSERT_TRUE(caller.relayed) << log.all();
  EXPECT_TRUE(log.contains("stn/att-username")) << log.all();  // the reply was dumped
  // These checks come first for a reason: the replacement text, made from the length of each
  // secret, shows that its place in the dump was reached. Without that, the missing secrets below
  // would prove nothing.
  EXPECT_TRUE(log.contains(hosted::secretText(int(o.accessToken.size())).get())) << log.all();
  EXPECT_TRUE(log.contains(hosted::secretText(int(o.macKey.size())).get())) << log.all();
  EXPECT_TRUE(log.contains("Building")) << log.all();
  for (const std::string& secret : {o.accessToken, o.macKey}) {
    EXPECT_FALSE(log.contains(hex(secret))) << log.all();
  }
  // base64 of the token's first bytes, as a dump of bytes would show them.
  EXPECT_FALSE(log.contains("dG9rZW4")) << log.all();
  EXPECT_FALSE(log.contains("bWFjLWtle")) << log.all();
}

}  // namespace
