// Audit events and the session log against a stand-in of the brokering
// services: Discovery names the Connection Broker and the Rendezvous
// service, whose audit endpoints check method, path, destinations,
// "Connection: close" and the body (through the independent BED codec)
// and answer from the statuses the test lists.

#include "hosted/HostedAuditRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "Skip.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedSessionLog.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

struct Outcomes : hosted::HostedAuditCallback {
  void auditSucceeded() override { heard.push_back("ok"); }
  void auditFailed(const hosted::HostedException& e) override {
    heard.push_back(std::string("fail ") + e.errorName() + " " + e.message());
  }
  std::vector<std::string> heard;
};

class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::useLoop();
    if (!ht::LoopbackSigner::instance().ok())
      GTEST_SKIP() << "openssl: " << ht::LoopbackSigner::instance().why();
  }
  bool start() {
    HttpsStandIn::Options o;
    o.address = "127.0.0.2";
    o.handler = "from hostedServices import handle\n";
    o.pythonPath = {ht::bedCodecDir()};
    service = HttpsStandIn::start(o, why_);
    if (!service) return false;
    base = "https://127.0.0.2:" + std::to_string(service->port());
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    store = std::make_unique<ht::TestConfig>(c, "principal-one", "secret-password");
    clients = plat::SharedPtr<hosted::HostedClients>(
        new hosted::HostedClients(store->config, nullptr));
    discovery = plat::SharedPtr<hosted::HostedDiscovery>(
        new hosted::HostedDiscovery(store->config, clients));
    return true;
  }
  // The audit endpoints answer these statuses, one per request.
  void statuses(const std::string& broker, const std::string& rendezvous = "[200]") {
    service->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                      R"(/d2"]}}, "/d2": {"connection-broker": {"uris": [")" + base +
                      R"(/cb"]}, "rendezvous": {"uris": [")" + base +
                      R"(/rdv"]}}}, "audit": {"/cb": )" + broker + R"(, "/rdv": )" +
                      rendezvous + "}}");
  }
  // The audit requests as the stand-in's journal has them.
  std::vector<std::string> audits() const {
    std::vector<std::string> out;
    std::string j = service->journal();
    for (size_t at = 0, end; (end = j.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string line = j.substr(at, end - at);
      if (line.find("/1.6/audit") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  ht::ProxyEnv proxyEnv;
  std::unique_ptr<HttpsStandIn> service;
  std::string base;
  std::unique_ptr<ht::TestConfig> store;
  plat::SharedPtr<hosted::HostedClients> clients;
  plat::SharedPtr<hosted::HostedDiscovery> discovery;
  std::string why_;
};

#define START() \
  if (!start()) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why_

hosted::HostedAuditInfo info(bool viaRendezvous, bool relayed) {
  hosted::HostedAuditInfo i;
  i.viaRendezvous = viaRendezvous;
  i.method = relayed ? 4 : 1;
  i.secretHash = std::string("\x01\x02\x03\x04", 4);
  i.rnsPrincipal = "rns-principal";
  i.cnnPrincipal = "cnn-principal";
  if (relayed) {
    i.relaySessionId = "relay";
    i.hasRelaySessionId = true;
  }
  return i;
}

TEST(AuditParameters, ConnectionEventsNameTheirFields) {
  struct Case {
    const char* event;
    bool relayed;
    const char* text;
  };
  const Case cases[] = {
      {"conn-success-v1", false,
       "event=conn-success-v1 conn-method=peer-to-peer conn-secret-hash=AQIDBA== "
       "conn-rns-principal=rns-principal conn-cnn-principal=cnn-principal "},
      {"conn-end-v1", true,
       "event=conn-end-v1 conn-method=data-relay conn-secret-hash=AQIDBA== "
       "conn-rns-principal=rns-principal conn-cnn-principal=cnn-principal "
       "conn-rly-session-id=cmVsYXk= "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    hosted::BedPtr seq = hosted::HostedAuditRequest::connectionParameters(c.event, info(false, c.relayed));
    std::string text;
    for (const hosted::BedPtr& m : seq->asSeq())
      text += std::string(m->asMap().get("any/name").asString().value()) + "=" +
              m->asMap().get("any/value").asString().value() + " ";
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(Audit, BrokerAuditsGoWithDestinationsAndConnectionClose) {
  START();
  // 503: the audit service is down, counted as delivered; 409 and 500 fail
  // with the plain "Audit" error.
  statuses("[200, 503, 409, 500]");
  Outcomes out;
  hosted::HostedAuditRequest audit(store->config, &out, clients, discovery);
  for (size_t n = 1; n <= 4; n++) {
    audit.sendSuccess(info(false, n == 1));
    ASSERT_TRUE(ht::runUntil([&] { return out.heard.size() == n; }));
  }
  const char* stored = "fail CBAudit Hosted Connection-Broker error: The event could not be stored";
  EXPECT_EQ(out.heard, (std::vector<std::string>{"ok", "ok", stored, stored}));

  std::vector<std::string> sent = audits();
  ASSERT_EQ(sent.size(), 4u);
  for (const std::string& line : sent) {
    EXPECT_NE(line.find("\"method\": \"PUT\", \"path\": \"/cb/1.6/audit\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"destinations\": \"BI\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"connection\": \"close\""), std::string::npos) << line;
    EXPECT_EQ(line.find("refused"), std::string::npos) << line;
  }
  EXPECT_NE(sent[0].find("[\"conn-rly-session-id\", \"cmVsYXk=\"]"), std::string::npos) << sent[0];
  EXPECT_EQ(sent[1].find("conn-rly-session-id"), std::string::npos) << sent[1];
}

TEST_F(Audit, RendezvousAuditFailuresAreNamedRdv) {
  START();
  statuses("[200]", "[409]");
  Outcomes out;
  hosted::HostedAuditRequest audit(store->config, &out, clients, discovery);
  audit.sendEnd(info(true, false));
  ASSERT_TRUE(ht::runUntil([&] { return out.heard.size() == 1; }));
  EXPECT_EQ(out.heard[0], "fail RDVAudit Hosted Rendezvous error: The event could not be stored");
  std::vector<std::string> sent = audits();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"path\": \"/rdv/1.6/audit\""), std::string::npos);
  EXPECT_NE(sent[0].find("[\"event\", \"conn-end-v1\"]"), std::string::npos);
}

TEST_F(Audit, ASecondEventAbandonsTheFirst) {
  START();
  statuses("[200]");
  Outcomes out;
  hosted::HostedAuditRequest audit(store->config, &out, clients, discovery);
  audit.sendSuccess(info(false, false));
  audit.sendEnd(info(false, false));
  ASSERT_TRUE(ht::runUntil([&] { return out.heard.size() == 1; }));
  ht::runPending();
  EXPECT_EQ(out.heard, std::vector<std::string>{"ok"});
  std::vector<std::string> sent = audits();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("conn-end-v1"), std::string::npos);
}

hosted::SessionLogInfo record(bool viaRendezvous, uint32_t kind, bool parlo) {
  hosted::SessionLogInfo i;
  i.viaRendezvous = viaRendezvous;
  i.connKind = kind;
  i.parlo = parlo;
  i.entries["user"] = std::string("alice");
  i.entries["reason"] = std::nullopt;
  return i;
}

TEST(SessionLogParameters, ConnectionTypesAndEntriesInNameOrder) {
  struct Case {
    uint32_t kind;
    bool parlo;
    const char* type;
  };
  const Case cases[] = {
      {0, false, "direct_connection"},     {1, false, "peer_to_peer_connection"},
      {2, false, "data_relay_connection"}, {3, false, "peer_to_peer_connection"},
      {4, false, "data_relay_connection"}, {0, true, "direct_connection_Parlo"},
      {1, true, "peer_to_peer_connection_Parlo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    hosted::SessionLogInfo i = record(false, c.kind, c.parlo);
    i.entries["eventType"] = std::string("overridden");
    hosted::BedPtr seq = hosted::HostedSessionLog::parameters("connection_end", i);
    std::string text;
    for (const hosted::BedPtr& m : seq->asSeq())
      text += std::string(m->asMap().get("any/name").asString().value()) + "=" +
              m->asMap().get("any/value").asString().value() + " ";
    EXPECT_EQ(text, std::string("connectionType=") + c.type + " eventType=connection_end user=alice ");
  }
}

TEST_F(Audit, SessionLogDeliversEventsInOrderWithOneOutcomeEach) {
  START();
  statuses("[200, 409, 200]");
  Outcomes out;
  plattest::LogCapture log({"HostedSessionLog"});
  hosted::HostedSessionLog sessionLog(store->config, &out, clients, discovery);
  sessionLog.sendAuthSuccess(record(false, 0, false));
  sessionLog.sendConnEnd(record(false, 2, false));
  sessionLog.sendConnFail(record(false, 1, true));
  ASSERT_TRUE(ht::runUntil([&] { return out.heard.size() == 3; }));
  ht::runPending();
  EXPECT_EQ(out.heard,
            (std::vector<std::string>{
                "ok", "fail CBAudit Hosted Connection-Broker error: The event could not be stored",
                "ok"}));
  EXPECT_EQ(sessionLog.pending(), 0u);
  EXPECT_TRUE(log.has("HostedSessionLog:   reason=<null>"));
  EXPECT_TRUE(log.has("HostedSessionLog:   conn=peer_to_peer_connection_Parlo"));

  std::vector<std::string> sent = audits();
  ASSERT_EQ(sent.size(), 3u);
  const char* types[] = {"connection_authentication_success", "connection_end", "connection_fail"};
  for (size_t n = 0; n < 3; n++) {
    SCOPED_TRACE(types[n]);
    EXPECT_NE(sent[n].find("\"destinations\": \"CAPS\""), std::string::npos) << sent[n];
    EXPECT_NE(sent[n].find(std::string("[\"eventType\", \"") + types[n] + "\"]"),
              std::string::npos)
        << sent[n];
    EXPECT_EQ(sent[n].find("reason"), std::string::npos) << sent[n];
  }
}

// While the audit endpoint says nothing, the waiting events are bounded:
// the oldest waiting one goes, and its owner hears it failed.
TEST_F(Audit, SessionLogQueueIsBoundedWhileTheEndpointStalls) {
  START();
  statuses("[200]");
  service->pause();
  Outcomes out;
  {
    hosted::HostedSessionLog sessionLog(store->config, &out, clients, discovery);
    const size_t posted = hosted::HostedSessionLog::kMaxWaiting + 3;
    for (size_t n = 0; n < posted; n++) sessionLog.sendConnEnd(record(n % 2 == 0, 0, false));
    EXPECT_EQ(sessionLog.pending(), hosted::HostedSessionLog::kMaxWaiting + 1);
    // Events 1 and 2 (behind the one in flight) went: a broker's, then a
    // rendezvous' event.
    EXPECT_EQ(out.heard,
              (std::vector<std::string>{
                  "fail CBAudit Hosted Connection-Broker error: The event could not be stored",
                  "fail RDVAudit Hosted Rendezvous error: The event could not be stored"}));
    ht::runPending();
  }
  // Gone with its events, and none heard of.
  service->resume();
  ht::runPending();
  EXPECT_EQ(out.heard.size(), 2u);
}

}  // namespace
