// The cloud credentials record and its store, join tokens, the directory's
// operations against an HTTPS stand-in of the directory, and the renewal of
// the credentials on the injected clocks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "DirectConnections.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsReply.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/JoinToken.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentials.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/ServerOperations.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "os/SystemRoot.h"
#include "hosted/builtInCloudConfig.h"
#include "plat/Base64.h"
#include "plat/BuiltInResource.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace hostedremoteaccess {
namespace {

using ssltest::HttpsStandIn;

constexpr int64_t kSec = kUnitsPerSecond;
constexpr int64_t kDay = 86400 * kSec;

int64_t gMono = 0;
int64_t gWall = 0;
int64_t fakeMono() { return gMono; }
int64_t fakeWall() { return gWall; }

SCredentialsData sampleRecord() {
  SCredentialsData d;
  d.team.id = plat::String("team-1");
  d.team.name = plat::String("Team One");
  d.serverId = plat::String("srv-1");
  d.serverName = plat::String("host-a");
  d.serverSecret = plat::String("SECRET-server");
  d.principal = plat::String("principal-1");
  d.principalPassword = plat::String("SECRET-password");
  d.renewFrom = 1000 * kDay;
  d.lastRenewalTime = 999 * kDay;
  return d;
}

std::string base64(const std::string& text) {
  char* e = plat::base64Encode(int(text.size()), text.data());
  std::string out(e);
  delete[] e;
  return out;
}

std::string str(const plat::String& s) { return s.isNull() ? "<none>" : s.str(); }

TEST(CredentialsRecord, KeptInTheStoreAndReadInAFreshObject) {
  zeltest::TempDir dir("zel-creds");
  std::string path = dir / "store/CloudCredentials.bed";
  {
    os::PersistentStoreFile store((dir / "store").c_str());
    PersistedBed bed(&store, false, nullptr);
    EXPECT_FALSE(bed.read().get());
    bed.write(*sampleRecord().toBed());
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PersistedBed fresh(path.c_str());
  hosted::BedPtr value = fresh.read();
  ASSERT_TRUE(value.get());
  SCredentialsData d = SCredentialsData::fromBed(*value);
  SCredentialsData want = sampleRecord();
  EXPECT_EQ(str(d.serverId), str(want.serverId));
  EXPECT_EQ(str(d.serverName), str(want.serverName));
  EXPECT_EQ(str(d.serverSecret), str(want.serverSecret));
  EXPECT_EQ(str(d.team.id), str(want.team.id));
  EXPECT_EQ(str(d.team.name), str(want.team.name));
  EXPECT_EQ(str(d.principal), str(want.principal));
  EXPECT_EQ(str(d.principalPassword), str(want.principalPassword));
  EXPECT_EQ(d.renewFrom, want.renewFrom);
  EXPECT_EQ(d.lastRenewalTime, want.lastRenewalTime);
  fresh.remove();
  EXPECT_FALSE(fresh.read().get());
}

TEST(CredentialsRecord, AnIncompleteOrMistypedRecordIsRefused) {
  const char* required[] = {"cloud/my-id",     "cloud/my-name",           "cloud/my-secret",
                            "cloud/team-id",   "cloud/team-name",         "cloud/principal",
                            "cloud/principal-password", "cloud/principal-renew-from"};
  for (const char* key : required) {
    SCOPED_TRACE(key);
    hosted::BedPtr full = sampleRecord().toBed();
    auto partial = hosted::makeBed<hosted::BedMap>();
    for (const auto& e : full->asMap())
      if (e.key != plat::String(key).str() && strcmp(e.key.str(), key) != 0)
        partial->asMap().set(e.key.str(), e.value);
    try {
      SCredentialsData::fromBed(*partial);
      FAIL() << "accepted";
    } catch (const plat::AssertionFail& e) {
      EXPECT_STREQ(e.file(), "libs/hostedremoteaccess/SCredentialsData");
    }
  }
  hosted::BedPtr wrong = sampleRecord().toBed();
  wrong->asMap().set("cloud/principal-renew-from", hosted::makeBed<hosted::BedString>("soon"));
  EXPECT_THROW(SCredentialsData::fromBed(*wrong), hosted::BedBadType);
  // The last renewal time is optional.
  SCredentialsData noLast = sampleRecord();
  noLast.lastRenewalTime = -1;
  EXPECT_EQ(SCredentialsData::fromBed(*noLast.toBed()).lastRenewalTime, 0);
}

http::HttpBody bodyOf(const std::string& text) {
  return http::HttpBody(new plat::MBuf<unsigned char>(
      reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
}

TEST(CredentialsReply, ReadOntoTheLocalClock) {
  const std::string base =
      R"({"team": {"_id": "t1", "name": "T"}, "serverId": "s1", "name": "n1",)"
      R"( "principalName": "p1", "renewFrom": "2026-03-01T10:00:00Z")";
  int64_t at10 = plat::parseIsoTimeOrThrow("2026-03-01T10:00:00Z");
  struct Case {
    const char* name;
    std::string extra;
    int64_t offset;
    bool secret, password, refresh;
  } cases[] = {
      {"bare", "", 0, false, false, false},
      {"Date 5 s behind", "", 5 * kSec, false, false, false},
      {"secrets", R"(, "serverSecret": "x", "principalPassword": "y")", 0, true, true, false},
      {"secrets of another kind", R"(, "serverSecret": 1, "principalPassword": null)", 0, false,
       false, false},
      {"refresh", R"(, "principalRefreshRequired": true)", 0, false, false, true},
      {"refresh not a bool", R"(, "principalRefreshRequired": "yes")", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [d, refresh] = parseCredentialsReply(bodyOf(base + c.extra + "}"), "application/json",
                                              c.offset);
    EXPECT_EQ(d.renewFrom, at10 + c.offset);
    EXPECT_EQ(!d.serverSecret.isNull(), c.secret);
    EXPECT_EQ(!d.principalPassword.isNull(), c.password);
    EXPECT_EQ(refresh, c.refresh);
    EXPECT_EQ(str(d.team.id), "t1");
  }
  for (const char* bad : {R"({"serverId": "s1"})", "[]", "not json",
                          R"({"team": {"name": "T"}, "serverId": 5, "name": "n",)"
                          R"( "principalName": "p", "renewFrom": "x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseCredentialsReply(bodyOf(bad), "application/json", 0), plat::Exception);
  }
}

// Three base64url parts; the payload names team-7.
const char* kJwt =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0ZWFtLTcifQ.c2lnbmF0dXJl";

TEST(JoinTokenFiles, TokenFilesAndTexts) {
  zeltest::TempDir dir("zel-token");
  struct Case {
    const char* name;
    std::string contents;  // empty: the argument is the text itself
    const char* argument;
    bool valid;
    std::string token;
    const char* subject;
  } cases[] = {
      {"JSON, expires in the past", R"({"token": "abc", "expires": "2001-01-01T00:00:00Z"})",
       nullptr, false, "", nullptr},
      {"JSON, expires in the future", R"({"token": "abc", "expires": "2999-01-01T00:00:00Z"})",
       nullptr, true, "abc", nullptr},
      {"JSON, no expires", R"({"token": "abc", "other": 1})", nullptr, true, "abc", nullptr},
      {"JSON, expires not a time", R"({"token": "abc", "expires": "tomorrow"})", nullptr, true,
       "abc", nullptr},
      {"JSON, expires a number", R"({"token": "abc", "expires": 12})", nullptr, true, "abc",
       nullptr},
      {"JSON web token in JSON", std::string(R"({"token": ")") + kJwt + "\"}", nullptr, true,
       kJwt, "team-7"},
      {"bare token and newline", std::string(kJwt) + "\n", nullptr, true, kJwt, "team-7"},
      {"bare token and CRLF", std::string(kJwt) + "\r\n", nullptr, true, kJwt, "team-7"},
      {"neither", "just some words\n", nullptr, false, "", nullptr},
      {"two parts", "abc.def\n", nullptr, false, "", nullptr},
      {"JSON without token", R"({"tok": "abc"})", nullptr, false, "", nullptr},
      {"text argument", "", "not-a-path-and-not-a-jwt", true, "not-a-path-and-not-a-jwt",
       nullptr},
      {"text argument, a JSON web token", "", kJwt, true, kJwt, "team-7"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string arg = c.argument ? c.argument : dir / ("token" + std::to_string(++n));
    if (!c.argument) {
      FILE* f = fopen(arg.c_str(), "w");
      ASSERT_TRUE(f);
      fwrite(c.contents.data(), 1, c.contents.size(), f);
      fclose(f);
    }
    try {
      JoinToken t(arg.c_str());
      EXPECT_TRUE(c.valid);
      EXPECT_EQ(std::string(t.token()), c.token);
      plat::String sub = t.subject();
      EXPECT_EQ(str(sub), c.subject ? c.subject : "<none>");
    } catch (const plat::Exception& e) {
      EXPECT_FALSE(c.valid) << e.message();
      EXPECT_STRNE(e.message(), "");
    }
  }
  // A file above the limit is refused before it is looked at.
  std::string big = dir / "big";
  FILE* f = fopen(big.c_str(), "w");
  ASSERT_TRUE(f);
  std::string chunk(65536, 'a');
  for (int i = 0; i < 17; i++)
    fwrite(chunk.data(), 1, chunk.size(), f);
  fclose(f);
  EXPECT_THROW(JoinToken t(big.c_str()), plat::Exception);
}

// --- against the directory stand-in ---

using capstest::DirectConnections;

struct OpsOutcome : ServerOpsCallback {
  bool done = false;
  bool ok = false;
  bool read = false;
  bool unregistered = false;
  bool notAll = false;
  std::string errorName, message, serverId, secret, password;
  void serverOpSucceeded(const SCredentialsData& r, bool notAllGroups) override {
    done = ok = true;
    notAll = notAllGroups;
    serverId = str(r.serverId);
    secret = str(r.serverSecret);
    password = str(r.principalPassword);
  }
  void serverRead(const ServerEntry& e) override {
    done = read = true;
    serverId = e.serverId;
  }
  void serverUnregistered() override { done = unregistered = true; }
  void serverOpFailed(const hosted::HostedException& e) override {
    done = true;
    errorName = e.errorName();
    message = e.message();
  }
  void serverOpRetrying(int) override {}
};

std::string credentialsReply(const std::string& id, const std::string& extra = "") {
  return R"({"team": {"_id": "team-1", "name": "Team One"}, "serverId": ")" + id +
         R"(", "name": "host-a", "principalName": "principal-)" + id +
         R"(", "renewFrom": "2030-01-01T00:00:00Z")" + extra + "}";
}
const std::string kSecrets =
    R"(, "serverSecret": "SECRET-new", "principalPassword": "SECRET-pw")";

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capstest::ensureBootstrapParams();
    HttpsStandIn::Options o;
    o.handler = capstest::kRouteHandler;
    service = HttpsStandIn::start(o, why);
    if (!service) return;
    config = capstest::makeConfig(capstest::package(HttpsStandIn::rootPem()));
    clients = std::make_unique<hosted::HostedClients>(config, nullptr);
    client = std::make_unique<CapsClient>(config, clients.get(), &servers);
    servers.nodes = service->url("/n1");
  }
  void TearDown() override {
    plat::TimerClock::setMono(nullptr);
    plat::TimerClock::setWall(nullptr);
    for (int i = 0; i < 10; i++)
      loop.processEvents(0);
  }
  void routes(const std::string& table) { service->setRoutes(table); }
  template <typename Done>
  bool runUntil(Done done, int passes = 2000) {
    for (int i = 0; i < passes && !done(); i++)
      loop.processEvents(10);
    return done();
  }
  std::vector<HttpsStandIn::Request> requests() const { return service->requests(); }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  DirectConnections direct;
  std::string why;
  std::unique_ptr<HttpsStandIn> service;
  plat::SharedPtr<hosted::HostedConfig> config;
  std::unique_ptr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
};

#define NEED_SERVICE() \
  if (!service) ZEL_SKIP_MISSING() << why

HostInfo testHost() {
  HostInfo h;
  h.name = plat::String("host-a");
  h.appName = plat::String("zel/1.0");
  h.serverMode = plat::String("service");
  return h;
}

TEST_F(DirectoryTest, RegistrationPollsPropagationAt50To4050Ms) {
  NEED_SERVICE();
  const struct {
    const char* name;
    std::string ready;  // the answers to "/ready"
    std::vector<int> waits;
    bool ok;
  } cases[] = {
      {"none at once", R"([{"body": {"changes": "none"}}])", {50}, true},
      {"pending twice", R"([{"body": {"changes": "pending"}}, {"body": {"changes": "pending"}},)"
                        R"( {"body": {"changes": "none"}}])",
       {50, 150, 450}, true},
      {"pending five times", R"([{"body": {"changes": "pending"}}])", {50, 150, 450, 1350, 4050},
       true},
      {"missing", R"([{"body": {"changes": "missing"}}])", {50}, true},
      {"unexpected", R"([{"body": {"changes": "later"}}])", {50}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "srv-" + std::to_string(++n);
    routes(R"({"POST /n1/directory/1.0/servers": {"status": 201, "headers": [["Warning",)"
           R"( "199 - \"other\", 299 - \"NotAllGroupsAdded\""]], "body": )" +
           credentialsReply(id, kSecrets) + R"(}, "/n1/directory/1.0/servers/)" + id +
           R"(/ready": )" + c.ready + "}");
    gMono = 1000 * kSec;
    plat::TimerClock::setMono(fakeMono);
    zeltest::ScopedParam dump("_HostedRequestDump", "2");
    ASSERT_TRUE(dump.ok());
    plattest::LogCapture log({"ServerOperations", "CapsRequest", "HostedRequest", "HttpRequest",
                              "HttpClient"},
                             1000);
    OpsOutcome out;
    ServerOperations ops(client.get(), &out);
    plat::StringList groups;
    groups.push_back(plat::String("b"));
    groups.push_back(plat::String("a"));
    groups.push_back(plat::String("b"));
    ops.registerServer("JOIN-SECRET-token", testHost(), "host-id-1", groups);
    std::vector<int> waits;
    while (!out.done) {
      ASSERT_TRUE(runUntil([&] { return out.done || ops.pollTimer().isRunning(); }));
      if (out.done) break;
      waits.push_back(ops.pollTimer().getInterval());
      ASSERT_LE(waits.size(), 6u);
      gMono += int64_t(ops.pollTimer().getInterval()) * 10000;
      ASSERT_TRUE(runUntil([&] { return out.done || !ops.pollTimer().isRunning(); }));
    }
    plat::TimerClock::setMono(nullptr);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(out.ok, c.ok) << out.errorName << " " << out.message;
    if (c.ok) {
      EXPECT_TRUE(out.notAll);
      EXPECT_EQ(out.serverId, id);
      EXPECT_EQ(out.secret, "SECRET-new");
    } else {
      EXPECT_EQ(out.errorName, "JSON");
      EXPECT_TRUE(out.message.ends_with(": Unexpected changes")) << out.message;
    }
    std::vector<HttpsStandIn::Request> got = requests();
    const HttpsStandIn::Request* reg = nullptr;
    for (const auto& r : got)
      if (r.method == "POST" && r.path == "/n1/directory/1.0/servers") reg = &r;
    ASSERT_TRUE(reg);
    EXPECT_FALSE(reg->header("Authorization"));
    EXPECT_NE(reg->body.find(R"("token")"), std::string::npos) << reg->body;
    EXPECT_NE(reg->body.find("\"parlo\""), std::string::npos) << reg->body;
    EXPECT_NE(reg->body.find("\"serverHostId\""), std::string::npos) << reg->body;
    EXPECT_LT(reg->body.find("\"a\""), reg->body.find("\"b\"")) << reg->body;
    EXPECT_EQ(reg->body.find("\"b\""), reg->body.rfind("\"b\"")) << reg->body;
    EXPECT_TRUE(got.back().header("Authorization")) << "the poll carries the new credentials";
    std::string all = log.all();
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
    EXPECT_NE(all.find("Authorization: "), std::string::npos) << "no dump of the headers";
  }
}

TEST_F(DirectoryTest, RegistrationRefusals) {
  NEED_SERVICE();
  const struct {
    const char* name;
    std::string answer;
    const char* errorName;
    const char* message;
  } cases[] = {
      {"bad name", R"({"status": 400, "body": {"errors": [{"field": "name"}]}})",
       "DIRBadHostname", "Invalid computer name"},
      {"name limit", R"({"status": 409, "body": {"errors": [{"code": "NameLimitReached"}, {}]}})",
       "DIRServerNameTaken", "The server name is already in use"},
      {"other field", R"({"status": 400, "body": {"errors": [{"field": "data"}]}})",
       "HTTPBadRequest", nullptr},
      {"no secret", "{\"status\": 201, \"body\": " + credentialsReply("s") + "}", "JSON",
       "Expected secret"},
      {"no password",
       "{\"status\": 201, \"body\": " + credentialsReply("s", R"(, "serverSecret": "x")") + "}",
       "JSON", "Expected password"},
      {"forbidden", R"({"status": 403, "body": {}})", "HTTPForbidden", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(R"({"POST /n1/directory/1.0/servers": )" + c.answer + "}");
    OpsOutcome out;
    ServerOperations ops(client.get(), &out);
    ops.registerServer("tok", testHost(), "hid", {});
    ASSERT_TRUE(runUntil([&] { return out.done; }));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.errorName, c.errorName);
    if (c.message) {
      EXPECT_TRUE(out.message.ends_with(std::string(": ") + c.message)) << out.message;
    }
  }
}

TEST_F(DirectoryTest, RenewReadAndUnregister) {
  NEED_SERVICE();
  const std::string entry =
      R"({"entryId": "0f8fad5b-d9cb-469f-a165-70867728950e", "serverId": "srv-1", "name": "n",)"
      R"( "teamId": "t", "serverPrincipal": "p", "data": {}})";
  const struct {
    const char* name;
    std::string table;
    int op;  // 0 renew, 1 read, 2 unregister
    const char* want;  // "ok", "read", "unregistered" or an error name
    const char* message;
  } cases[] = {
      {"renewed", R"({"POST /n1/directory/1.0/servers/srv-1": {"body": )" +
                      credentialsReply("srv-1") + "}}",
       0, "ok", nullptr},
      {"another id", R"({"POST /n1/directory/1.0/servers/srv-1": {"body": )" +
                         credentialsReply("srv-2") + "}}",
       0, "JSON", "Cloud ID changed"},
      {"201 to a renewal", R"({"POST /n1/directory/1.0/servers/srv-1": {"status": 201, "body": )" +
                               credentialsReply("srv-1") + "}}",
       0, "HTTPCreated", nullptr},
      {"no principal", R"({"POST /n1/directory/1.0/servers/srv-1": {"body": )" +
                           credentialsReply("srv-1", R"(, "principalRefreshRequired": true)") +
                           "}}",
       0, "DIRNoPrincipal", nullptr},
      {"read", R"({"GET /n1/directory/1.0/servers/srv-1": {"body": )" + entry + "}}", 1, "read",
       nullptr},
      {"read refused", R"({"GET /n1/directory/1.0/servers/srv-1": {"status": 404}})", 1,
       "DIRServerDeleted", "The server has been deleted from the Directory"},
      {"unregistered", R"({"DELETE /n1/directory/1.0/servers/srv-1": {"status": 204, "body": ""}})",
       2, "unregistered", nullptr},
      {"already unregistered", R"({"DELETE /n1/directory/1.0/servers/srv-1": {"status": 404}})", 2,
       "unregistered", nullptr},
      {"unregistration refused", R"({"DELETE /n1/directory/1.0/servers/srv-1": {"status": 400}})",
       2, "HTTPBadRequest", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(c.table);
    OpsOutcome out;
    ServerOperations ops(client.get(), &out);
    if (c.op == 0) ops.renew("srv-1", "SECRET-s", testHost(), false);
    if (c.op == 1) ops.read("srv-1", "SECRET-s");
    if (c.op == 2) ops.unregister("srv-1", "SECRET-s");
    ASSERT_TRUE(runUntil([&] { return out.done; }));
    std::string outcome = out.ok ? "ok" : out.read ? "read" : out.unregistered ? "unregistered"
                                                                              : out.errorName;
    EXPECT_EQ(outcome, c.want) << out.message;
    if (c.message) {
      EXPECT_TRUE(out.message.ends_with(std::string(": ") + c.message)) << out.message;
    }
    std::vector<HttpsStandIn::Request> got = requests();
    const std::string* auth = got.back().header("Authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, "Basic " + base64("srv-1:SECRET-s"));
  }
}

// One refusal by a proxy or a stumbling service does not delete the entry:
// the entry is read with the same credentials and only a 404 to that read
// counts.
TEST_F(DirectoryTest, ARefusedRenewalIsCheckedByReadingTheEntry) {
  NEED_SERVICE();
  const std::string entry =
      R"({"entryId": "0f8fad5b-d9cb-469f-a165-70867728950e", "serverId": "srv-1", "name": "n",)"
      R"( "teamId": "t", "serverPrincipal": "p", "data": {}})";
  const struct {
    int renewStatus;
    std::string read;
    const char* want;
  } cases[] = {
      {404, R"({"body": )" + entry + "}", "HTTPNotFound"},
      {401, R"({"body": )" + entry + "}", "HTTPUnauthorized"},
      {403, R"({"status": 401})", "HTTPForbidden"},
      {404, R"({"status": 404})", "DIRServerDeleted"},
      {401, R"({"status": 404})", "DIRServerDeleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.renewStatus) + " then " + c.read);
    routes(R"({"POST /n1/directory/1.0/servers/srv-1": {"status": )" +
           std::to_string(c.renewStatus) + R"(}, "GET /n1/directory/1.0/servers/srv-1": )" +
           c.read + "}");
    size_t before = requests().size();
    OpsOutcome out;
    ServerOperations ops(client.get(), &out);
    ops.renew("srv-1", "SECRET-s", testHost(), false);
    ASSERT_TRUE(runUntil([&] { return out.done; }));
    EXPECT_EQ(out.errorName, c.want);
    std::vector<HttpsStandIn::Request> got = requests();
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got.back().method, "GET");
    EXPECT_TRUE(got.back().header("Authorization"));
  }
}

// --- the credentials and their renewal ---

struct RenewEvents : SCredentialsCallback {
  int renewed = 0;
  std::vector<std::string> failures;
  void credentialsRenewed(bool) override { renewed++; }
  void credentialsRenewFailed(const hosted::HostedException& e) override {
    failures.push_back(e.errorName());
  }
};

class CredentialsTest : public DirectoryTest {
 protected:
  void SetUp() override {
    if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
    DirectoryTest::SetUp();
    storeDir = dir / "store";
    store = std::make_unique<os::PersistentStoreFile>(storeDir.c_str());
    bed = std::make_unique<PersistedBed>(store.get(), false, nullptr);
    gWall = plat::parseIsoTimeOrThrow("2029-12-01T00:00:00Z");
    gMono = 1000 * kSec;
    plat::TimerClock::setWall(fakeWall);
    plat::TimerClock::setMono(fakeMono);
  }
  void join(const SCredentialsData& d) { bed->write(*d.toBed()); }
  // Until n requests more reached the stand-in and the renewal ended.
  bool renewalEnds(SCredentials& c, RenewEvents& ev, size_t outcomes) {
    return runUntil([&] { return !c.renewing() && ev.renewed + ev.failures.size() >= outcomes; });
  }
  // Runs the armed renewal timer by moving the clocks to its target.
  void fire(SCredentials& c) {
    int64_t target = c.renewalTimer().getTarget();
    gMono += target - gWall + kSec;
    gWall = target + kSec;
    loop.processEvents(0);
  }
  int64_t waitSecs(const SCredentials& c) const {
    return (c.renewalTimer().getTarget() - gWall) / kSec;
  }

  zeltest::TempDir dir{"zel-creds"};
  std::string storeDir;
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<PersistedBed> bed;
};

TEST_F(CredentialsTest, RenewalTimes) {
  const struct {
    const char* name;
    int64_t renewFrom;  // from now
    bool zero;
    int maxDelay;
    int64_t low, high;  // seconds from now, inclusive
  } cases[] = {
      {"10 days ahead", 10 * kDay, false, INT_MAX, 10 * 86400, 10 * 86400},
      {"10 days ahead, at most an hour", 10 * kDay, false, 3600, 3600, 3600},
      {"an hour overdue", -3600 * kSec, false, INT_MAX, 0, 1802},
      {"3 days overdue", -3 * kDay, false, INT_MAX, 0, 1802},
      {"4 days overdue", -4 * kDay, false, INT_MAX, 0, 902},
      {"6 days overdue", -6 * kDay, false, INT_MAX, 0, 452},
      {"2000 days overdue", -2000 * kDay, false, INT_MAX, 0, 2},
      {"renewFrom 0", 0, true, INT_MAX, 0, 2},
      {"overdue, at most 1 s", -3600 * kSec, false, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cloudMaxRenewDelaySecs.setValue(c.maxDelay, 100));
    int64_t t = SCredentials::nextRenewalTime(c.zero ? 0 : gWall + c.renewFrom);
    EXPECT_GE(t, gWall + c.low * kSec);
    EXPECT_LE(t, gWall + c.high * kSec);
    EXPECT_EQ((t - gWall) % kSec, 0);
  }
  ASSERT_TRUE(cloudMaxRenewDelaySecs.setValue(INT_MAX, 100));
}

TEST_F(CredentialsTest, ARenewalSavesTheRecordThatAFreshObjectReads) {
  NEED_SERVICE();
  SCredentialsData d = sampleRecord();
  d.renewFrom = gWall + 3600 * kSec;
  join(d);
  routes(R"({"POST /n1/directory/1.0/servers/srv-1": {"headers": [["Date", ")" +
         std::string("Sat, 01 Dec 2029 00:00:00 GMT") + R"("]], "body": )" +
         credentialsReply("srv-1", R"(, "principalPassword": "SECRET-pw2")") + "}}");
  plattest::LogCapture log({"SCredentials", "ServerOperations", "CapsRequest", "HostedRequest"},
                           1000);
  RenewEvents ev;
  SCredentials creds(client.get(), &ev, bed.get());
  ASSERT_TRUE(creds.isJoined());
  creds.setRenewalEnabled(true);
  EXPECT_EQ(waitSecs(creds), 3600);
  creds.renewNow(false, false);
  ASSERT_TRUE(renewalEnds(creds, ev, 1));
  EXPECT_EQ(ev.renewed, 1);
  PersistedBed fresh((storeDir + "/CloudCredentials.bed").c_str());
  hosted::BedPtr value = fresh.read();
  ASSERT_TRUE(value.get());
  SCredentialsData saved = SCredentialsData::fromBed(*value);
  EXPECT_EQ(str(saved.serverSecret), "SECRET-server") << "a reply without a secret keeps it";
  EXPECT_EQ(str(saved.principalPassword), "SECRET-pw2");
  EXPECT_EQ(str(saved.principal), "principal-srv-1");
  EXPECT_EQ(saved.lastRenewalTime, gWall);
  EXPECT_EQ(saved.renewFrom, plat::parseIsoTimeOrThrow("2030-01-01T00:00:00Z"));
  EXPECT_TRUE(creds.renewalTimer().isArmed());
  std::string all = log.all();
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  EXPECT_NE(all.find("Next renewal at 2029-12-01T01:00:00.000Z"), std::string::npos) << all;
}

TEST_F(CredentialsTest, FailedRenewalsBackOffAndRecover) {
  NEED_SERVICE();
  SCredentialsData d = sampleRecord();
  d.renewFrom = gWall + 3600 * kSec;
  join(d);
  const std::string fail = R"({"status": 400, "body": {}})";
  const std::string ok = "{\"body\": " + credentialsReply("srv-1") + "}";
  routes(R"({"POST /n1/directory/1.0/servers/srv-1": [)" + fail + "," + fail + "," + fail + "," +
         ok + "," + fail + "]}");
  RenewEvents ev;
  SCredentials creds(client.get(), &ev, bed.get());
  creds.setRenewalEnabled(true);
  std::vector<int64_t> waits;
  creds.renewNow(false, false);
  for (size_t i = 1; i <= 3; i++) {
    ASSERT_TRUE(renewalEnds(creds, ev, i));
    waits.push_back(waitSecs(creds));
    fire(creds);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{5, 10, 20}));
  ASSERT_TRUE(renewalEnds(creds, ev, 4));
  EXPECT_EQ(ev.renewed, 1);
  gMono += 61 * kSec;  // a minute of calm
  creds.renewNow(false, false);
  ASSERT_TRUE(renewalEnds(creds, ev, 5));
  EXPECT_EQ(waitSecs(creds), 5);
  EXPECT_TRUE(creds.isJoined());
  EXPECT_EQ(ev.failures, (std::vector<std::string>{"HTTPBadRequest", "HTTPBadRequest",
                                                   "HTTPBadRequest", "HTTPBadRequest"}));
}

TEST_F(CredentialsTest, NoPrincipalObsoleteAndAnEntryConfirmedGone) {
  NEED_SERVICE();
  const struct {
    const char* name;
    std::string renew;  // answers to the renewal
    std::string read;   // answers to the read of the entry
    int attempts;
    bool joined;
    bool refresh;
    bool obsolete;
  } cases[] = {
      {"no principal", "{\"body\": " +
                           credentialsReply("srv-1", R"(, "principalRefreshRequired": true)") +
                           "}",
       "{}", 1, true, true, false},
      {"obsolete", R"({"status": 402})", "{}", 1, true, false, true},
      {"gone once", R"({"status": 404})", R"({"status": 404})", 1, true, false, false},
      {"gone twice", R"({"status": 404})", R"({"status": 404})", 2, false, false, false},
      {"refused, entry there",
       R"({"status": 401})",
       R"({"body": {"entryId": "0f8fad5b-d9cb-469f-a165-70867728950e", "serverId": "srv-1",)"
       R"( "name": "n", "teamId": "t", "serverPrincipal": "p", "data": {}}})",
       3, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCredentialsData d = sampleRecord();
    d.renewFrom = gWall + 3600 * kSec;
    join(d);
    routes(R"({"POST /n1/directory/1.0/servers/srv-1": )" + c.renew +
           R"(, "GET /n1/directory/1.0/servers/srv-1": )" + c.read + "}");
    RenewEvents ev;
    SCredentials creds(client.get(), &ev, bed.get());
    creds.setRenewalEnabled(true);
    creds.renewNow(false, false);
    for (int i = 1; i <= c.attempts; i++) {
      ASSERT_TRUE(renewalEnds(creds, ev, size_t(i)));
      if (i < c.attempts) fire(creds);
    }
    EXPECT_EQ(creds.isJoined(), c.joined);
    PersistedBed fresh((storeDir + "/CloudCredentials.bed").c_str());
    EXPECT_EQ(fresh.read().get() != nullptr, c.joined);
    EXPECT_EQ(creds.refreshPrincipal(), c.refresh);
    EXPECT_EQ(creds.obsolete(), c.obsolete);
    if (c.obsolete || !c.joined) {
      EXPECT_FALSE(creds.renewalTimer().isArmed());
    } else {
      EXPECT_TRUE(creds.renewalTimer().isArmed());
    }
    if (c.obsolete) {
      EXPECT_EQ(creds.data().renewFrom, 0);
      size_t before = requests().size();
      creds.renewNow(false, false);
      ASSERT_TRUE(renewalEnds(creds, ev, 2));
      EXPECT_EQ(ev.failures.back(), "CAPSObsolete");
      EXPECT_EQ(requests().size(), before) << "an obsolete client asks nobody";
    }
    if (c.refresh) {
      creds.renewNow(false, false);
      ASSERT_TRUE(runUntil([&] {
        std::vector<HttpsStandIn::Request> got = requests();
        return !got.empty() && got.back().body.find("refreshPrincipal") != std::string::npos;
      }));
      creds.stopRenewal();
    }
    bed->remove();
  }
}

TEST_F(CredentialsTest, ARecordChangedByAnotherProcessIsTakenUpOnReload) {
  RenewEvents ev;
  SCredentials creds(client ? client.get() : nullptr, &ev, bed.get());
  EXPECT_FALSE(creds.isJoined());
  creds.setRenewalEnabled(true);
  EXPECT_FALSE(creds.renewalTimer().isArmed());
  SCredentialsData d = sampleRecord();
  d.renewFrom = gWall + 7200 * kSec;
  // Another process joins, through its own store object.
  {
    PersistedBed other((storeDir + "/CloudCredentials.bed").c_str());
    other.write(*d.toBed());
  }
  EXPECT_TRUE(creds.reload());
  EXPECT_TRUE(creds.isJoined());
  EXPECT_EQ(waitSecs(creds), 7200);
  // The same identifier with a new renewal time: not a change, rescheduled.
  d.renewFrom = gWall + 600 * kSec;
  bed->write(*d.toBed());
  EXPECT_FALSE(creds.reload());
  EXPECT_EQ(waitSecs(creds), 600);
  // Another identifier.
  d.serverId = plat::String("srv-9");
  bed->write(*d.toBed());
  EXPECT_TRUE(creds.reload());
  EXPECT_EQ(str(creds.data().serverId), "srv-9");
  // A record another account may write is not taken.
  ASSERT_EQ(chmod((storeDir + "/CloudCredentials.bed").c_str(), 0666), 0);
  EXPECT_TRUE(creds.reload());
  EXPECT_FALSE(creds.isJoined());
  EXPECT_FALSE(creds.renewalTimer().isArmed());
}


// --- the join manager ---

struct JoinWatch : JoinMgr::Owner, JoinMgr::Callback, JoinMgr::OpCallback {
  int ownerTold = 0;
  std::vector<bool> told;  // the flag of every observer call
  bool done = false;
  std::string failure;
  void joinChanged() override { ownerTold++; }
  void joinStateChanged(bool refreshed) override { told.push_back(refreshed); }
  void joinOpDone(const hosted::HostedException* e) override {
    done = true;
    failure = e ? e->errorName() : "";
  }
};

class JoinMgrTest : public CredentialsTest {
 protected:
  // The directory's polls wait on the monotonic clock: move it along.
  bool opEnds(JoinWatch& w) {
    return runUntil([&] {
      gMono += 5 * 10000;
      return w.done;
    });
  }
  std::string configId() const { return str(config->serverId()); }
  static constexpr const char* kUpdateId = "0f8fad5b-d9cb-469f-a165-70867728950e";
};

TEST_F(JoinMgrTest, JoinLandsTheRecordAndLeaveErasesIt) {
  NEED_SERVICE();
  routes(R"({"POST /n1/directory/1.0/servers": {"status": 201, "body": )" +
         credentialsReply("srv-7", kSecrets) +
         R"(}, "/n1/directory/1.0/servers/srv-7/ready": {"body": {"changes": "none"}},)"
         R"( "DELETE /n1/directory/1.0/servers/srv-7": {"status": 204, "body": ""}})");
  zeltest::ScopedParam dump("_HostedRequestDump", "2");
  ASSERT_TRUE(dump.ok());
  plattest::LogCapture log({"JoinMgr", "SCredentials", "ServerOperations", "CapsRequest",
                            "HostedRequest", "HttpRequest", "HttpClient"},
                           1000);
  JoinWatch w;
  JoinMgr mgr(&w, config, client.get(), bed.get(), kUpdateId);
  mgr.addCallback(&w, true);
  mgr.addCallback(&w, true);
  mgr.addCallback(&w, false);
  EXPECT_FALSE(mgr.isListenable());
  JoinToken token("JOIN-SECRET-token");
  mgr.join(token, plat::StringList(), &w);
  EXPECT_THROW(mgr.join(token, plat::StringList(), &w), plat::Exception) << "one at a time";
  ASSERT_TRUE(opEnds(w));
  EXPECT_EQ(w.failure, "");
  EXPECT_EQ(mgr.joinState(), 0);
  EXPECT_TRUE(mgr.isListenable());
  EXPECT_EQ(w.ownerTold, 1);
  EXPECT_EQ(w.told.size(), 1u) << "registered twice, withdrawn once";
  EXPECT_EQ(configId(), "srv-7");
  EXPECT_EQ(str(config->principalName()), "principal-srv-7");
  EXPECT_EQ(str(config->principalPassword()), "SECRET-pw");
  {
    PersistedBed fresh((storeDir + "/CloudCredentials.bed").c_str());
    hosted::BedPtr value = fresh.read();
    ASSERT_TRUE(value.get());
    EXPECT_EQ(str(SCredentialsData::fromBed(*value).serverSecret), "SECRET-new");
  }
  bool hostId = false;
  for (const auto& r : requests())
    if (r.method == "POST" && r.body.find(kUpdateId) != std::string::npos) hostId = true;
  EXPECT_TRUE(hostId) << "the update id is the server's host id";
  EXPECT_THROW(mgr.join(token, plat::StringList(), &w), plat::Exception) << "already joined";

  w.done = false;
  mgr.leave(&w);
  ASSERT_TRUE(opEnds(w));
  EXPECT_EQ(w.failure, "");
  EXPECT_FALSE(mgr.isListenable());
  EXPECT_FALSE(mgr.credentials().isJoined());
  EXPECT_EQ(configId(), "<none>");
  EXPECT_EQ(str(config->principalPassword()), "<none>");
  EXPECT_EQ(w.ownerTold, 2);
  PersistedBed fresh((storeDir + "/CloudCredentials.bed").c_str());
  EXPECT_FALSE(fresh.read().get());
  EXPECT_THROW(mgr.leave(&w), plat::Exception) << "not joined";

  std::string all = log.all();
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  EXPECT_EQ(all.find(base64("srv-7:SECRET-new")), std::string::npos) << all;
  EXPECT_NE(all.find("Authorization: "), std::string::npos) << "no dump of the headers";
}

TEST_F(JoinMgrTest, RenewalOutcomesGiveTheJoinState) {
  NEED_SERVICE();
  const std::string refresh =
      "{\"body\": " + credentialsReply("srv-1", R"(, "principalRefreshRequired": true)") + "}";
  const std::string ok = "{\"body\": " + credentialsReply("srv-1") + "}";
  const struct {
    const char* name;
    std::string renew;
    int state;
    bool listenable;
    bool renewsAgain;
    const char* lastError;
  } cases[] = {
      {"no principal", refresh, 3, false, true, "GeneralError"},
      {"obsolete", R"({"status": 402})", 4, false, false, "GeneralError"},
      {"refused", R"({"status": 400})", 1, true, true, "HTTPBadRequest"},
      {"unavailable", R"({"status": 503})", 2, true, true, "HTTPServiceUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCredentialsData d = sampleRecord();
    d.renewFrom = gWall + 3600 * kSec;
    join(d);
    routes(R"({"POST /n1/directory/1.0/servers/srv-1": )" + c.renew +
           R"(, "/n1/directory/1.0/servers/srv-1/ready": {"body": {"changes": "none"}}})");
    JoinWatch w;
    JoinMgr mgr(&w, config, client.get(), bed.get(), kUpdateId);
    mgr.addCallback(&w, true);
    EXPECT_TRUE(mgr.isListenable());
    mgr.credentials().setRenewalEnabled(true);
    mgr.credentials().renewNow(false, false);
    // Retries of the request wait on the monotonic clock.
    ASSERT_TRUE(runUntil([&] {
      gMono += 100 * 10000;
      return w.ownerTold > 0;
    }));
    EXPECT_EQ(mgr.joinState(), c.state);
    EXPECT_EQ(mgr.isListenable(), c.listenable);
    EXPECT_STREQ(mgr.lastError().errorName(), c.lastError);
    EXPECT_EQ(mgr.credentials().renewalTimer().isArmed(), c.renewsAgain);
    EXPECT_EQ(w.told, std::vector<bool>{false});
    if (c.state == 3) {
      // The next renewal asks for a new principal and brings listening back.
      routes(R"({"POST /n1/directory/1.0/servers/srv-1": )" + ok +
             R"(, "/n1/directory/1.0/servers/srv-1/ready": {"body": {"changes": "none"}}})");
      size_t before = requests().size();
      mgr.credentials().renewNow(false, false);
      ASSERT_TRUE(runUntil([&] {
        gMono += 5 * 10000;
        return w.told.size() == 2;
      }));
      std::vector<HttpsStandIn::Request> got = requests();
      ASSERT_GT(got.size(), before);
      EXPECT_NE(got[before].body.find("refreshPrincipal"), std::string::npos) << got[before].body;
      EXPECT_EQ(mgr.joinState(), 0);
      EXPECT_TRUE(mgr.isListenable());
      EXPECT_TRUE(w.told.back()) << "told the principal was refreshed";
    }
    mgr.credentials().stopRenewal();
    bed->remove();
  }
}

TEST_F(JoinMgrTest, ARecordWrittenByAnotherProcessIsTakenUpOnReload) {
  JoinWatch w;
  JoinMgr mgr(&w, config, client ? client.get() : nullptr, bed.get(), kUpdateId);
  mgr.addCallback(&w, true);
  EXPECT_FALSE(mgr.isListenable());
  mgr.reload();
  EXPECT_TRUE(w.told.empty()) << "nothing changed";
  {
    PersistedBed other((storeDir + "/CloudCredentials.bed").c_str());
    other.write(*sampleRecord().toBed());
  }
  mgr.reload();
  EXPECT_EQ(w.told, std::vector<bool>{false});
  EXPECT_EQ(w.ownerTold, 0) << "the owner is not told of a reload";
  EXPECT_TRUE(mgr.isListenable());
  if (config) {
    EXPECT_EQ(configId(), "srv-1");
    EXPECT_EQ(str(config->principalName()), "principal-1");
  }
  // Stale credentials: state 3, the owner told, the observers wait for
  // the renewal's outcome.
  mgr.refreshStaleCredentials();
  EXPECT_EQ(mgr.joinState(), 3);
  EXPECT_FALSE(mgr.isListenable());
  EXPECT_EQ(w.ownerTold, 1);
  EXPECT_EQ(w.told.size(), 1u);
  mgr.credentials().stopRenewal();
}


// The process's own manager builds its services from the credentials store
// of the application; without a configuration package it stays without
// them, says why once, and every operation that needs them fails with it.
TEST(JoinMgrServices, AFailedInitialisationIsKeptAndNamed) {
  zeltest::TempDir dir("zel-joinmgr-init");
  if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
  os::setUserConfigDir((dir / "config.d").c_str());
  const struct {
    const char* name;
    bool package;
  } cases[] = {{"no package", false}, {"built-in package", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.package)
      hosted::registerBuiltInCloudConfig();
    else
      plat::addBuiltInResource("CloudConfig.pkg", 0, nullptr);
    plattest::LogCapture log({"JoinMgr"}, 100);
    JoinMgr mgr(nullptr, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(mgr.hasCredentials(), c.package);
    EXPECT_EQ(bool(mgr.config()), c.package);
    EXPECT_FALSE(mgr.isListenable());
    if (c.package) {
      EXPECT_EQ(mgr.initError(), nullptr);
      EXPECT_FALSE(log.contains("Cannot initialize services"));
      EXPECT_FALSE(mgr.credentials().isJoined());
      continue;
    }
    ASSERT_NE(mgr.initError(), nullptr);
    EXPECT_STREQ(mgr.initError(), "CloudConfig.pkg not available");
    EXPECT_TRUE(log.contains("Cannot initialize services: CloudConfig.pkg not available"))
        << log.all();
    mgr.reload();
    mgr.setHostMode("user", true, 1);
    JoinToken token("JOIN-token");
    JoinWatch w;
    try {
      mgr.join(token, plat::StringList(), &w);
      ADD_FAILURE() << "joined without services";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "CloudConfig.pkg not available");
    }
    EXPECT_THROW(mgr.leave(&w), plat::Exception);
  }
}

}  // namespace
}  // namespace hostedremoteaccess
