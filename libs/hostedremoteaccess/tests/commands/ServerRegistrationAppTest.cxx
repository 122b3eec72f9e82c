// The command-line registration against an HTTPS stand-in of the directory:
// what the user reads on a failure, the warnings on standard error, the
// record it writes or removes, and its time-out on the injected clock.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "DirectConnections.h"
#include "HttpsStandIn.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/ServerRegistrationApp.h"
#include "io/FdSelectManager.h"
#include "loc/UnitText.h"
#include "os/AppInfo.h"
#include "os/AppLoop.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "plat/TimerClock.h"

namespace hostedremoteaccess {
namespace {

using ssltest::HttpsStandIn;

constexpr int64_t kMs = 10000;  // 100-ns units

int64_t gMono = 0;
int64_t fakeMono() { return gMono; }

// The application loop of the command, one pass at a time, with a step the
// test runs between passes (to move a fake clock).
class SteppedLoop : public os::AppLoop::Impl {
 public:
  std::function<void()> step;
  int run() override {
    exitRequested_ = false;
    for (int pass = 0; !exitRequested_ && pass < 3000; pass++) {
      io::FdSelectManager::mainInstance().processEvents(10);
      if (step && !exitRequested_) step();
    }
    return exitRequested_ ? 0 : 1;
  }
  void exit() override { exitRequested_ = true; }

 private:
  bool exitRequested_ = false;
};

// What the process writes on standard error meanwhile.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    FILE* f = fopen(file_.c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    fclose(f);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  zeltest::TempDir dir_{"zel-stderr"};
  std::string file_ = dir_.path() + "/stderr";
  int saved_ = -1;
};

std::string credentialsReply(const std::string& id, bool secrets = true) {
  return R"({"team": {"_id": "team-1", "name": "Team One"}, "serverId": ")" + id +
         R"(", "name": "host-a", "principalName": "principal-)" + id +
         R"(", "renewFrom": "2030-01-01T00:00:00Z")" +
         (secrets ? R"(, "serverSecret": "SECRET-new", "principalPassword": "SECRET-pw")" : "") +
         "}";
}

std::string registered(const std::string& id, const std::string& headers = "[]") {
  return R"({"POST /n1/directory/1.0/servers": {"status": 201, "headers": )" + headers +
         R"(, "body": )" + credentialsReply(id) + R"(}, "/n1/directory/1.0/servers/)" + id +
         R"(/ready": {"body": {"changes": "none"}}})";
}

SCredentialsData joinedRecord() {
  SCredentialsData d;
  d.team.id = plat::String("team-1");
  d.team.name = plat::String("Team One");
  d.serverId = plat::String("srv-1");
  d.serverName = plat::String("host-a");
  d.serverSecret = plat::String("SECRET-server");
  d.principal = plat::String("principal-srv-1");
  d.principalPassword = plat::String("SECRET-password");
  d.renewFrom = int64_t(1000) * 86400 * 1000 * kMs;
  d.lastRenewalTime = int64_t(999) * 86400 * 1000 * kMs;
  return d;
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
    capstest::ensureBootstrapParams();
    HttpsStandIn::Options o;
    o.handler = capstest::kRouteHandler;
    service = HttpsStandIn::start(o, why);
    if (!service) return;
    config = capstest::makeConfig(capstest::package(HttpsStandIn::rootPem()));
    clients = std::make_unique<hosted::HostedClients>(config, nullptr);
    client = std::make_unique<CapsClient>(config, clients.get(), &servers);
    servers.nodes = service->url("/n1");
    store = std::make_unique<os::PersistentStoreFile>((dir.path() + "/store").c_str());
    bed = std::make_unique<PersistedBed>(store.get(), false, nullptr);
    loop = std::make_unique<os::AppLoop>(std::unique_ptr<os::AppLoop::Impl>(stepped));
  }
  void TearDown() override {
    plat::TimerClock::setMono(nullptr);
    loop.reset();
    for (int i = 0; i < 10; i++)
      io::FdSelectManager::mainInstance().processEvents(0);
  }
  std::unique_ptr<JoinMgr> joinMgr() {
    return std::make_unique<JoinMgr>(nullptr, config, client.get(), bed.get(), "unused-id");
  }
  std::unique_ptr<ServerRegistrationApp> app(JoinMgr& mgr) {
    auto a = std::make_unique<ServerRegistrationApp>(&mgr);
    a->setReloadServer([this] { reloads++; });
    return a;
  }
  std::unique_ptr<SCredentialsData> stored() {
    hosted::BedPtr v = bed->read();
    if (!v) return nullptr;
    return std::make_unique<SCredentialsData>(SCredentialsData::fromBed(*v));
  }
  int directoryRequests() const {
    int n = 0;
    for (const auto& r : service->requests())
      if (r.path.find("/directory/") != std::string::npos) n++;
    return n;
  }

  io::FdSelectManager& mainLoop = io::FdSelectManager::mainInstance();  // timers need it
  capstest::DirectConnections direct;
  std::string why;
  std::unique_ptr<HttpsStandIn> service;
  plat::SharedPtr<hosted::HostedConfig> config;
  std::unique_ptr<hosted::HostedClients> clients;
  capstest::BootstrapServers servers;
  std::unique_ptr<CapsClient> client;
  zeltest::TempDir dir{"zel-registration"};
  std::unique_ptr<os::PersistentStoreFile> store;
  std::unique_ptr<PersistedBed> bed;
  SteppedLoop* stepped = new SteppedLoop;  // owned by loop
  std::unique_ptr<os::AppLoop> loop;
  int reloads = 0;
};

#define NEED_SERVICE() \
  if (!service) ZEL_SKIP_MISSING() << why

TEST_F(RegistrationTest, JoinWritesTheRecordAndLeaveRemovesIt) {
  NEED_SERVICE();
  service->setRoutes(registered("srv-7"));
  auto mgr = joinMgr();
  plat::StringList groups;
  groups.push_back(plat::String("A"));
  groups.push_back(plat::String("B"));
  app(*mgr)->join("JOIN-token", groups, "Name N", -1);
  std::unique_ptr<SCredentialsData> d = stored();
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->serverId.str()), "srv-7");
  EXPECT_EQ(std::string(d->serverSecret.str()), "SECRET-new");
  EXPECT_EQ(d->lastRenewalTime, 0);
  EXPECT_EQ(reloads, 1) << "a running server is told";
  const HttpsStandIn::Request* reg = nullptr;
  std::vector<HttpsStandIn::Request> got = service->requests();
  for (const auto& r : got)
    if (r.method == "POST") reg = &r;
  ASSERT_TRUE(reg);
  EXPECT_NE(reg->body.find(R"("Name N")"), std::string::npos) << reg->body;
  EXPECT_NE(reg->body.find(R"("user")"), std::string::npos) << "the mode name: " << reg->body;
  EXPECT_LT(reg->body.find(R"("A")"), reg->body.find(R"("B")")) << reg->body;

  mgr->reload();
  service->setRoutes(R"({"DELETE /n1/directory/1.0/servers/srv-7": {"status": 204, "body": ""}})");
  app(*mgr)->leave();
  EXPECT_FALSE(stored());
  EXPECT_EQ(reloads, 2);

  // Not joined: the text, and nothing asked of the directory.
  mgr->reload();
  const int before = directoryRequests();
  try {
    app(*mgr)->leave();
    ADD_FAILURE() << "left while not joined";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "The computer is not joined to a team.");
  }
  EXPECT_EQ(directoryRequests(), before);
  EXPECT_EQ(reloads, 2);
}

TEST_F(RegistrationTest, LeavingAnEntryAlreadyGoneRemovesTheRecord) {
  NEED_SERVICE();
  bed->write(*joinedRecord().toBed());
  service->setRoutes(R"({"DELETE /n1/directory/1.0/servers/srv-1": {"status": 404, "body": {}}})");
  auto mgr = joinMgr();
  app(*mgr)->leave();
  EXPECT_FALSE(stored());
}

TEST_F(RegistrationTest, FailuresReachTheUserAsTheirTexts) {
  NEED_SERVICE();
  zeltest::ScopedParam attempts("_HostedBootstrapMaxAttempts", "1");
  const struct {
    const char* name;
    std::string answer;
    const char* errorName;
    std::string message;  // a trailing "*" matches any rest
  } cases[] = {
      {"rejected token", R"({"status": 403, "body": {}})", "HTTPForbidden",
       "The token is invalid or has expired."},
      {"bad computer name", R"({"status": 400, "body": {"errors": [{"field": "name"}]}})",
       "DIRBadHostname", "Unable to register with the services due to invalid computer name"},
      {"obsolete", R"({"status": 402, "body": {}})", "CAPSObsolete",
       "Kovalt Server must be updated to a later version in order to join a team."},
      {"name taken", R"({"status": 409, "body": {"errors": [{"code": "NameLimitReached"}]}})",
       "DIRServerNameTaken", "*The server name is already in use"},
      {"network", R"({"status": 500, "body": {}})", "HTTPInternalServerError",
       "A networking error has occurred. Details:\n\nHosted Application error*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->setRoutes(R"({"POST /n1/directory/1.0/servers": )" + c.answer + "}");
    auto mgr = joinMgr();
    try {
      app(*mgr)->join("JOIN-token", {}, nullptr, -1);
      ADD_FAILURE() << "joined";
    } catch (const hosted::HostedException& e) {
      EXPECT_STREQ(e.errorName(), c.errorName);
      const std::string got = e.message();
      if (c.message.front() == '*') {
        EXPECT_TRUE(got.ends_with(c.message.substr(1))) << got;
      } else if (c.message.back() == '*') {
        EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 1))) << got;
      } else {
        EXPECT_EQ(got, c.message);
      }
      EXPECT_LE(got.size(), 255u);
    }
    EXPECT_FALSE(stored()) << "no record";
    EXPECT_EQ(reloads, 0);
  }
}

TEST_F(RegistrationTest, NotAllGroupsAddedWarnsAndStillWritesTheRecord) {
  NEED_SERVICE();
  service->setRoutes(registered("srv-3", R"([["Warning", "299 - \"NotAllGroupsAdded\""]])"));
  auto mgr = joinMgr();
  StderrCapture err;
  app(*mgr)->join("JOIN-token", {}, nullptr, -1);
  EXPECT_EQ(err.text(), "There was an error joining the specified groups\n");
  EXPECT_TRUE(stored());
}

TEST_F(RegistrationTest, ABusyDirectoryNamesItsPeriodAndIsWaitedFor) {
  NEED_SERVICE();
  service->setRoutes(
      R"({"POST /n1/directory/1.0/servers": [{"status": 503, "headers": [["Retry-After", "120"]],)"
      R"( "body": {}}, {"status": 201, "body": )" +
      credentialsReply("srv-4") +
      R"(}], "/n1/directory/1.0/servers/srv-4/ready": {"body": {"changes": "none"}}})");
  gMono = 1000000 * kMs;
  plat::TimerClock::setMono(fakeMono);
  auto mgr = joinMgr();
  auto a = app(*mgr);
  int announced = 0;
  stepped->step = [&] {
    // The retry waits 120 s; the time-out then allows 60 s more than that.
    if (!announced && a->timeout().isRunning() && a->timeout().getInterval() == 180000) {
      announced = 1;
      gMono += 120001 * kMs;
    }
    gMono += 10 * kMs;  // the propagation poll's wait
  };
  StderrCapture err;
  a->join("JOIN-token", {}, nullptr, -1);
  plat::String period;
  loc::periodText(period, 120);
  EXPECT_EQ(std::string(period.str()), "2 minutes");
  EXPECT_EQ(err.text(), "Retrying in 2 minutes due to load on Kovalt services...\n");
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(stored());
}

TEST_F(RegistrationTest, NoAnswerWithinSixtySecondsTimesOut) {
  NEED_SERVICE();
  // A directory node that takes the connection and never answers; the
  // request's own limit lies beyond the command's.
  zeltest::ScopedParam limit("HostedRequestTimeout", "600");
  ASSERT_TRUE(limit.ok());
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  servers.nodes = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/n1";
  gMono = 1000000 * kMs;
  plat::TimerClock::setMono(fakeMono);
  auto mgr = joinMgr();
  auto a = app(*mgr);
  // The clock goes to one millisecond short of the time-out, then past it.
  int phase = 0;
  int passes = 0;
  stepped->step = [&] {
    if (++passes < 20) return;  // the connection is made meanwhile
    if (phase == 0) {
      EXPECT_EQ(a->timeout().getInterval(), 60000);
      gMono += 59999 * kMs;
    } else if (phase == 1) {
      gMono += 2 * kMs;
    }
    phase++;
  };
  try {
    a->join("JOIN-token", {}, nullptr, -1);
    ADD_FAILURE() << "joined";
  } catch (const hosted::HostedException& e) {
    ADD_FAILURE() << e.message();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Timed out");
    EXPECT_STREQ(e.type(), "TimedOut");
  }
  EXPECT_EQ(phase, 2) << "ended at the time-out, not before";
  close(silent);
  EXPECT_FALSE(stored());
  EXPECT_EQ(reloads, 0);
}

}  // namespace
}  // namespace hostedremoteaccess
