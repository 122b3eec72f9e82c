// One bootstrap parameter's values handed out one at a time: overrides
// first, smallest first, then the configuration's own in a per-host stable
// order; a configuration from the cache leaves the servers for later, one
// fresh from a server ends the walk. The bootstrap servers are stand-ins
// that answer on the loop as the bootstrap client would.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BootstrapTestSupport.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/HostedBootstrapInfo.h"
#include "hosted/HostedConfig.h"
#include "os/PersistentStoreFile.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/TimerManager.h"

namespace hosted {
namespace {

using namespace hosted::testing;

constexpr const char* kParam = "enterprise/auth-uris";
const std::vector<std::string> kServers = {"https://one.zel-test.invalid/b",
                                           "https://boot.zel-test.invalid/bootstrap",
                                           "https://three.zel-test.invalid/b"};

// What a stand-in server answers for one URI.
struct Answer {
  std::vector<std::pair<std::string, std::string>> parameters;
  const char* errorName = nullptr;  // set: the attempt fails with it
  int32_t maxBackoffSecs = 120;
};

// Attempts answered from the loop: from the bootstrap cache for its URL
// while it is valid, else by serve(uri) as if fetched.
class StandInServers : public BootstrapAttemptSource {
 public:
  explicit StandInServers(HostedConfig* config) : config_(config) {}

  std::function<Answer(const std::string& uri)> serve;
  std::vector<std::string> asked;    // every attempt, in order
  std::vector<std::string> fetched;  // those that went to a server

  std::unique_ptr<Attempt> begin(const char* uri, HostedBootstrapInfo* info) override {
    asked.push_back(uri);
    return std::make_unique<Pending>(this, uri, info);
  }

 private:
  class Pending : public Attempt, public plat::Timer::Callback {
   public:
    Pending(StandInServers* servers, std::string uri, HostedBootstrapInfo* info)
        : servers_(servers), uri_(std::move(uri)), info_(info), timer_(this) {
      timer_.start(0);
    }
    bool handleTimeout(plat::Timer*) override {
      servers_->answer(uri_, info_);
      return false;
    }

   private:
    StandInServers* servers_;
    std::string uri_;
    HostedBootstrapInfo* info_;
    plat::Timer timer_;
  };

  void answer(const std::string& uri, HostedBootstrapInfo* info) {
    const BootstrapCache* cache = config_->bootstrapCache().get();
    if (cache->isValid() && cache->sourceUrl() && uri == cache->sourceUrl()) {
      info->bootstrapReceived(cache->config(), false);
      return;
    }
    fetched.push_back(uri);
    Answer a = serve(uri);
    if (a.errorName) {
      info->bootstrapRequestFailed(
          HostedException(kServiceBootstrap, a.errorName, ("from " + uri).c_str()));
      return;
    }
    Content c;
    c.parameters = a.parameters;
    c.maxBackoffSecs = a.maxBackoffSecs;
    Bytes doc = document(contentMap(c, ""), {});
    info->bootstrapReceived(plat::SharedPtr<BootstrapConfig>(new BootstrapConfig(
                                doc.data(), int(doc.size()), nullptr, nullptr, false)),
                            true);
  }

  HostedConfig* config_;  // not owned
};

// Every callback as a line: "value x" or "failed <service>/<name>: <message>".
class Recorder : public HostedBootstrapInfoCallback {
 public:
  std::vector<std::string> events;
  std::function<void()> then;  // runs after each callback
  void parameterValue(const char* value) override {
    events.push_back(std::string("value ") + value);
    if (then) then();
  }
  void parameterFailed(const HostedException& e) override {
    events.push_back("failed " + std::to_string(e.service()) + "/" + e.errorName() + ": " +
                     e.message());
    if (then) then();
  }
};

Answer values(const std::string& list) {
  return Answer{{{kParam, list}}};
}

// The bootstrap walk registers the attempt budget; until it is in the
// program the tests register it themselves.
void ensureMaxAttemptsParam() {
  if (!plat::Configuration::global()->findParam("_HostedBootstrapMaxAttempts"))
    static plat::IntParameter p("_HostedBootstrapMaxAttempts", "", 6, false, nullptr, 1,
                                2147483647);
}

class HostedBootstrapInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BootstrapPki::instance().ok()) ZEL_SKIP_MISSING() << BootstrapPki::instance().why();
    ASSERT_FALSE(dir_.path().empty());
    store_ = std::make_unique<os::PersistentStoreFile>((dir_ / "store").c_str());
    Content builtIn;
    builtIn.bootstrapUris = kServers;
    builtIn.configCount = 18;
    builtIn.maxBackoffSecs = 300;
    builtIn.discoveryUri = "";
    package_ = configPackage(document(contentMap(builtIn, ""), {}));
    config_ = std::make_unique<HostedConfig>("principal", package_.data(), int(package_.size()),
                                             store_.get(), nullptr, nullptr, "business-1", false);
    servers_ = std::make_unique<StandInServers>(config_.get());
    servers_->serve = [](const std::string&) { return values("a;b;c"); };
  }

  std::unique_ptr<HostedBootstrapInfo> makeInfo(Recorder& r, const char* host = "hosta",
                                                const char* param = kParam) {
    return std::make_unique<HostedBootstrapInfo>(config_.get(), servers_.get(), &r, param, host);
  }
  // Runs the loop until nothing is due.
  void run() {
    while (timers_.runDue() == 0) {
    }
  }
  // refetch (no error, no delay) and the loop, n times; the events of them.
  std::vector<std::string> ask(HostedBootstrapInfo& info, Recorder& r, int n,
                               const HostedException* error = nullptr) {
    r.events.clear();
    for (int i = 0; i < n; i++) {
      info.refetch(error, 0);
      run();
    }
    return r.events;
  }

  plat::TimerManager timers_{true};
  zeltest::TempDir dir_{"zel-bootstrap-info"};
  std::unique_ptr<os::PersistentStoreFile> store_;
  Bytes package_;
  std::unique_ptr<HostedConfig> config_;
  std::unique_ptr<StandInServers> servers_;
};

std::set<std::string> asSet(const std::vector<std::string>& v) {
  return std::set<std::string>(v.begin(), v.end());
}

TEST_F(HostedBootstrapInfoTest, ServerValuesInAStableOrderThenNothingLeft) {
  Recorder r;
  auto info = makeInfo(r);
  info->refetch(nullptr, 0);
  EXPECT_EQ(info->maxBackoffSecs(), 300);  // the built-in's until one arrives
  run();
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(info->maxBackoffSecs(), 120);
  EXPECT_EQ(info->parameters().at(kParam), "a;b;c");
  std::vector<std::string> order = r.events;
  auto more = ask(*info, r, 2);
  order.insert(order.end(), more.begin(), more.end());
  EXPECT_EQ(asSet(order), (std::set<std::string>{"value a", "value b", "value c"}));
  // Fresh from a server: the walk over servers is over.
  EXPECT_EQ(ask(*info, r, 1),
            std::vector<std::string>{"failed 1/ConfigPkg: Hosted Configuration error: "
                                     "Invalid Bootstrap package"});
  ASSERT_EQ(servers_->asked.size(), 1u);
  EXPECT_EQ(servers_->fetched, servers_->asked);

  // The same host: the same server, variant and order.
  Recorder again;
  std::string firstAsked = servers_->asked[0];
  servers_->asked.clear();
  auto same = makeInfo(again);
  EXPECT_EQ(ask(*same, again, 3), order);
  EXPECT_EQ(servers_->asked, std::vector<std::string>{firstAsked});

  // Other hosts ask other servers or get other orders.
  bool differs = false;
  for (const char* host : {"hostb", "hostc", "hostd", "hoste", "hostf", "hostg"}) {
    Recorder other;
    servers_->asked.clear();
    auto o = makeInfo(other, host);
    if (ask(*o, other, 3) != order || servers_->asked[0] != firstAsked) differs = true;
  }
  EXPECT_TRUE(differs);
}

TEST_F(HostedBootstrapInfoTest, ValidCacheFirstThenTheOtherServers) {
  const std::string cachedUrl = kServers[1] + "/5";
  Content cached;
  cached.parameters = {{kParam, "a;b;c"}};
  Bytes doc = signedDocument(cached);
  plat::SharedPtr<BootstrapConfig> config(
      new BootstrapConfig(doc.data(), int(doc.size()), &config_->vendorConfig()->trustManager(),
                          cachedUrl.c_str(), true));
  int64_t now = plat::timeNow();
  config_->bootstrapCache()->update(config, doc.data(), int(doc.size()), cachedUrl.c_str(),
                                    now + plat::kTimeHour, now + plat::kTimeDay);
  ASSERT_TRUE(config_->bootstrapCache()->isValid());

  Recorder r;
  auto info = makeInfo(r);
  plattest::LogCapture log({"HostedBootstrapInfo"});
  auto first = ask(*info, r, 3);
  EXPECT_EQ(asSet(first), (std::set<std::string>{"value a", "value b", "value c"}));
  EXPECT_EQ(servers_->asked, std::vector<std::string>{cachedUrl});
  EXPECT_TRUE(servers_->fetched.empty());
  EXPECT_TRUE(log.has("HostedBootstrapInfo: Trying " + cachedUrl + "..."));

  // Used up: the other servers. The first fails, the second has nothing new.
  int calls = 0;
  servers_->serve = [&](const std::string&) {
    Answer a = values("a;b;c");
    if (calls++ == 0) a.errorName = "Network";
    return a;
  };
  EXPECT_EQ(ask(*info, r, 1),
            std::vector<std::string>{"failed 2/BTPNoBootstrap: Hosted Bootstrap error: "
                                     "No more Bootstrap servers"});
  EXPECT_TRUE(log.has("HostedBootstrapInfo: Ignoring config with no new values"));
  // That one came fresh from a server: the walk over servers is over.
  EXPECT_EQ(ask(*info, r, 1),
            std::vector<std::string>{"failed 1/ConfigPkg: Hosted Configuration error: "
                                     "Invalid Bootstrap package"});
  // One variant of each of the two other servers, never the cached one's.
  ASSERT_EQ(servers_->asked.size(), 3u);
  std::set<std::string> bases;
  for (size_t i = 1; i < 3; i++) {
    const std::string& u = servers_->asked[i];
    size_t slash = u.rfind('/');
    bases.insert(u.substr(0, slash));
    int variant = std::stoi(u.substr(slash + 1));
    EXPECT_TRUE(variant >= 0 && variant < 18) << u;
  }
  EXPECT_EQ(bases, (std::set<std::string>{kServers[0], kServers[2]}));
}

struct OverrideCase {
  const char* name;
  const char* overrides;
  const char* param;
  const char* configValues;        // null: the configuration lacks the parameter
  std::vector<std::string> first;  // the events of the first refetches
  int rest;                        // values of the configuration after them
};

const OverrideCase kOverrideCases[] = {
    {"two overrides",
     "enterprise/auth-uris=x;enterprise/auth-uris=w",
     kParam,
     "c;d",
     {"value w", "value x"},
     2},
    {"values holding '=', other names, empty values",
     "enterprise/directory-uris=q;enterprise/auth-uris=a=b;enterprise/auth-uris=;"
     "enterprise/auth-uris",
     kParam,
     "c",
     {"value a=b"},
     1},
    {"an override the configuration also names, once",
     "enterprise/auth-uris=c",
     kParam,
     "c;d;;d",
     {"value c", "value d"},
     0},
    {"the configuration lacks the parameter",
     "connect/sso-metadata-public-key=K1;connect/sso-metadata-public-key=K0",
     "connect/sso-metadata-public-key",
     nullptr,
     {"failed 2/BTPNoBootstrap: Hosted Bootstrap error: Invalid Bootstrap config for product",
      "value K0", "value K1"},
     0},
};

TEST_F(HostedBootstrapInfoTest, OverridesFirstSmallestFirst) {
  for (const OverrideCase& c : kOverrideCases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam overrides("_HostedBootstrapInfoOverride", c.overrides);
    ASSERT_TRUE(overrides.ok());
    servers_->serve = [&](const std::string&) {
      return c.configValues ? values(c.configValues) : Answer{{{"other", "v"}}};
    };
    Recorder r;
    auto info = makeInfo(r, "hosta", c.param);
    plattest::LogCapture log({"HostedBootstrapInfo"}, 0);
    EXPECT_EQ(ask(*info, r, int(c.first.size())), c.first);
    EXPECT_EQ(log.has(std::string("HostedBootstrapInfo: Ignoring config with missing parameter ") +
                      c.param),
              c.configValues == nullptr)
        << log.all();
    auto rest = ask(*info, r, c.rest + 1);
    for (int i = 0; i < c.rest; i++)
      EXPECT_EQ(rest[size_t(i)].rfind("value ", 0), 0u) << rest[size_t(i)];
    EXPECT_EQ(rest.back().rfind("failed 1/ConfigPkg", 0), 0u) << rest.back();
    EXPECT_EQ(servers_->fetched.size(), 1u);
    servers_->fetched.clear();
  }
}

struct SpentCase {
  const char* name;
  std::unique_ptr<HostedException> userError;  // passed with every refetch
  const char* reported;
};

TEST_F(HostedBootstrapInfoTest, SpentReportsTheUsersErrorWhenItNamesAService) {
  SpentCase cases[] = {
      {"no error", nullptr,
       "failed 1/ConfigPkg: Hosted Configuration error: Invalid Bootstrap package"},
      {"an error of no service",
       std::make_unique<HostedException>(kServiceNoError, "GeneralError", "x"),
       "failed 1/ConfigPkg: Hosted Configuration error: Invalid Bootstrap package"},
      {"the API's error",
       std::make_unique<HostedException>(kServiceApplication, "HTTPNotFound", "no such API"),
       "failed 8/HTTPNotFound: Hosted Application error: no such API"},
  };
  for (const SpentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    auto info = makeInfo(r);
    auto events = ask(*info, r, 4, c.userError.get());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], c.reported);
  }
}

struct FailureCase {
  const char* errorName;
  const char* logged;  // each server's line
  int level;
};
const FailureCase kFailures[] = {
    {"Network", "Bootstrap network failure", 100},
    {"HTTPNotFound", "Bootstrap failed: Hosted Bootstrap error: from ", 0},
};

TEST_F(HostedBootstrapInfoTest, FailingServersEndWithTheLastError) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.errorName);
    servers_->asked.clear();
    servers_->serve = [&](const std::string&) {
      Answer a;
      a.errorName = c.errorName;
      return a;
    };
    Recorder r;
    auto info = makeInfo(r);
    plattest::LogCapture log({"HostedBootstrapInfo"});
    auto events = ask(*info, r, 1);
    ASSERT_EQ(servers_->asked.size(), 3u);
    EXPECT_EQ(events,
              std::vector<std::string>{"failed 2/" + std::string(c.errorName) +
                                       ": Hosted Bootstrap error: from " + servers_->asked.back()});
    int lines = 0;
    for (size_t i = 0; i < log.texts.size(); i++) {
      if (log.texts[i].rfind(c.logged, 0) == 0) {
        lines++;
        EXPECT_EQ(log.levels[i], c.level);
      }
    }
    EXPECT_EQ(lines, 3) << log.all();
    // Nothing is left to try.
    EXPECT_EQ(ask(*info, r, 1).back().rfind("failed 1/ConfigPkg", 0), 0u);
  }
}

TEST_F(HostedBootstrapInfoTest, AttemptBudgetBoundsTheServersAsked) {
  ensureMaxAttemptsParam();
  servers_->serve = [](const std::string&) {
    Answer a;
    a.errorName = "Network";
    return a;
  };
  for (int budget : {1, 2, 3, 6}) {
    SCOPED_TRACE(budget);
    zeltest::ScopedParam p("_HostedBootstrapMaxAttempts", std::to_string(budget).c_str());
    ASSERT_TRUE(p.ok());
    servers_->asked.clear();
    Recorder r;
    auto info = makeInfo(r);
    auto events = ask(*info, r, 1);
    EXPECT_EQ(servers_->asked.size(), size_t(std::min(budget, 3)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("failed 2/Network", 0), 0u) << events[0];
  }
}

TEST_F(HostedBootstrapInfoTest, UserMayDestroyItFromItsCallback) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    if (fail) servers_->serve = [](const std::string&) { return Answer{{{"other", "v"}}}; };
    Recorder r;
    auto info = makeInfo(r);
    r.then = [&] { info.reset(); };
    info->refetch(nullptr, 0);
    run();
    EXPECT_EQ(info.get(), nullptr);
    EXPECT_EQ(r.events.size(), 1u);
  }
  // Destroyed while its attempt runs: no callback afterwards.
  Recorder r;
  auto info = makeInfo(r);
  info->refetch(nullptr, 0);
  timers_.runDue();  // the attempt starts
  ASSERT_FALSE(servers_->asked.empty());
  info.reset();
  run();
  EXPECT_TRUE(r.events.empty());
}

int64_t gMono = 0;
int64_t fakeMono() {
  return gMono;
}
constexpr int64_t kMs = plat::kTimeSecond / 1000;
struct FakeMonoClock {
  FakeMonoClock() {
    gMono = plat::monoTime();
    plat::TimerClock::setMono(fakeMono);
  }
  ~FakeMonoClock() { plat::TimerClock::setMono(nullptr); }
};

TEST_F(HostedBootstrapInfoTest, NextValueWaitsForTheDelay) {
  FakeMonoClock clock;
  Recorder r;
  auto info = makeInfo(r);
  info->refetch(nullptr, 0);
  run();
  ASSERT_EQ(r.events.size(), 1u);
  HostedException unusable(kServiceApplication, "HTTPBadGateway", "value failed");
  info->refetch(&unusable, 100);
  run();
  EXPECT_EQ(r.events.size(), 1u);
  gMono += 99 * kMs;
  run();
  EXPECT_EQ(r.events.size(), 1u);
  gMono += kMs;
  run();
  EXPECT_EQ(r.events.size(), 2u);
}

TEST_F(HostedBootstrapInfoTest, RefetchWhileBusyIsAContractViolation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Recorder r;
  auto info = makeInfo(r);
  info->refetch(nullptr, 0);
  EXPECT_DEATH(info->refetch(nullptr, 0), "fetchTimer");
}

}  // namespace
}  // namespace hosted
