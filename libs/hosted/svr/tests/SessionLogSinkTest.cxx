// The core's audit sink: what a module posts reaches a stand-in audit
// endpoint as a session-log event.

#include "hosted/svr/SessionLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "Skip.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRequest.h"
#include "hosted/HostedSessionLog.h"
#include "plat/StrMap.h"

namespace {

namespace ht = hosted::testing;
using ssltest::HttpsStandIn;

struct Outcomes : hosted::HostedAuditCallback {
  void auditSucceeded() override { heard++; }
  void auditFailed(const hosted::HostedException&) override { heard++; }
  int heard = 0;
};

TEST(SessionLogSink, ModuleEventsGoOutAsSessionLogEvents) {
  ht::useLoop();
  ht::ProxyEnv proxyEnv;
  if (!ht::LoopbackSigner::instance().ok())
    GTEST_SKIP() << "openssl: " << ht::LoopbackSigner::instance().why();
  HttpsStandIn::Options o;
  o.address = "127.0.0.2";
  o.handler = "from hostedServices import handle\n";
  o.pythonPath = {ht::bedCodecDir()};
  std::string why;
  auto service = HttpsStandIn::start(o, why);
  if (!service) ZEL_SKIP_MISSING() << "HTTPS stand-in: " << why;
  std::string base = "https://127.0.0.2:" + std::to_string(service->port());
  service->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                    R"(/d2"]}}, "/d2": {"connection-broker": {"uris": [")" + base +
                    R"(/cb"]}}}, "audit": {"/cb": [200]}})");
  ht::Content c;
  c.discoveryUri = base + "/dsy";
  c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
  c.configCount = 1;
  ht::TestConfig store(c, "principal-one", "secret-password");
  plat::SharedPtr<hosted::HostedClients> clients(new hosted::HostedClients(store.config, nullptr));
  plat::SharedPtr<hosted::HostedDiscovery> discovery(
      new hosted::HostedDiscovery(store.config, clients));
  Outcomes out;
  hosted::HostedSessionLog log(store.config, &out, clients, discovery);
  hosted::SessionLogSink sink(log);

  plat::StrMap params;
  params[plat::String("chat")] = plat::String("on");
  params[plat::String("none")] = plat::String();
  sink.postAuditEvent("chat_started", nullptr, params);
  ASSERT_TRUE(ht::runUntil([&] { return out.heard == 1; }));
  std::string j = service->journal();
  EXPECT_NE(j.find("\"destinations\": \"CAPS\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"parameters\": [[\"chat\", \"on\"], [\"connectionType\", "
                   "\"direct_connection\"], [\"eventType\", \"chat_started\"]]"),
            std::string::npos)
      << j;
}

}  // namespace
