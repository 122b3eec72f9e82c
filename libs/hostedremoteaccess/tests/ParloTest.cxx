// Guest connections by code on a real server core: codes from the
// directory's HTTPS stand-in, published status, and the accept-or-reject
// question of connections by code between the core and a test UI end.

#include "hostedremoteaccess/SModuleParlo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "CloudLink.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "SessionExtFixture.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SFeatureParlo.h"
#include "io/TcpIo.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/Base64.h"
#include "smisc/SModuleQueryConnect.h"
#include "svr/SServerRfb.h"

namespace hostedremoteaccess {
namespace {

using capstest::joinedRecord;
using ssltest::HttpsStandIn;
namespace ht = hosted::testing;

constexpr const char* kUpdateId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kCodePath = "POST /n1/directory/1.0/servers/srv-1/code";

std::string base64(const std::string& text) {
  char* e = plat::base64Encode(int(text.size()), text.data());
  std::string out(e);
  delete[] e;
  return out;
}

// What the core's connections went through.
struct ConnWatch : svr::ConnNotifier::Callback {
  void connPhase(svr::SConn& conn, int phase) override {
    if (phase == 2 && conn.session()) perms.push_back(conn.session()->permissions.toString());
  }
  void connRemoved(svr::SConn& conn, int) override {
    const rfb::ConnClose& r = conn.getCloseReason();
    closes.push_back(r.type() ? r.type() : "");
  }
  std::vector<std::string> perms;
  std::vector<std::string> closes;
};

// A 3.8 viewer with security type None.
struct CodeViewer {
  CodeViewer(int fd, rfbtest::RfbTestClient::Wait wait) : c(fd, std::move(wait)) {}
  void chooseNone() {
    c.readServerVersion();
    c.sendVersion(3, 8);
    c.read(c.u8());
    c.write(std::string(1, '\1'));
  }
  // Empty when accepted, else the reason; "closed" without one.
  std::string result() {
    uint32_t r;
    try {
      r = c.u32();
    } catch (rfbtest::ClientError&) {
      return "closed";
    }
    if (r == 0) return "";
    return c.read(c.u32());
  }
  void init() {
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    c.readServerInit();
  }
  rfbtest::RfbTestClient c;
};

std::string text8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

class ParloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::isAppInfoSet()) os::setAppInfo("zel-parlo-test", "zel", "zel", nullptr, nullptr);
    capstest::ensureBootstrapParams();
    HttpsStandIn::Options o;
    o.handler = capstest::kRouteHandler;
    // A numeric address: no name lookup, whose answer would come through
    // the process's main loop rather than the core's.
    o.address = "127.0.0.1";
    o.names = {o.address};
    service = HttpsStandIn::start(o, why);
    if (!service) return;
    config = capstest::makeConfig(capstest::package(HttpsStandIn::rootPem()));
    clients = std::make_unique<hosted::HostedClients>(config, nullptr);
    servers.nodes = service->url("/n1");
    client = std::make_unique<CapsClient>(config, clients.get(), &servers);
    store = std::make_unique<os::PersistentStoreFile>((dir / "store").c_str());
    bed = std::make_unique<PersistedBed>(store.get(), false, nullptr);
    f.core->getServer()->addConnObserver(&watch);
  }
  void TearDown() override {
    f.removeModules();
    if (service) f.core->getServer()->removeConnObserver(&watch);
    f.settle();
  }
  // The join manager over the record (none: not joined) and the two modules.
  void start(const SCredentialsData* record) {
    if (record) bed->write(*record->toBed());
    join = std::make_unique<JoinMgr>(nullptr, config, client.get(), bed.get(), kUpdateId);
    queryConnect = f.addModule(new smisc::SModuleQueryConnect(f.core.get()));
    parlo = f.addModule(new SModuleParlo(f.core.get(), join.get(), queryConnect));
  }
  std::vector<std::string> results() const { return f.ui.bodies("parloGenerateResult"); }
  size_t codeRequests() const {
    size_t n = 0;
    for (const auto& r : service->requests())
      if (r.method == "POST" && r.path.find("/code") != std::string::npos) n++;
    return n;
  }
  // A viewer over TCP whose connection carries flags.
  CodeViewer tcpViewer(const std::vector<std::string>& flags) {
    int serverFd = -1;
    const int fd = f.listener.connect(&serverFd);
    auto* io = new io::TcpIo(serverFd);
    for (const std::string& flag : flags)
      io->addFlag(flag.c_str());
    f.core->getIoAcceptor()->ioAccept(io::IoPtr(io));
    f.fds.push_back(fd);
    return CodeViewer(fd, f.wait());
  }
  void answer(const std::string& perms, bool accepted) {
    f.uiSend("parloQueryResult", text8(perms) + std::string(1, accepted ? '\1' : '\0'));
  }

  // First: its loop is the thread's for everything made after it.
  sessionext::CoreFixture f;
  ht::ProxyEnv proxy;
  zeltest::TempDir dir{"zel-parlo"};
  std::string why;
  std::unique_ptr<HttpsStandIn> service;
  plat::SharedPtr<hosted::HostedConfig> config;
  std::unique_ptr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<PersistedBed> bed;
  std::unique_ptr<JoinMgr> join;
  smisc::SModuleQueryConnect* queryConnect = nullptr;  // owned by f
  SModuleParlo* parlo = nullptr;                       // owned by f
  ConnWatch watch;
};

#define NEED_SERVICE() \
  if (!service) ZEL_SKIP_MISSING() << why

std::string resultBody(const std::string& code, int64_t duration) {
  std::string out = text8(code);
  for (int i = 7; i >= 0; i--)
    out.push_back(char(uint64_t(duration) >> (8 * i)));
  return out;
}

TEST_F(ParloTest, GenerateAnswersWithTheCodeOrAnError) {
  NEED_SERVICE();
  const std::string date = R"("headers": [["Date", "Tue, 01 Jan 2030 00:00:00 GMT"]])";
  const struct {
    const char* name;
    std::string answer;
    std::string code;  // empty: parloGenerateError
    int64_t duration;
  } cases[] = {
      {"ten minutes after the reply's Date",
       "{" + date + R"(, "body": {"code": "482913", "expiry": "2030-01-01T00:10:00Z"}})",
       "482913", 6000000000},
      {"201", "{\"status\": 201, " + date + R"(, "body": {"code": "1", "expiry": "2030-01-01T00:10:00Z"}})",
       "", 0},
      {"no code", "{" + date + R"(, "body": {"expiry": "2030-01-01T00:10:00Z"}})", "", 0},
      {"code not a string", "{" + date + R"(, "body": {"code": 5, "expiry": "2030-01-01T00:10:00Z"}})",
       "", 0},
      {"expiry not a time", "{" + date + R"(, "body": {"code": "1", "expiry": "soon"}})", "", 0},
      {"refused", R"({"status": 403, "body": {}})", "", 0},
  };
  SCredentialsData record = joinedRecord();
  start(&record);
  plattest::LogCapture log({"SModuleParlo", "DirCodeGenerate", "CapsRequest", "CapsClient"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.ui.got.clear();
    service->setRoutes("{\"" + std::string(kCodePath) + "\": " + c.answer + "}");
    const size_t before = codeRequests();
    // The second while the first runs is ignored.
    f.uiSend("parloGenerate", "");
    f.uiSend("parloGenerate", "");
    ASSERT_TRUE(f.runUntil([&] {
      return f.ui.count("parloGenerateResult") + f.ui.count("parloGenerateError") > 0;
    }));
    f.runFor(50);
    EXPECT_EQ(codeRequests(), before + 1);
    EXPECT_FALSE(parlo->generating());
    if (c.code.empty()) {
      EXPECT_EQ(f.ui.count("parloGenerateError"), 1u);
      EXPECT_TRUE(results().empty());
      EXPECT_TRUE(log.hasTextStarting("Code generation failed with error: ")) << log.all();
    } else {
      EXPECT_EQ(results(), std::vector<std::string>{resultBody(c.code, c.duration)}) << log.all();
      EXPECT_EQ(f.ui.count("parloGenerateError"), 0u);
    }
  }
  // Every request went with the server's basic credentials.
  for (const auto& r : service->requests()) {
    const std::string* auth = r.header("Authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, "Basic " + base64("srv-1:server-secret"));
  }
}

TEST_F(ParloTest, GenerateWithoutCredentialsAnswersErrorWithoutARequest) {
  NEED_SERVICE();
  start(nullptr);
  plattest::LogCapture log({"SModuleParlo"});
  f.uiSend("parloGenerate", "");
  ASSERT_TRUE(f.uiWaitFor("parloGenerateError", 1));
  EXPECT_FALSE(parlo->generating());
  EXPECT_EQ(codeRequests(), 0u);
  EXPECT_TRUE(log.hasTextStarting("Code generation failed with error: [Hosted/CAPSNoCreds] "))
      << log.all();
  // Again: a new attempt, not a stuck one.
  f.uiSend("parloGenerate", "");
  ASSERT_TRUE(f.uiWaitFor("parloGenerateError", 2));
}

TEST_F(ParloTest, TheStatusNodeShowsWhetherCodesMayBeOffered) {
  NEED_SERVICE();
  const struct {
    const char* name;
    bool joined;
    const char* principal;
    const char* enable;
    bool shown;
  } cases[] = {
      {"joined", true, "principal-1", "1", true},
      {"switched off", true, "principal-1", "0", false},
      {"no principal", true, nullptr, "1", false},
      {"not joined", false, nullptr, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam enable("ParloInboundEnable", c.enable);
    ASSERT_TRUE(enable.ok());
    SCredentialsData record = joinedRecord(c.principal);
    start(c.joined ? &record : nullptr);
    f.core->updateStatus();
    EXPECT_EQ(f.core->getInfoDb()->findNode("Dlg/Parlo") != nullptr, c.shown);
    if (c.shown) {
      // Another process left the directory; the running server takes it up.
      bed->remove();
      join->reload();
      EXPECT_EQ(f.core->getInfoDb()->findNode("Dlg/Parlo"), nullptr) << "gone on leaving";
    }
    f.removeModules();
    EXPECT_EQ(f.core->getInfoDb()->findNode("Dlg/Parlo"), nullptr) << "removed with the module";
    EXPECT_EQ(f.core->getInfoDb()->findNode("Dlg"), nullptr) << "and the parent it made";
    join.reset();
    bed->remove();
  }
}

TEST_F(ParloTest, TheUserDecidesWithWhichPermissionsAGuestProceeds) {
  NEED_SERVICE();
  const struct {
    const char* name;
    std::string perms;
    bool accepted;
    bool proceeds;
    const char* log;
  } cases[] = {
      {"accepted to view", "v", true, true, nullptr},
      {"rejected", "v", false, false, nullptr},
      {"accepted with nothing", "0", true, false, nullptr},
      // Fail closed: the parser's part-built set does not let the guest in.
      {"accepted with a text that does not parse", "v?", true, false,
       "Query returned bad permissions: "},
  };
  SCredentialsData record = joinedRecord();
  start(&record);
  sessionext::sessions().perms = "f";
  sessionext::sessions().name = "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plattest::LogCapture log({"SModuleParlo"});
    watch.perms.clear();
    f.ui.got.clear();
    CodeViewer v = tcpViewer({"requiresQuery", "parlo"});
    v.chooseNone();
    ASSERT_TRUE(f.uiWaitFor("parloQuery", 1));
    EXPECT_EQ(f.ui.bodies("parloQuery")[0], text8("") + text8(""));
    EXPECT_EQ(parlo->pendingQuery() != nullptr, true);
    answer(c.perms, c.accepted);
    const std::string result = v.result();
    EXPECT_EQ(parlo->pendingQuery(), nullptr);
    if (c.proceeds) {
      EXPECT_EQ(result, "");
      v.init();
      ASSERT_EQ(watch.perms.size(), 1u);
      EXPECT_EQ(watch.perms[0], kxauth::Permissions("v").toString());
    } else {
      EXPECT_EQ(result, loc::translate("svr_sconn_queryconnect_reject"));
      EXPECT_TRUE(watch.perms.empty());
    }
    if (c.log) {
      EXPECT_TRUE(log.hasTextStarting(c.log)) << log.all();
    }
    EXPECT_EQ(f.ui.count("parloQueryCancel"), 0u);
    close(f.fds.back());
    f.fds.pop_back();
    ASSERT_TRUE(f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; }));
  }
  // An answer with no question pending is dropped.
  answer("v", true);
  f.runFor(50);
  EXPECT_EQ(parlo->pendingQuery(), nullptr);
}

TEST_F(ParloTest, ASecondGuestMeanwhileIsRefusedAndAWithdrawnQueryCancelled) {
  NEED_SERVICE();
  SCredentialsData record = joinedRecord();
  start(&record);
  sessionext::sessions().perms = "f";
  CodeViewer first = tcpViewer({"requiresQuery", "parlo"});
  first.chooseNone();
  ASSERT_TRUE(f.uiWaitFor("parloQuery", 1));
  CodeViewer second = tcpViewer({"requiresQuery", "parlo"});
  second.chooseNone();
  EXPECT_EQ(second.result(), loc::translate("smisc_queryconnect_already"));
  ASSERT_TRUE(f.runUntil([&] { return !watch.closes.empty(); }));
  EXPECT_EQ(watch.closes[0], "ServerInUse");
  EXPECT_EQ(f.ui.count("parloQuery"), 1u);
  EXPECT_EQ(f.ui.count("parloQueryCancel"), 0u) << "the refused one was never asked about";
  // The first one's answer still reaches it.
  answer("v", true);
  EXPECT_EQ(first.result(), "");
  first.init();

  // A guest that goes while asked about withdraws the question.
  CodeViewer gone = tcpViewer({"requiresQuery", "parlo"});
  gone.chooseNone();
  ASSERT_TRUE(f.uiWaitFor("parloQuery", 2));
  close(f.fds.back());
  f.fds.pop_back();
  ASSERT_TRUE(f.uiWaitFor("parloQueryCancel", 1));
  EXPECT_EQ(parlo->pendingQuery(), nullptr);
  EXPECT_EQ(f.ui.bodies("parloQueryCancel")[0], "");
}

TEST_F(ParloTest, TheQueryNamesTheCloudViewerCutOnACharacterBoundary) {
  NEED_SERVICE();
  SCredentialsData record = joinedRecord();
  start(&record);
  sessionext::sessions().perms = "f";
  // 254 bytes, then a two-byte character that would end at 256.
  const std::string longName = std::string(254, 'n') + "\xc3\xa9" + "tail";
  cloudtest::CloudLink link;
  cloudtest::CloudLink::Peer peer;
  peer.userName = longName;
  peer.email = "guest@example.com";
  ASSERT_TRUE(link.start(peer, "parlo-1")) << link.why();
  ASSERT_TRUE(f.runUntil([&] { return link.ready() || link.failed(); }));
  ASSERT_TRUE(link.ready()) << link.why();
  f.core->getIoAcceptor()->ioAccept(
      io::IoPtr(link.takeServerEnd({"requiresQuery", "parlo"})));
  CodeViewer v(link.viewerFd(), f.wait());
  v.chooseNone();
  ASSERT_TRUE(f.uiWaitFor("parloQuery", 1));
  EXPECT_EQ(f.ui.bodies("parloQuery")[0],
            text8(std::string(254, 'n')) + text8("guest@example.com"));
  EXPECT_EQ(utf8CutLength(longName, 255), 254u);
  answer("v", true);
  EXPECT_EQ(v.result(), "");
  // The link hears of the connection until it is gone.
  link.closeViewer();
  ASSERT_TRUE(f.runUntil([&] { return f.core->getServer()->connectionCount() == 0; }));
  f.settle();
}

TEST_F(ParloTest, TheFeatureGivesEveryCoreAModuleBehindItsQueryConnectModule) {
  NEED_SERVICE();
  join = std::make_unique<JoinMgr>(nullptr, config, client.get(), bed.get(), kUpdateId);
  score::SFeatureManager& manager = sessionext::coreFeatures();
  smisc::SFeatureQueryConnect queryFeature(&manager);
  SFeatureParlo feature(&manager, join.get(), &queryFeature);
  EXPECT_STREQ(feature.getName(), "Parlo");
  queryFeature.createModules(f.core.get());
  feature.createModules(f.core.get());
  auto* module = dynamic_cast<SModuleParlo*>(feature.findModule(f.core.get()));
  ASSERT_TRUE(module);
  smisc::SModuleQueryConnect* qc = queryFeature.moduleFor(f.core.get());
  ASSERT_TRUE(qc);
  EXPECT_NE(qc->delegate(), nullptr) << "connections by code go to the module";
  feature.removeModules(f.core.get());
  EXPECT_EQ(qc->delegate(), nullptr);
  queryFeature.removeModules(f.core.get());
}

TEST(ParloTexts, CutOnACharacterBoundary) {
  const struct {
    const char* name;
    std::string text;
    size_t max;
    size_t length;
  } cases[] = {
      {"short", "abc", 5, 3},
      {"exact", "abcde", 5, 5},
      {"ASCII", "abcdef", 5, 5},
      {"before a two-byte character", "abcd\xc3\xa9", 5, 4},
      {"after a two-byte character", "abc\xc3\xa9x", 5, 5},
      {"inside a four-byte character", "a\xf0\x9f\x98\x80", 3, 1},
      {"broken text", "a\x80\x80\x80\x80\x80", 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8CutLength(c.text, c.max), c.length);
  }
}

}  // namespace
}  // namespace hostedremoteaccess
