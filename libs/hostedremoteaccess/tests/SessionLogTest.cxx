// The session log of a real server core: the events of cloud connections
// (through the data relay stand-in) and, with "_SessionLogDirect", of TCP
// connections reach the hosted services' stand-in audit endpoint with
// their fields; other modules' audit posts go the same way.

#include "hostedremoteaccess/SModuleSessionLog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "CloudLink.h"
#include "HostedServiceTestSupport.h"
#include "HostedServicesStandIn.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SFeatureSessionLog.h"
#include "io/TcpIo.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/StrMap.h"
#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"
#include "rdr/MemInStream.h"
#include "svr/SServerRfb.h"

namespace hostedremoteaccess {
namespace {

using capstest::joinedRecord;
using ssltest::HttpsStandIn;
namespace ht = hosted::testing;
using Event = std::map<std::string, std::string>;

constexpr const char* kUpdateId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The connections the core had, for postAuditEvent.
struct ConnWatch : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn& conn, int phase) override {
    if (phase == 4) running = &conn;
  }
  void connRemoved(svr::SConn& conn, int) override {
    if (running == &conn) running = nullptr;
  }
  svr::SConn* running = nullptr;
};

// A 3.8 viewer with security type None, or a type the server does not
// offer.
struct LogViewer {
  LogViewer(int fd, rfbtest::RfbTestClient::Wait wait) : c(fd, std::move(wait)) {}
  // True when the server accepted.
  bool security(char type = '\1') {
    c.readServerVersion();
    c.sendVersion(3, 8);
    c.read(c.u8());
    c.write(std::string(1, type));
    try {
      return c.u32() == 0;
    } catch (rfbtest::ClientError&) {
      return false;
    }
  }
  void init() {
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    c.readServerInit();
  }
  rfbtest::RfbTestClient c;
};

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::isAppInfoSet()) os::setAppInfo("zel-sessionlog-test", "zel", "zel", nullptr, nullptr);
    capstest::ensureBootstrapParams();
    if (!ht::LoopbackSigner::instance().ok()) {
      why = "openssl: " + ht::LoopbackSigner::instance().why();
      return;
    }
    service = hostedtest::startHostedServices(ht::bedCodecDir(), why);
    if (!service) return;
    const std::string base = "https://127.0.0.2:" + std::to_string(service->port());
    setAudit("[200]");
    ht::Content c;
    c.discoveryUri = base + "/dsy";
    c.bootstrapUris = {"https://127.0.0.1:1/bootstrap"};
    c.configCount = 1;
    config = std::make_unique<ht::TestConfig>(c, "principal-1", "principal-password");
    clients = plat::SharedPtr<hosted::HostedClients>(
        new hosted::HostedClients(config->config, nullptr));
    client = std::make_unique<CapsClient>(config->config, clients.get(), &servers);
    store = std::make_unique<os::PersistentStoreFile>((dir / "store").c_str());
    bed = std::make_unique<PersistedBed>(store.get(), false, nullptr);
    f.core->getServer()->addConnObserver(&watch);
  }
  void TearDown() override {
    // A cloud connection tells its link as it goes: the links go last.
    for (auto& link : links)
      link->closeViewer();
    f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; });
    f.settle();
    links.clear();
    f.removeModules();
    if (service) f.core->getServer()->removeConnObserver(&watch);
    f.settle();
  }
  void setAudit(const std::string& statuses) {
    const std::string base = "https://127.0.0.2:" + std::to_string(service->port());
    service->setState(R"({"services": {"/dsy": {"discovery": {"uris": [")" + base +
                      R"(/d2"]}}, "/d2": {"connection-broker": {"uris": [")" + base +
                      R"(/cb"]}}}, "audit": {"/cb": )" + statuses + "}}");
  }
  void start(bool joined = true) {
    if (joined) bed->write(*joinedRecord().toBed());
    join = std::make_unique<JoinMgr>(nullptr, config->config, client.get(), bed.get(), kUpdateId);
    module = f.addModule(new SModuleSessionLog(f.core.get(), join.get(), clients));
  }
  // The parameters of every audit request so far.
  std::vector<Event> events() const {
    std::vector<Event> out;
    const std::string j = service->journal();
    size_t at = 0;
    while (at < j.size()) {
      size_t end = j.find('\n', at);
      if (end == std::string::npos) end = j.size();
      const std::string line = j.substr(at, end - at);
      at = end + 1;
      // Only the noted parameters: the rest of the line (the request's raw
      // bytes) need not be JSON this parser takes.
      const size_t p = line.find("\"parameters\": [");
      if (p == std::string::npos) continue;
      const size_t from = p + strlen("\"parameters\": ");
      rdr::MemInStream in(line.data() + from, int(line.size() - from));
      plat::JsonParser parser(in);
      auto value = parser.parseValue(0);
      const plat::JsonArray* params = &value->asArray();
      Event e;
      for (const auto& p : *params)
        e[p->asArray().at(0)->asString().get()] = p->asArray().at(1)->asString().get();
      out.push_back(e);
    }
    return out;
  }
  bool eventsArrive(size_t n) {
    return f.runUntil([&] { return events().size() >= n; });
  }
  // The event types so far.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const Event& e : events())
      out.push_back(e.count("eventType") ? e.at("eventType") : "?");
    return out;
  }
  // A cloud connection handed to the core; its viewer.
  std::unique_ptr<LogViewer> cloudViewer(const char* label) {
    links.push_back(std::make_unique<cloudtest::CloudLink>());
    cloudtest::CloudLink& link = *links.back();
    cloudtest::CloudLink::Peer peer;
    peer.label = label;
    peer.email = "viewer@example.com";
    if (!link.start(peer, "s" + std::to_string(links.size())) ||
        !f.runUntil([&] { return link.ready() || link.failed(); }) || !link.ready()) {
      ADD_FAILURE() << "cloud link: " << link.why();
      return nullptr;
    }
    f.core->getIoAcceptor()->ioAccept(io::IoPtr(link.takeServerEnd({})));
    return std::make_unique<LogViewer>(link.viewerFd(), f.wait());
  }
  void closeCloudViewer() {
    links.back()->closeViewer();
    f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; });
  }

  sessionext::CoreFixture f;
  ht::ProxyEnv proxy;
  zeltest::TempDir dir{"zel-sessionlog"};
  std::string why;
  std::unique_ptr<HttpsStandIn> service;
  std::unique_ptr<ht::TestConfig> config;
  plat::SharedPtr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<PersistedBed> bed;
  std::unique_ptr<JoinMgr> join;
  SModuleSessionLog* module = nullptr;  // owned by f
  ConnWatch watch;
  std::vector<std::unique_ptr<cloudtest::CloudLink>> links;
};

#define NEED_SERVICE() \
  if (!service) ZEL_SKIP_MISSING() << why

const char* field(const Event& e, const char* name) {
  auto it = e.find(name);
  return it == e.end() ? "<absent>" : it->second.c_str();
}

TEST_F(SessionLogTest, CloudConnectionsReportHowTheyEnded) {
  NEED_SERVICE();
  enum Ending { kRefusedType, kGoneAfterAuth, kGoneWhileRunning };
  const struct {
    const char* name;
    Ending ending;
    std::vector<std::string> types;
    std::vector<bool> reasons;
  } cases[] = {
      {"authentication fails", kRefusedType,
       {"connection_authentication_fail", "connection_end"}, {true, false}},
      {"fails after authentication", kGoneAfterAuth,
       {"connection_authentication_success", "connection_fail"}, {false, true}},
      {"ends while running", kGoneWhileRunning,
       {"connection_authentication_success", "connection_end"}, {false, false}},
  };
  start();
  sessionext::sessions().name = "ann";
  sessionext::sessions().perms = "v";
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = cloudViewer("2001:DB8:0::7");
    ASSERT_TRUE(v);
    const bool accepted = v->security(c.ending == kRefusedType ? '\x7f' : '\1');
    EXPECT_EQ(accepted, c.ending != kRefusedType);
    if (c.ending == kGoneWhileRunning) {
      v->init();
      ASSERT_TRUE(f.runUntil([&] { return watch.running != nullptr; }));
    }
    closeCloudViewer();
    ASSERT_TRUE(eventsArrive(seen + c.types.size()));
    f.runFor(100);
    const std::vector<Event> all = events();
    ASSERT_EQ(all.size(), seen + c.types.size());
    for (size_t i = 0; i < c.types.size(); i++) {
      SCOPED_TRACE(c.types[i]);
      const Event& e = all[seen + i];
      EXPECT_STREQ(field(e, "eventType"), c.types[i].c_str());
      EXPECT_STREQ(field(e, "connectionType"), "data_relay_connection");
      EXPECT_STREQ(field(e, "serverId"), "srv-1");
      EXPECT_STREQ(field(e, "serverName"), "host-a");
      EXPECT_STREQ(field(e, "teamId"), "team-1");
      EXPECT_STREQ(field(e, "serverIp"), "127.0.0.1");
      EXPECT_STREQ(field(e, "viewerId"), "2001:db8::7") << "without brackets";
      EXPECT_STREQ(field(e, "email"), "viewer@example.com");
      EXPECT_EQ(e.count("reason") == 1, c.reasons[i]) << field(e, "reason");
      const bool success = c.types[i] == "connection_authentication_success";
      EXPECT_EQ(e.count("permissions") == 1, success);
      if (success) {
        EXPECT_STREQ(field(e, "userId"), "ann");
        EXPECT_STREQ(field(e, "permissions"), kxauth::Permissions("v").toString());
      }
    }
    seen = all.size();
  }
}

// A TCP connection over ::1, accepted by the core.
int ipv6Viewer(sessionext::CoreFixture& f, std::string& why) {
  const int l = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    why = "no IPv6 loopback";
    if (l >= 0) close(l);
    return -1;
  }
  const int v = socket(AF_INET6, SOCK_STREAM, 0);
  if (connect(v, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    why = "no IPv6 loopback";
    close(v);
    close(l);
    return -1;
  }
  const int s = accept(l, nullptr, nullptr);
  close(l);
  f.core->getIoAcceptor()->ioAccept(io::IoPtr(new io::TcpIo(s)));
  f.fds.push_back(v);
  return v;
}

TEST_F(SessionLogTest, DirectConnectionsOnlyWithTheParameter) {
  NEED_SERVICE();
  start();
  sessionext::sessions().name = "bob";
  sessionext::sessions().perms = "v";
  for (const char* direct : {"0", "1"}) {
    SCOPED_TRACE(direct);
    zeltest::ScopedParam p("_SessionLogDirect", direct);
    ASSERT_TRUE(p.ok());
    const size_t before = events().size();
    std::string whyNot;
    const int fd = ipv6Viewer(f, whyNot);
    if (fd < 0) ZEL_SKIP_MISSING() << whyNot;
    LogViewer v(fd, f.wait());
    ASSERT_TRUE(v.security());
    v.init();
    ASSERT_TRUE(f.runUntil([&] { return watch.running != nullptr; }));
    // A post about the connection goes out as its events do.
    f.core->getAuditEventMgr()->postAuditEvent("chat_started", watch.running, plat::StrMap());
    close(fd);
    f.fds.pop_back();
    ASSERT_TRUE(f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; }));
    if (std::string(direct) == "0") {
      f.runFor(300);
      EXPECT_EQ(events().size(), before);
      continue;
    }
    ASSERT_TRUE(eventsArrive(before + 3));
    const std::vector<Event> all = events();
    const Event& e = all[before];
    EXPECT_STREQ(field(e, "eventType"), "connection_authentication_success");
    EXPECT_STREQ(field(e, "connectionType"), "direct_connection");
    EXPECT_STREQ(field(e, "viewerIp"), "::1") << "without brackets";
    EXPECT_STREQ(field(e, "serverIp"), "::1");
    EXPECT_STREQ(field(e, "userId"), "bob");
    EXPECT_STREQ(field(e, "viewerId"), "<absent>");
    EXPECT_STREQ(field(e, "email"), "<absent>");
    EXPECT_STREQ(field(all[before + 1], "eventType"), "chat_started");
    EXPECT_STREQ(field(all[before + 1], "viewerIp"), "::1");
    EXPECT_STREQ(field(all[before + 2], "eventType"), "connection_end");
  }
}

TEST_F(SessionLogTest, PostedAuditEventsWithAndWithoutAConnection) {
  NEED_SERVICE();
  start();
  sessionext::sessions().name = "ann";
  sessionext::sessions().perms = "v";
  plat::StrMap fields;
  fields[plat::String("b")] = plat::String("2");
  fields[plat::String("a")] = plat::String("1");
  score::AuditEventMgr* mgr = f.core->getAuditEventMgr();
  ASSERT_EQ(mgr, static_cast<score::AuditEventMgr*>(module)) << "the core's audit sink";
  mgr->postAuditEvent("chat_started", nullptr, fields);
  mgr->postAuditEvent("recording_started", nullptr, plat::StrMap());
  ASSERT_TRUE(eventsArrive(2));
  std::vector<Event> all = events();
  EXPECT_EQ(all[0], (Event{{"eventType", "chat_started"},
                           {"connectionType", "direct_connection"},
                           {"serverId", "srv-1"},
                           {"serverName", "host-a"},
                           {"teamId", "team-1"},
                           {"eventBody", R"({"a":"1","b":"2"})"}}));
  EXPECT_STREQ(field(all[1], "eventBody"), "<absent>");

  auto v = cloudViewer("Viewer");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->security());
  v->init();
  ASSERT_TRUE(f.runUntil([&] { return watch.running != nullptr; }));
  ASSERT_TRUE(eventsArrive(3));
  mgr->postAuditEvent("chat_started", watch.running, fields);
  ASSERT_TRUE(eventsArrive(4));
  all = events();
  EXPECT_STREQ(field(all[3], "eventType"), "chat_started");
  EXPECT_STREQ(field(all[3], "connectionType"), "data_relay_connection");
  EXPECT_STREQ(field(all[3], "viewerId"), "[Viewer]");
  EXPECT_STREQ(field(all[3], "userId"), "ann");
  EXPECT_STREQ(field(all[3], "permissions"), kxauth::Permissions("v").toString());
  EXPECT_STREQ(field(all[3], "eventBody"), R"({"a":"1","b":"2"})");
  closeCloudViewer();
  ASSERT_TRUE(eventsArrive(5));
}

TEST_F(SessionLogTest, NothingIsLoggedWhileNotJoinedOrAfterLeaving) {
  NEED_SERVICE();
  sessionext::sessions().perms = "v";
  {
    start(false);
    EXPECT_FALSE(module->active());
    module->postAuditEvent("chat_started", nullptr, plat::StrMap());
    auto v = cloudViewer("Viewer");
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->security());
    closeCloudViewer();
    f.runFor(300);
    EXPECT_TRUE(events().empty());
    f.removeModules();
    join.reset();
  }
  start(true);
  EXPECT_TRUE(module->active());
  auto v = cloudViewer("Viewer");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->security());
  ASSERT_TRUE(eventsArrive(1));
  // Another process left the directory; the running server takes it up.
  bed->remove();
  join->reload();
  EXPECT_FALSE(module->active());
  closeCloudViewer();
  f.runFor(300);
  EXPECT_EQ(types(), std::vector<std::string>{"connection_authentication_success"});
}

TEST_F(SessionLogTest, AFailedPostIsOnlyLogged) {
  NEED_SERVICE();
  setAudit("[500]");
  start();
  plattest::LogCapture log({"SModuleSessionLog"});
  module->postAuditEvent("chat_started", nullptr, plat::StrMap());
  ASSERT_TRUE(f.runUntil([&] { return log.hasTextStarting("Error: "); })) << log.all();
  EXPECT_TRUE(module->active());
}

TEST_F(SessionLogTest, TheFeatureMakesTheModuleTheCoresAuditSink) {
  NEED_SERVICE();
  bed->write(*joinedRecord().toBed());
  join = std::make_unique<JoinMgr>(nullptr, config->config, client.get(), bed.get(), kUpdateId);
  SFeatureSessionLog feature(&sessionext::coreFeatures(), join.get(), clients);
  EXPECT_STREQ(feature.getName(), "SessionLog");
  score::AuditEventMgr* before = f.core->getAuditEventMgr();
  feature.createModules(f.core.get());
  auto* created = dynamic_cast<SModuleSessionLog*>(feature.findModule(f.core.get()));
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->active());
  EXPECT_EQ(f.core->getAuditEventMgr(), static_cast<score::AuditEventMgr*>(created));
  EXPECT_NE(before, f.core->getAuditEventMgr());
  feature.removeModules(f.core.get());
  EXPECT_EQ(f.core->getAuditEventMgr(), nullptr) << "no sink left pointing at a deleted module";
}

// A join manager whose services could not be set up (here: an installed
// configuration package it refuses) has no credentials to read: the module
// is made, stays inactive and logs nothing.
TEST_F(SessionLogTest, AJoinManagerWithoutServicesLeavesTheModuleInactive) {
  zeltest::TrustedDir sysDir("zel-sessionlog-etc");
  if (!sysDir.ok()) ZEL_SKIP_MISSING() << sysDir.whyNot();
  {
    FILE* pkg = fopen((sysDir.path() + "/CloudConfig.pkg").c_str(), "w");
    ASSERT_TRUE(pkg);
    fputs("not a package", pkg);
    fclose(pkg);
  }
  const std::string userDir = dir / "user";
  const char* oldSys = os::sysConfDir();
  const char* oldUser = os::userConfigDir();
  const std::string savedSys = oldSys ? oldSys : "", savedUser = oldUser ? oldUser : "";
  os::setSysConfDir(sysDir.path().c_str());
  os::setUserConfigDir(userDir.c_str());
  JoinMgr broken(nullptr, kUpdateId);
  os::setSysConfDir(oldSys ? savedSys.c_str() : nullptr);
  os::setUserConfigDir(oldUser ? savedUser.c_str() : nullptr);
  ASSERT_FALSE(broken.hasCredentials());
  ASSERT_NE(broken.initError(), nullptr);
  EXPECT_FALSE(broken.credentialsData().isJoined());
  auto* m = f.addModule(new SModuleSessionLog(f.core.get(), &broken, clients));
  EXPECT_FALSE(m->active());
  f.removeModules();
}

TEST(SessionLogAddresses, HostOfAnAddressText) {
  const struct {
    const char* text;
    const char* host;  // null: does not parse
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.7:5900", "192.0.2.7"},
      {"192.0.2.7::5900", "192.0.2.7"},
      {"[2001:db8::7]::5900", "2001:db8::7"},
      {"[2001:db8::7]:5900", "2001:db8::7"},
      {"2001:db8::7", "2001:db8::7"},
      {"192.0.2.7::5900 (via 198.51.100.1::3478)", "192.0.2.7"},
      {"relay.example.com", "relay.example.com"},
      {"", nullptr},
      {"[2001:db8::7", nullptr},
      {"[2001:db8::7]x", nullptr},
      {"host:port", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.host) {
      EXPECT_THROW(addressHost(c.text), plat::Exception);
      continue;
    }
    EXPECT_EQ(addressHost(c.text), c.host);
  }
}

}  // namespace
}  // namespace hostedremoteaccess
