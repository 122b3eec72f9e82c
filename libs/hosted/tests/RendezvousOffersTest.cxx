// The peer-to-peer record against the stand-in Rendezvous service: offers
// asked for, sent once, matched to connect actions by correlation
// identifier, dropped when their connect action does not come in time, and
// the bound on connections being set up. Time runs on a fake clock.

#include "hosted/RendezvousOffers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "Skip.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

struct Owner : hosted::HostedRendezvousCallback {
  void listeningFailed(hosted::HostedRendezvous*, const hosted::HostedException& e,
                       int) override {
    failure = std::string(e.errorName()) + " " + e.message();
  }
  void pollSucceeded() override { polls++; }
  std::string failure;
  int polls = 0;
};

// Gathers at once; records what the record asks of it.
struct Connector : hosted::RendezvousConnector {
  Connector(hosted::PeerToPeerOffers** record, hosted::HostedRendezvous& r, int64_t id,
            int64_t complete, std::vector<std::string>* log,
            hosted::DataRelayOffers** relayRecord = nullptr)
      : RendezvousConnector(id, complete),
        record(record),
        relayRecord(relayRecord),
        rdv(r),
        log(log) {}
  void startGathering() override {
    if (relayRecord) {
      plat::MBuf<unsigned char> data(reinterpret_cast<const unsigned char*>("relay"), 5, true);
      (*relayRecord)->offerComplete(rdv, this, data);
      return;
    }
    plat::SharedPtr<hosted::BedSeq> addresses(new hosted::BedSeq);
    addresses->append(hosted::makeBed<hosted::BedString>("127.0.0.1:40000"));
    plat::MBuf<unsigned char> secret(reinterpret_cast<const unsigned char*>("secret"), 6, true);
    (*record)->offerComplete(rdv, this, addresses, secret, plat::MBuf<unsigned char>());
  }
  void startConnecting(const char* principal, std::unique_ptr<hosted::PeerUser>,
                       const hosted::BedMap&) override {
    log->push_back(std::string(relayRecord ? "relay " : "connect ") +
                   std::to_string(correlationId()) + " from " + principal);
  }
  hosted::PeerToPeerOffers** record;
  hosted::DataRelayOffers** relayRecord;
  hosted::HostedRendezvous& rdv;
  std::vector<std::string>* log;
};

class Offers : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      ZEL_SKIP_MISSING() << "openssl: " << ht::LoopbackSigner::instance().why();
    HttpsStandIn::Options o;
    o.address = "127.0.0.2";
    o.names = {o.address};
    o.handler = "from rendezvousService import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    server = HttpsStandIn::start(o, why);
    if (!server) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
    base = "https://" + o.address + ":" + std::to_string(server->port());
    publish();
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(new hosted::HostedClients(store->config, nullptr));
    discovery = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store->config, clients));
    make(hosted::HostedRendezvous::kPeerToPeer);
  }
  void make(uint32_t types, const char* expectedPrincipal = nullptr) {
    rdv.reset();
    rdv = std::make_unique<hosted::HostedRendezvous>(store->config, clients, discovery, &owner,
                                                     types, nullptr, expectedPrincipal, true);
    auto factory = [this](hosted::HostedRendezvous& r, uint32_t t, uint32_t allowed,
                          int64_t complete, int64_t bandwidth) {
      made.push_back(std::to_string(t) + "/" + std::to_string(allowed) + " bw " +
                     std::to_string(bandwidth));
      return hosted::RendezvousConnectorPtr(
          new Connector(&record, r, ++ids, complete, &log,
                        t == hosted::HostedRendezvous::kTcpRelay ? &relayRecord : nullptr));
    };
    record = new hosted::PeerToPeerOffers(factory);
    relayRecord = new hosted::DataRelayOffers(factory);
    rdv->setOffers(std::unique_ptr<hosted::HostedRendezvousOffers>(record),
                   std::unique_ptr<hosted::HostedRendezvousOffers>(relayRecord));
  }
  void TearDown() override {
    rdv.reset();
    discovery.reset();
  }
  void publish() {
    std::string list;
    for (const auto& a : answers) list += (list.empty() ? "" : ", ") + a;
    server->setState(R"({"holdSecs": 20, "services": {"/dsy": {"discovery": {"uris": [")" + base +
                     R"(/dsy2"]}}, "/dsy2": {"rendezvous": {"uris": [")" + base +
                     R"(/rdv"]}}}, "rdv": {"/rdv": [)" + list + "]}}");
  }
  // Answers the next poll with actions and waits until they are handled.
  void reply(const std::string& actions) {
    int n = owner.polls;
    answers.push_back(R"({"poll": 30, "actions": [)" + actions + "]}");
    publish();
    ASSERT_TRUE(ht::runUntil([&] { return owner.polls > n || !owner.failure.empty(); }));
  }
  size_t posts() const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == "/rdv/1.6/peer";
    return n;
  }
  static std::string complete(int id) {
    return R"([["/type", ["s", "rendezvous/peer/complete-offer-action"]],
        ["rns/complete-correlation-id", ["i", )" + std::to_string(id) + "]]]";
  }
  static std::string connect(int id) {
    return R"([["/type", ["s", "rendezvous/peer/peer-to-peer-connect-action"]],
        ["rns/from-principal-name", ["s", "viewer-one"]],
        ["rns/correlation-id", ["i", )" + std::to_string(id) + R"(]],
        ["rns/offer", ["m", []]]])";
  }
  static std::string completeRelay(int id) {
    return R"([["/type", ["s", "rendezvous/peer/complete-data-relay-offer-action"]],
        ["rns/complete-correlation-id", ["i", )" + std::to_string(id) + "]]]";
  }
  static std::string relayConnect(int id) {
    return R"([["/type", ["s", "data-relay/channel/data-relay-connect-action"]],
        ["rns/from-principal-name", ["s", "viewer-one"]],
        ["rns/correlation-id", ["i", )" + std::to_string(id) + R"(]],
        ["rly/channel-end-address", ["m", []]]])";
  }
  std::string journal() const { return server->journal(); }

  ht::ProxyEnv proxyEnv;
  std::unique_ptr<HttpsStandIn> server;
  std::string base, why;
  std::vector<std::string> answers;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  plat::SharedPtr<hosted::HostedDiscovery> discovery;
  Owner owner;
  std::unique_ptr<hosted::HostedRendezvous> rdv;
  hosted::PeerToPeerOffers* record = nullptr;  // owned by rdv
  hosted::DataRelayOffers* relayRecord = nullptr;  // owned by rdv
  int ids = 0;
  std::vector<std::string> log;
  std::vector<std::string> made;  // types/allowed types and bandwidth of each connector
};

TEST_F(Offers, ConnectActionsMatchTheirOfferByCorrelationId) {
  plattest::LogCapture logs({"HostedRendezvous"});
  reply(complete(77));
  reply(complete(78));
  reply(connect(9) + ", " + connect(1));
  EXPECT_EQ(log, std::vector<std::string>{"connect 1 from viewer-one"}) << journal();
  EXPECT_TRUE(logs.contains("Ignoring PeerToPeerConnectAction with no matching correlation-id"))
      << logs.all();
  EXPECT_EQ(record->activeConnectors(), 1u);
  EXPECT_EQ(rdv->pendingConnections(), 1u);
  std::string j = journal();
  EXPECT_NE(j.find(R"("offer": "finished 1")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("offer": "finished 2")"), std::string::npos) << j;
  EXPECT_EQ(j.find("refused"), std::string::npos) << j;
  EXPECT_EQ(owner.failure, "");
}

TEST_F(Offers, ConnectionTypesDecideWhatIsOffered) {
  constexpr uint32_t kP2p = hosted::HostedRendezvous::kPeerToPeer;
  constexpr uint32_t kUdp = hosted::HostedRendezvous::kUdpRelay;
  constexpr uint32_t kTcp = hosted::HostedRendezvous::kTcpRelay;
  const std::string turn = R"(, ["rns/turn-offer", ["m", [["stn/transfer-bandwidth", ["i", 500]]]]])";
  const std::string turnNoBandwidth = R"(, ["rns/turn-offer", ["m", []]])";
  struct Case {
    const char* name;
    uint32_t types;
    std::string extra;
    const char* made;  // null: none made
    const char* log;
    const char* failure;
  };
  const Case cases[] = {
      {"turn, both allowed", kP2p | kUdp, turn, "3/3 bw 500", nullptr, ""},
      {"turn without bandwidth", kP2p | kUdp, turnNoBandwidth, "3/3 bw -1", nullptr, ""},
      {"no turn, both allowed", kP2p | kUdp, "", "1/3 bw -1", nullptr, ""},
      {"turn, only direct", kP2p, turn, "1/1 bw -1", nullptr, ""},
      {"no turn, only relayed", kUdp, "", nullptr,
       "Ignoring CompleteOfferAction, no mutual connection types", ""},
      {"only tcp relay", kTcp, "", nullptr, nullptr,
       "GeneralError Hosted Rendezvous error: Asked to complete unsupported offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plattest::LogCapture logs({"HostedRendezvous"}, 0);
    made.clear();
    owner.failure.clear();
    make(c.types);
    std::string action = complete(5);
    action.insert(action.size() - 1, c.extra);
    // The polls of the rendezvous before this one get no actions.
    ASSERT_TRUE(ht::runUntil([&] { return posts() > answers.size(); }));
    while (answers.size() + 1 < posts()) answers.push_back(R"({"poll": 30})");
    reply(action);
    EXPECT_EQ(owner.failure, c.failure);
    EXPECT_EQ(made, c.made ? std::vector<std::string>{c.made} : std::vector<std::string>{});
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << logs.all();
    }
  }
}

TEST_F(Offers, ConnectActionWithoutCorrelationIdIsIgnored) {
  plattest::LogCapture logs({"HostedRendezvous"});
  reply(complete(77));
  std::string action = connect(1);
  size_t at = action.find(R"(["rns/correlation-id")");
  action.erase(at, action.find("]]", at) + 4 - at);
  reply(action);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(record->activeConnectors(), 1u);
  EXPECT_TRUE(logs.contains("Ignoring PeerToPeerConnectAction with no correlation-id")) << logs.all();
  EXPECT_EQ(owner.failure, "");
}

TEST_F(Offers, UnexpectedPrincipalFailsTheListener) {
  ASSERT_TRUE(ht::runUntil([&] { return posts() > 0; }));
  answers.push_back(R"({"poll": 30})");
  make(hosted::HostedRendezvous::kPeerToPeer, "viewer-two");
  ASSERT_TRUE(ht::runUntil([&] { return posts() > 1; }));
  reply(complete(77));
  reply(connect(1));
  EXPECT_EQ(owner.failure,
            "RDVInvalidPrincipal Hosted Rendezvous error: Connection attempt from an unexpected "
            "principal");
  EXPECT_TRUE(log.empty());
}

TEST_F(Offers, UnmatchedOfferIsDroppedAfterTenSeconds) {
  zeltest::ScopedFakeClock clock;
  plattest::LogCapture logs({"HostedRendezvous"});
  reply(complete(77));
  clock.advanceMs(10001);
  reply("");
  EXPECT_TRUE(logs.contains("Dropping pending connection (PeerToPeerConnectAction did not arrive)"))
      << logs.all();
  EXPECT_EQ(record->activeConnectors(), 0u);
  reply(connect(1));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(logs.contains("Ignoring PeerToPeerConnectAction with no pending offer")) << logs.all();
  EXPECT_EQ(owner.failure, "");
}

TEST_F(Offers, HundredAndFirstPendingConnectionIsRefused) {
  plattest::LogCapture logs({"HostedRendezvous"});
  for (int i = 1; i <= 101; i++) {
    reply(complete(i));
    reply(connect(i));
  }
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(rdv->pendingConnections(), 100u);
  EXPECT_TRUE(logs.contains("Dropping incoming connection (100 already pending)")) << logs.all();
  EXPECT_EQ(owner.failure, "");
}

// The data relay's record matches and expires its connectors as the
// peer-to-peer one does; its finished offer carries the application data.
TEST_F(Offers, DataRelayOffersAreMatchedAndExpire) {
  zeltest::ScopedFakeClock clock;
  plattest::LogCapture logs({"HostedRendezvous"});
  make(hosted::HostedRendezvous::kPeerToPeer | hosted::HostedRendezvous::kTcpRelay);
  ASSERT_TRUE(ht::runUntil([&] { return posts() > answers.size(); }));
  while (answers.size() + 1 < posts()) answers.push_back(R"({"poll": 30})");
  reply(completeRelay(40));
  reply(completeRelay(41));
  reply(relayConnect(ids - 1) + ", " + relayConnect(99));
  EXPECT_EQ(log, std::vector<std::string>{"relay " + std::to_string(ids - 1) + " from viewer-one"});
  EXPECT_TRUE(logs.contains("Ignoring DataRelayConnectAction with no matching correlation-id"))
      << logs.all();
  std::string j = journal();
  EXPECT_NE(j.find(R"("relay": "finished )" + std::to_string(ids) + "\""), std::string::npos)
      << j;
  EXPECT_EQ(j.find("refused"), std::string::npos) << j;
  EXPECT_EQ(relayRecord->activeConnectors(), 1u);
  clock.advanceMs(10001);
  reply("");
  EXPECT_TRUE(logs.contains("Dropping pending connection (DataRelayConnectAction did not arrive)"))
      << logs.all();
  EXPECT_EQ(relayRecord->activeConnectors(), 0u);
  reply(relayConnect(ids));
  EXPECT_TRUE(logs.contains("Ignoring DataRelayConnectAction with no pending offer")) << logs.all();
  EXPECT_EQ(rdv->pendingConnections(), 1u);
  EXPECT_EQ(owner.failure, "");
}

// The bound of 100 connections being set up holds across both records.
TEST_F(Offers, BothRecordsShareTheHundredPending) {
  plattest::LogCapture logs({"HostedRendezvous"});
  make(hosted::HostedRendezvous::kPeerToPeer | hosted::HostedRendezvous::kTcpRelay);
  ASSERT_TRUE(ht::runUntil([&] { return posts() > answers.size(); }));
  while (answers.size() + 1 < posts()) answers.push_back(R"({"poll": 30})");
  for (int i = 1; i <= 101; i++) {
    reply(i % 2 ? complete(i) : completeRelay(i));
    reply(i % 2 ? connect(ids) : relayConnect(ids));
  }
  EXPECT_EQ(log.size(), 100u);
  EXPECT_EQ(rdv->pendingConnections(), 100u);
  EXPECT_TRUE(logs.contains("Dropping incoming connection (100 already pending)")) << logs.all();
  EXPECT_EQ(owner.failure, "");
}

}  // namespace
