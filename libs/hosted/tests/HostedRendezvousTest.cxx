// The long poll against stand-in Rendezvous services found through a
// stand-in Discovery service. The stand-in checks every poll's body with
// the independent BED codec and holds it until the test writes its answer;
// time runs on a fake clock, so the poll's time-out and the time a reply
// took are the test's to set.

#include "hosted/HostedRendezvous.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "hosted/Bed.h"

namespace {

namespace ht = hosted::testing;
using hosted::BedMap;
using hosted::BedPtr;
using ssltest::HttpsStandIn;

constexpr const char* kCompleteOffer = R"([["/type", ["s", "rendezvous/peer/complete-offer-action"]],
    ["rns/complete-correlation-id", ["i", 77]]])";

struct Owner : hosted::HostedRendezvousCallback {
  void listeningFailed(hosted::HostedRendezvous*, const hosted::HostedException& e,
                       int maxBackoffSecs) override {
    events.push_back(std::string("failed ") + e.errorName() + " " + e.message());
    backoff = maxBackoffSecs;
  }
  void stateChanged(hosted::HostedRendezvous*, int state) override {
    events.push_back("state " + std::to_string(state));
  }
  void pollSucceeded() override { polls++; }
  bool failed() const {
    for (const auto& e : events)
      if (e.rfind("failed ", 0) == 0) return true;
    return false;
  }
  std::string failure() const {
    for (const auto& e : events)
      if (e.rfind("failed ", 0) == 0) return e;
    return "";
  }
  std::vector<std::string> events;
  int polls = 0;
  int backoff = -1;
};

struct Refresher : hosted::HostedRendezvousRefreshCallback {
  void refreshRendezvous(plat::MBuf<unsigned char>& data) override {
    got.push_back(std::string(reinterpret_cast<const char*>(data.data()), data.length()));
  }
  void refreshOfferData(plat::MBuf<unsigned char>& out) override {
    out.assign(reinterpret_cast<const unsigned char*>("\x01\x02"), 2);
  }
  std::vector<std::string> got;
};

// A peer-to-peer record that prepares an offer for each complete action
// and finishes it when the test says so.
struct PreparingOffers : hosted::HostedRendezvousOffers {
  PreparingOffers() : HostedRendezvousOffers(true) {}
  void handleActions(hosted::HostedRendezvous& r, const std::vector<BedPtr>&,
                     const BedPtr& complete) override {
    offer_.reset();
    if (!complete) return;
    plat::SharedPtr<BedMap> offer(new BedMap);
    offer->set("rns/partial", hosted::makeBed<hosted::BedBool>(false));
    offer->set("rns/correlation-id", hosted::makeBed<hosted::BedInt>(++id));
    offer->set("rns/complete-correlation-id",
               complete->asMap().getPtr("rns/complete-correlation-id"));
    offer_ = offer;
    preparing_ = true;
    r.offering();
  }
  void finish(hosted::HostedRendezvous& r) {
    plat::SharedPtr<hosted::BedSeq> addresses(new hosted::BedSeq);
    addresses->append(hosted::makeBed<hosted::BedString>("127.0.0.1:40000"));
    offer_->set("rns/peer-addresses", addresses);
    offer_->set("rns/shared-secret", hosted::makeBed<hosted::BedOpaque>("secret", 6, true));
    preparing_ = false;
    r.offerReady();
  }
  int id = 0;
};

class Rendezvous : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    for (int n : {2, 3}) {
      HttpsStandIn::Options o;
      o.address = "127.0.0." + std::to_string(n);
      o.names = {o.address};
      o.handler = "from rendezvousService import handle\n";
      o.pythonPath = {ht::bedCodecDir()};
      auto s = HttpsStandIn::start(o, why_);
      if (!s) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why_;
      bases.push_back("https://" + o.address + ":" + std::to_string(s->port()));
      servers.push_back(std::move(s));
    }
    answers.resize(2);
    publish();
  }
  void TearDown() override {
    rdv.reset();
    discovery.reset();
  }

  // The rendezvous lookups name the primary, the secondary, then the
  // primary again; onlyPrimary(): always the primary.
  void publish() {
    std::string uris = "\"" + bases[0] + "/rdv\"";
    if (!primaryOnly) uris += ", \"" + bases[1] + "/rdv\", \"" + bases[0] + "/rdv\"";
    std::string services = R"({"/dsy": {"discovery": {"uris": [")" + bases[0] +
                           R"(/dsy2"]}}, "/dsy2": {"rendezvous": {"uris": [)" + uris + "]" +
                           lookupStatuses + "}}}";
    for (size_t i = 0; i < servers.size(); i++) {
      std::string list;
      for (const auto& a : answers[i]) list += (list.empty() ? "" : ", ") + a;
      servers[i]->setState(R"({"holdSecs": 20, "services": )" + services + R"(, "rdv": {"/rdv": [)" +
                           list + "]}}");
    }
  }
  // The answer for the next poll server i has not been answered for.
  void onlyPrimary() {
    primaryOnly = true;
    publish();
  }
  void answer(size_t i, const std::string& json) {
    answers[i].push_back(json);
    publish();
  }
  void reply(size_t i, int poll, const std::string& actions = "") {
    answer(i, R"({"poll": )" + std::to_string(poll) +
                  (actions.empty() ? "" : R"(, "actions": [)" + actions + "]") + "}");
  }

  void make(uint32_t types = hosted::HostedRendezvous::kPeerToPeer, bool canOffer = true,
            hosted::HostedRendezvousRefreshCallback* refresh = nullptr) {
    ht::Content c;
    c.discoveryUri = bases[0] + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(new hosted::HostedClients(store->config, nullptr));
    discovery = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store->config, clients));
    rdv = std::make_unique<hosted::HostedRendezvous>(store->config, clients, discovery, &owner, types,
                                                     refresh, nullptr, canOffer);
  }

  // The journal lines of server i's polls.
  std::vector<std::string> polls(size_t i = 0) const {
    std::vector<std::string> out;
    std::string j = servers[i]->journal();
    for (size_t at = 0, end; (end = j.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = j.substr(at, end - at);
      if (line.find("/rdv/1.6/peer") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  size_t posts(size_t i = 0) const {
    size_t n = 0;
    for (const auto& r : servers[i]->requests()) n += r.path == "/rdv/1.6/peer";
    return n;
  }
  bool waitPosts(size_t n, size_t i = 0) {
    return ht::runUntil([&] { return posts(i) >= n || owner.failed(); }) && posts(i) >= n;
  }
  // Runs until server i has journalled n polls.
  bool waitPolls(size_t n, size_t i = 0) {
    return ht::runUntil([&] { return polls(i).size() >= n || owner.failed(); }) &&
           polls(i).size() >= n;
  }
  static bool has(const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
  }

  ht::ProxyEnv proxyEnv;
  std::vector<std::unique_ptr<HttpsStandIn>> servers;
  std::vector<std::string> bases;
  std::vector<std::vector<std::string>> answers;
  bool primaryOnly = false;
  std::string lookupStatuses;  // e.g. R"(, "statuses": [404])"
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  plat::SharedPtr<hosted::HostedDiscovery> discovery;
  Owner owner;
  std::unique_ptr<hosted::HostedRendezvous> rdv;
  std::string why_;
};

TEST_F(Rendezvous, PollsWithPlaceholdersAndSendsEachFinishedOfferOnce) {
  make(hosted::HostedRendezvous::kPeerToPeer | hosted::HostedRendezvous::kTcpRelay);
  auto* offers = new PreparingOffers;
  rdv->setOffers(std::unique_ptr<hosted::HostedRendezvousOffers>(offers),
                 std::make_unique<hosted::HostedRendezvousOffers>(false));
  ASSERT_TRUE(waitPosts(1));
  EXPECT_EQ(rdv->serviceUri(), bases[0] + "/rdv");
  reply(0, 30, kCompleteOffer);
  ASSERT_TRUE(ht::runUntil([&] { return rdv->state() == hosted::HostedRendezvous::kOffering; }));
  // No poll while the offer is gathered.
  ht::runPending();
  EXPECT_EQ(posts(), 1u);
  offers->finish(*rdv);
  ASSERT_TRUE(waitPosts(2));
  reply(0, 30);
  ASSERT_TRUE(waitPosts(3));
  reply(0, 30);
  // The fourth poll, held, goes out once the third reply has been read.
  ASSERT_TRUE(waitPosts(4));
  ASSERT_TRUE(waitPolls(3));
  auto p = polls();
  EXPECT_TRUE(has(p[0], R"("offer": "placeholder")")) << p[0];
  EXPECT_TRUE(has(p[0], R"("relay": "placeholder")")) << p[0];
  EXPECT_TRUE(has(p[1], R"("offer": "finished 1")")) << p[1];
  EXPECT_TRUE(has(p[2], R"("offer": "placeholder")")) << p[2];
  for (const auto& line : p) {
    EXPECT_FALSE(has(line, "refused")) << line;
    EXPECT_FALSE(has(line, "refresh")) << line;
  }
  EXPECT_EQ(owner.events[0], "state 1");
  EXPECT_EQ(owner.events[1], "state 2");
  EXPECT_EQ(owner.events[2], "state 1");
  EXPECT_EQ(owner.polls, 3);
}

TEST_F(Rendezvous, OffersGoOnlyWhereTheyCanBeMade) {
  struct Case {
    const char* name;
    uint32_t types;
    bool canOffer;
    bool offer, relay;
  };
  const Case cases[] = {
      {"peer-to-peer", hosted::HostedRendezvous::kPeerToPeer, true, true, false},
      {"cannot offer", hosted::HostedRendezvous::kPeerToPeer, false, false, false},
      {"udp relay", hosted::HostedRendezvous::kUdpRelay, true, true, false},
      {"tcp relay", hosted::HostedRendezvous::kTcpRelay, true, false, true},
  };
  onlyPrimary();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.types, c.canOffer);
    ASSERT_TRUE(waitPosts(++n));
    rdv.reset();
    answer(0, R"({"poll": 30})");  // answered when nobody waits any more
    ASSERT_TRUE(waitPolls(n));
    std::string line = polls()[n - 1];
    EXPECT_EQ(has(line, R"("offer": "placeholder")"), c.offer) << line;
    EXPECT_EQ(has(line, R"("relay": "placeholder")"), c.relay) << line;
    EXPECT_FALSE(has(line, "refused")) << line;
  }
}

// The poll time grows by 5 s after a poll held (nearly) to its end, up to
// the keep-alive maximum; a quick reply keeps the time the service names.
TEST_F(Rendezvous, PollTimeGrowsToTheKeepaliveMaximum) {
  zeltest::ScopedFakeClock clock;
  make();
  struct Step {
    int64_t tookMs;
    int poll;      // what the service names
    int expected;  // the next poll's time
  };
  const Step steps[] = {
      {3000, 30, 30},      {20000, 30, 35},      {25000, 35, 40},
      {3000, 235, 235},    {226000, 235, 240},   {235000, 240, 240},
  };
  size_t n = 0;
  for (const Step& s : steps) {
    ASSERT_TRUE(waitPosts(++n));
    clock.advanceMs(s.tookMs);
    reply(0, s.poll);
  }
  ASSERT_TRUE(waitPosts(++n));
  reply(0, 30);
  ASSERT_TRUE(waitPolls(n));
  auto p = polls();
  EXPECT_TRUE(has(p[0], "\"poll\": 30")) << p[0];
  for (size_t i = 0; i < std::size(steps); i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(has(p[i + 1], "\"poll\": " + std::to_string(steps[i].expected))) << p[i + 1];
  }
  EXPECT_FALSE(owner.failed()) << owner.failure();
}

// "rns/poll-timeout-secs" is the service's to name, but a 64-bit value cut
// to 32 bits, 0 or a negative value would poll in a tight loop or far
// beyond the keep-alive maximum.
// A time of 1 s then grows by 5 at once, as every poll time of 10 s or
// less does.
TEST_F(Rendezvous, PollTimeFromTheReplyIsClampedToOneUpToTheMaximum) {
  zeltest::ScopedFakeClock clock;
  make();
  struct Case {
    const char* asked;
    int used;  // the next poll's time
  };
  const Case cases[] = {
      {"0", 6}, {"-5", 6}, {"4294967326", 240}, {"-4294967266", 6}, {"9223372036854775807", 240},
      {"600", 240}, {"1", 6}, {"239", 239},
  };
  size_t n = 0;
  plattest::LogCapture log({"HostedRendezvous"});
  for (const Case& c : cases) {
    ASSERT_TRUE(waitPosts(++n));
    answer(0, std::string(R"({"poll": )") + c.asked + "}");
  }
  ASSERT_TRUE(waitPosts(++n));
  reply(0, 30);
  ASSERT_TRUE(waitPolls(n));
  auto p = polls();
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].asked);
    EXPECT_TRUE(has(p[i + 1], "\"poll\": " + std::to_string(cases[i].used) + ",")) << p[i + 1];
  }
  EXPECT_TRUE(log.hasTextStarting("Rendezvous asked for a poll time of 0 s; using 1 s"));
  EXPECT_FALSE(owner.failed()) << owner.failure();
}

TEST(RendezvousPollReply, ClassifiesActionsAndRefusesRepeats) {
  auto action = [](const char* type) {
    plat::SharedPtr<BedMap> m(new BedMap);
    m->set("/type", hosted::makeBed<hosted::BedString>(type));
    return BedPtr(m);
  };
  auto replyOf = [&](const std::vector<const char*>& types, bool poll = true) {
    BedMap m;
    plat::SharedPtr<hosted::BedSeq> seq(new hosted::BedSeq);
    for (const char* t : types) seq->append(action(t));
    m.set("rns/actions", seq);
    if (poll) m.set("rns/poll-timeout-secs", hosted::makeBed<hosted::BedInt>(30));
    return m;
  };
  const char* p2p = "rendezvous/peer/peer-to-peer-connect-action";
  const char* complete = "rendezvous/peer/complete-offer-action";
  const char* relay = "data-relay/channel/data-relay-connect-action";
  const char* completeRelay = "rendezvous/peer/complete-data-relay-offer-action";
  const char* refresh = "rendezvous/peer/refresh-rendezvous-action";

  hosted::RendezvousPollReply r = hosted::readRendezvousPollReply(
      replyOf({p2p, complete, relay, p2p, completeRelay, refresh, relay}), true, 240);
  EXPECT_EQ(r.peerToPeerConnects.size(), 2u);
  EXPECT_EQ(r.dataRelayConnects.size(), 2u);
  EXPECT_TRUE(r.completeOffer && r.completeDataRelayOffer && r.refresh);
  EXPECT_EQ(r.pollTimeSecs, 30);
  EXPECT_EQ(r.types, std::string(p2p) + "," + complete + "," + relay + "," + p2p + "," +
                         completeRelay + "," + refresh + "," + relay);

  struct Bad {
    std::vector<const char*> types;
    bool refreshAllowed;
    const char* invalid;
  };
  const Bad bad[] = {
      {{complete, complete}, true, complete},
      {{completeRelay, p2p, completeRelay}, true, completeRelay},
      {{refresh}, false, refresh},
      {{refresh, refresh}, true, refresh},
      {{"rendezvous/peer/something-else"}, true, "rendezvous/peer/something-else"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.invalid);
    try {
      hosted::readRendezvousPollReply(replyOf(b.types), b.refreshAllowed, 240);
      ADD_FAILURE() << "accepted";
    } catch (const hosted::HostedException& e) {
      EXPECT_EQ(e.service(), hosted::kServiceRendezvous);
      EXPECT_STREQ(e.message(),
                   (std::string("Hosted Rendezvous error: Invalid action '") + b.invalid + "'")
                       .c_str());
    }
  }
  EXPECT_THROW(hosted::readRendezvousPollReply(replyOf({p2p}, false), true, 240),
               hosted::BedException);
}

TEST_F(Rendezvous, BadRepliesStopListening) {
  struct Case {
    const char* name;
    std::string answer;
    const char* failure;
  };
  const Case cases[] = {
      {"two complete-offer actions",
       std::string(R"({"poll": 30, "actions": [)") + kCompleteOffer + ", " + kCompleteOffer + "]}",
       "failed GeneralError Hosted Rendezvous error: Invalid action "
       "'rendezvous/peer/complete-offer-action'"},
      {"no poll time", R"({"omitPoll": true, "actions": []})",
       "failed BED Hosted Rendezvous error: BED key 'rns/poll-timeout-secs' not found"},
      {"refresh without refresh callback",
       R"({"poll": 30, "actions": [[["/type", ["s", "rendezvous/peer/refresh-rendezvous-action"]]]]})",
       "failed GeneralError Hosted Rendezvous error: Invalid action "
       "'rendezvous/peer/refresh-rendezvous-action'"},
      {"409", R"({"status": 409})",
       "failed RDVDuplicatePrincipal Hosted Rendezvous error: Stopped listening due to another "
       "listener using the same principal"},
      {"404", R"({"status": 404})", "failed HTTPNotFound Hosted Rendezvous error: HTTP Not Found"},
      {"complete offer that cannot be made", std::string(R"({"poll": 30, "actions": [)") +
                                                 kCompleteOffer + "]}",
       "failed GeneralError Hosted Rendezvous error: Asked to complete unsupported offer"},
  };
  onlyPrimary();
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner.events.clear();
    make();
    ASSERT_TRUE(waitPosts(++n));
    answer(0, c.answer);
    ASSERT_TRUE(ht::runUntil([&] { return owner.failed(); }));
    EXPECT_EQ(owner.failure(), c.failure);
    EXPECT_EQ(rdv->state(), hosted::HostedRendezvous::kFailed);
    EXPECT_EQ(owner.backoff, discovery->maxBackoffSecs());
    ht::runPending();
    EXPECT_FALSE(rdv->polling());
    EXPECT_EQ(posts(), n);
  }
}

TEST_F(Rendezvous, FailedLookupStopsListening) {
  lookupStatuses = R"(, "statuses": [404])";
  publish();
  plattest::LogCapture log({"HostedRendezvous"});
  make();
  ASSERT_TRUE(ht::runUntil([&] { return owner.failed(); }));
  EXPECT_EQ(owner.failure(), "failed HTTPNotFound Hosted Discovery error: HTTP Not Found");
  EXPECT_TRUE(log.has("HostedRendezvous: Rendezvous lookup failed: Hosted Discovery error: HTTP "
                      "Not Found"));
  EXPECT_EQ(rdv->state(), hosted::HostedRendezvous::kFailed);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Rendezvous, GoneServiceIsLookedUpAgain) {
  make();
  ASSERT_TRUE(waitPosts(1));
  plattest::LogCapture log({"HostedRendezvous"});
  answer(0, R"({"status": 410})");
  // The second lookup names the secondary.
  ASSERT_TRUE(waitPosts(1, 1));
  EXPECT_TRUE(log.has("HostedRendezvous: Rendezvous service has moved, restarting Discovery"));
  EXPECT_EQ(rdv->serviceUri(), bases[1] + "/rdv");
  EXPECT_FALSE(rdv->primaryTimerRunning());
  EXPECT_TRUE(discovery->blacklistKeys().empty());
  EXPECT_FALSE(owner.failed());
}

// 500, 503 and network failures blacklist the server and move to the
// secondary; once the blacklist has run out the primary is asked again.
TEST_F(Rendezvous, ServerErrorsFailOverToTheSecondaryAndBack) {
  zeltest::ScopedFakeClock clock;
  zeltest::ScopedParam blacklist("_HostedDiscoveryBlacklistTime", "60");
  plattest::LogCapture log({"HostedRendezvous"});
  make();
  ASSERT_TRUE(waitPosts(1));
  answer(0, R"({"status": 503})");
  ASSERT_TRUE(waitPosts(1, 1));
  EXPECT_EQ(rdv->serviceUri(), bases[1] + "/rdv");
  EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{bases[0] + "/"});
  ASSERT_TRUE(rdv->primaryTimerRunning());
  EXPECT_EQ(rdv->primaryTimeLeft(), 65000 * zeltest::kMs);

  // A 500 on the secondary: blacklisted too; the running timer is shorter
  // and stays.
  clock.advanceMs(1000);
  answer(1, R"({"status": 500})");
  ASSERT_TRUE(ht::runUntil([&] { return discovery->blacklistKeys().size() == 2; }));
  EXPECT_EQ(rdv->primaryTimeLeft(), 64000 * zeltest::kMs);
  // Both blacklisted: the third lookup names the primary again.
  ASSERT_TRUE(waitPosts(2));
  clock.advanceMs(64000);
  reply(0, 30);
  // The primary timer has run: the next poll looks the service up first.
  ASSERT_TRUE(waitPosts(3));
  EXPECT_TRUE(log.has("HostedRendezvous: Retrying Rendezvous with primary server"));
  EXPECT_FALSE(rdv->primaryTimerRunning());
  EXPECT_EQ(rdv->serviceUri(), bases[0] + "/rdv");
  EXPECT_FALSE(owner.failed()) << owner.failure();
}

TEST_F(Rendezvous, TimedOutPollsShortenThenLowerTheMaximum) {
  zeltest::ScopedFakeClock clock;
  plattest::LogCapture log({"HostedRendezvous"});
  make();
  ASSERT_TRUE(waitPosts(1));
  reply(0, 240);
  ASSERT_TRUE(waitPosts(2));
  EXPECT_EQ(rdv->pollTimeSecs(), 240);
  // Past the long poll's time-out (ms + 15 s + 15 s).
  clock.advanceMs(240000 + 30001);
  ASSERT_TRUE(ht::runUntil([&] { return rdv->pollTimeSecs() == 180; }));
  reply(0, 30);  // for the poll given up
  EXPECT_TRUE(log.hasTextStarting("Retrying with shorter poll; request timed out"));
  EXPECT_EQ(rdv->keepaliveMaxSecs(), 240);
  ASSERT_TRUE(waitPosts(3));

  // A poll that held 180 s clears the marker; the service asks for 240
  // again, and that times out again: within 10 s of the last shortening,
  // so the maximum becomes 180.
  clock.advanceMs(180000);
  reply(0, 240);
  ASSERT_TRUE(waitPosts(4));
  ASSERT_TRUE(waitPolls(3));
  EXPECT_TRUE(has(polls()[2], "\"n\": 2") && has(polls()[2], "\"poll\": 180")) << polls()[2];
  EXPECT_EQ(rdv->pollTimeSecs(), 240);
  clock.advanceMs(240000 + 30001);
  ASSERT_TRUE(ht::runUntil([&] { return rdv->keepaliveMaxSecs() == 180; }));
  reply(0, 30);
  EXPECT_EQ(rdv->pollTimeSecs(), 180);

  // A second time-out before any 180 s poll held is a network error.
  ASSERT_TRUE(waitPosts(5));
  clock.advanceMs(180000 + 30001);
  ASSERT_TRUE(ht::runUntil([&] { return posts(1) >= 1; }));
  EXPECT_TRUE(log.hasTextStarting("Retrying Rendezvous with secondary server; network error"));
  EXPECT_EQ(rdv->pollTimeSecs(), 30);
  EXPECT_FALSE(owner.failed()) << owner.failure();
}

TEST_F(Rendezvous, ShortPollTimeOutIsANetworkError) {
  zeltest::ScopedFakeClock clock;
  make();
  ASSERT_TRUE(waitPosts(1));
  reply(0, 40);
  ASSERT_TRUE(waitPosts(2));
  clock.advanceMs(40000 + 25001);
  ASSERT_TRUE(waitPosts(1, 1));
  EXPECT_EQ(rdv->pollTimeSecs(), 30);
  EXPECT_EQ(discovery->blacklistKeys(), std::set<std::string>{bases[0] + "/"});
}

TEST_F(Rendezvous, RefreshWaitsForTheOwnerToResume) {
  Refresher refresher;
  make(hosted::HostedRendezvous::kPeerToPeer, true, &refresher);
  ASSERT_TRUE(waitPosts(1));
  reply(0, 30, R"([["/type", ["s", "rendezvous/peer/refresh-rendezvous-action"]],
      ["any/application-data", ["o", "414243"]]])");
  ASSERT_TRUE(ht::runUntil([&] { return !refresher.got.empty(); }));
  EXPECT_EQ(refresher.got, std::vector<std::string>{"ABC"});
  ht::runPending();
  EXPECT_EQ(posts(), 1u);
  rdv->resume();
  ASSERT_TRUE(waitPosts(2));
  reply(0, 30);
  ASSERT_TRUE(waitPolls(2));
  for (const auto& line : polls()) EXPECT_TRUE(has(line, R"("refresh": "0102")")) << line;
}

TEST_F(Rendezvous, RestartPollsTenSecondsLater) {
  zeltest::ScopedFakeClock clock;
  make();
  ASSERT_TRUE(waitPosts(1));
  rdv->restart();
  EXPECT_FALSE(rdv->polling());
  ht::runPending();
  clock.advanceMs(9999);
  ht::runPending();
  EXPECT_FALSE(rdv->polling());
  clock.advanceMs(1);
  ht::runPending();
  EXPECT_TRUE(rdv->polling());
  ASSERT_TRUE(waitPosts(2));
}

}  // namespace
