// The running server's side of the enrolment: renewals at the console's
// renewal time, retries while the console cannot be reached, when the
// enrolment goes, and "Dlg/Conn/VLM". The clocks are fake (the timers move
// only when the test says); the console is the python3 https stand-in.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "ConsoleStandIn.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TestCore.h"
#include "TrustedDir.h"
#include "io/FdSelectManager.h"
#include "os/HostName.h"
#include "os/PersistentStoreFile.h"
#include "plat/Time.h"
#include "plat/svc/AbsoluteTimer.h"
#include "score/ServerManager.h"
#include "vlm/SFeatureDeviceRegistration.h"
#include "vlm/SModuleDeviceRegistration.h"

namespace {

using vlmtest::ClosedPort;
using vlmtest::readFile;

using zeltest::kMs;

constexpr char kRenewFrom[] = "2030-01-01T00:00:00Z";

const char kRoutes[] = R"({
  "POST /api/1.0/devices/dev-1/renew": {"status": 200,
      "body": {"id": "dev-1", "pw": "pw-Other", "renewFrom": "2030-02-01T00:00:00Z"}},
  "POST /api/1.0/devices/dev-404/renew": {"status": 404, "type": "text/plain", "body": "gone"},
  "POST /api/1.0/devices/dev-503/renew": {"status": 503, "type": "text/plain", "body": "busy"},
  "POST /api/1.0/devices/dev-html/renew": {"status": 200, "type": "text/html", "body": "<html>"}
})";

class EnrolmentModule : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    ASSERT_FALSE(tmp.path().empty());
    if (!certs.ok()) GTEST_FAIL() << certs.whyNot();
    std::ofstream(certs / "ca.pem") << ssltest::HttpsStandIn::rootPem();
    storeDir = tmp / "zelserver-x11.d";
    store = std::make_unique<os::PersistentStoreFile>(storeDir.c_str());
    // The renewal falls due ten seconds from now.
    ASSERT_TRUE(plat::parseIsoTime(kRenewFrom, &renewal));
    wall_ = renewal - 10000 * kMs;
  }
  void TearDown() override {
    module.reset();
    feature.reset();
    manager.reset();
    FakeClock::TearDown();
  }

  void putRecord(const char* id, const char* renewFrom = kRenewFrom) {
    mkdir(storeDir.c_str(), 0700);
    std::string text = std::string(R"({"id":")") + id + R"(","pw":"pw-Stored")";
    if (renewFrom) text += std::string(R"(,"renewFrom":")") + renewFrom + "\"";
    text += "}";
    std::ofstream(storeDir + "/VLMConfig") << text;
    chmod((storeDir + "/VLMConfig").c_str(), 0600);
  }
  std::string stored() const { return readFile(storeDir + "/VLMConfig"); }

  void startModule() {
    manager = std::make_unique<score::ServerManager>(0, 0);
    feature = std::make_unique<vlm::SFeatureDeviceRegistration>(
        manager.get(), &manager->leaveHostRegistry(), store.get());
    core = std::make_unique<score_test::TestCore>(loop);
    module = std::make_unique<vlm::SModuleDeviceRegistration>(core.get(), feature.get());
    pump([] { return false; }, 50);  // the start timer's first reload
  }

  // Passes of the loop until done, or limitMs of real time.
  bool pump(const std::function<bool()>& done, int limitMs = 20000) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
      loop.processEvents(5);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs))
        return false;
    }
    return true;
  }

  // Moves the clocks and waits for the next renewal's outcome in the log.
  bool renewAfter(int64_t ms, plattest::LogCapture& log) {
    const size_t before = log.texts.size();
    advanceMs(ms);
    return pump([&] {
      for (size_t i = before; i < log.texts.size(); i++)
        if (log.texts[i] == "Device renew succeeded." ||
            log.texts[i] == "Failed to renew this device.")
          return true;
      return false;
    });
  }

  // A line from the from'th on holds part.
  static bool logged(const plattest::LogCapture& log, const std::string& part, size_t from) {
    for (size_t i = from; i < log.texts.size(); i++)
      if (log.texts[i].find(part) != std::string::npos) return true;
    return false;
  }

  score::StatusDbNode* node() { return core->infoDb.findNode("Dlg/Conn/VLM"); }

  // The console stand-in with kRoutes, its CA the VLMCerts file's while
  // the test runs; null (why says why) when it did not start.
  std::unique_ptr<ssltest::HttpsStandIn> startConsole(std::string& why) {
    ssltest::HttpsStandIn::Options o;
    o.routes = kRoutes;
    auto console = ssltest::HttpsStandIn::start(o, why);
    if (console) consoleCerts.emplace("VLMCerts", (certs / "ca.pem").c_str());
    return console;
  }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  zeltest::TempDir tmp{"zel-vlm-mod"};
  zeltest::TrustedDir certs{"zel-vlm-mod-certs"};
  std::string storeDir;
  std::unique_ptr<os::PersistentStoreFile> store;
  int64_t renewal = 0;
  std::unique_ptr<score::ServerManager> manager;
  std::unique_ptr<vlm::SFeatureDeviceRegistration> feature;
  std::unique_ptr<score_test::TestCore> core;
  std::unique_ptr<vlm::SModuleDeviceRegistration> module;
  std::optional<zeltest::ScopedParam> consoleCerts;
  // The console stand-in is reached directly on a machine with a proxy set.
  zeltest::NoProxyVariables noProxy;
};

TEST_F(EnrolmentModule, RenewsAtTheRenewalTimeAndKeepsThePassword) {
  std::string why;
  auto console = startConsole(why);
  if (!console) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  plattest::LogCapture log({"SModuleDeviceRegistration", "RenewFailureHandler"}, 100);
  putRecord("dev-1");
  startModule();
  EXPECT_TRUE(log.contains("Registered with VLM with deviceId [dev-1]")) << log.all();
  ASSERT_NE(node(), nullptr);
  plat::String name = os::getPrettyHostName();
  EXPECT_STREQ(node()->data.getValue("text"), name.str());
  EXPECT_STREQ(node()->data.getValue("detailHtml"), "Velmara");

  // Nothing before the renewal time.
  advanceMs(9000);
  pump([] { return false; }, 100);
  EXPECT_FALSE(log.contains("Refresh device"));
  ASSERT_TRUE(renewAfter(1000 + plat::AbsoluteTimer::kMinWaitMs, log)) << log.all();
  EXPECT_TRUE(log.contains("Device renew succeeded.")) << log.all();
  const std::string after = stored();
  EXPECT_NE(after.find("\"pw\":\"pw-Stored\""), std::string::npos) << after;
  EXPECT_EQ(after.find("pw-Other"), std::string::npos) << after;
  EXPECT_NE(after.find("\"renewFrom\":\"2030-02-01T00:00:00Z\""), std::string::npos) << after;
  ASSERT_NE(node(), nullptr);
  EXPECT_TRUE(feature->config().renewTimerArmed());
  // The password went to the console as the stored one.
  bool stored = false;
  for (const auto& r : console->requests())
    if (r.header("Authorization"))
      stored = *r.header("Authorization") == "Basic ZGV2LTE6cHctU3RvcmVk";  // dev-1:pw-Stored
  EXPECT_TRUE(stored);
}

// While the console cannot be reached the delays grow 5, 10, 20 s; a
// success starts them at 5 s again; once the renewal time plus the
// retention has passed the enrolment goes and the node with it.
TEST_F(EnrolmentModule, RetriesWhileUnreachableAndDropsAfterTheRetention) {
  std::string why;
  auto console = startConsole(why);
  if (!console) ZEL_SKIP_MISSING() << why;
  ClosedPort down;
  zeltest::ScopedParam retention("_VlmConfigRetentionPeriodSeconds", "int64:0000000000000e10");
  plattest::LogCapture log({"SModuleDeviceRegistration", "RenewFailureHandler"}, 100);
  putRecord("dev-1");
  {
    zeltest::ScopedParam host("VLMHost", down.host().c_str());
    startModule();
    ASSERT_TRUE(renewAfter(10000 + plat::AbsoluteTimer::kMinWaitMs, log));
    for (int delay : {5, 10}) {
      SCOPED_TRACE(delay);
      ASSERT_TRUE(renewAfter(int64_t(delay) * 1000, log));
    }
    EXPECT_TRUE(log.contains("Connection error, will re-try in 5 seconds.")) << log.all();
    EXPECT_TRUE(log.contains("Connection error, will re-try in 10 seconds.")) << log.all();
    EXPECT_TRUE(log.contains("Connection error, will re-try in 20 seconds.")) << log.all();
    EXPECT_NE(node(), nullptr);
  }
  {
    zeltest::ScopedParam host("VLMHost", console->host().c_str());
    ASSERT_TRUE(renewAfter(20000, log));
    EXPECT_TRUE(log.contains("Device renew succeeded.")) << log.all();
  }
  zeltest::ScopedParam host("VLMHost", down.host().c_str());
  // The next renewal time is 2030-02-01: a failure then starts at 5 s. The
  // renew timer looks at the wall clock at most every 300 s.
  wall_ = renewal + 31LL * 86400 * 1000 * kMs - 300000 * kMs;
  size_t from = log.texts.size();
  ASSERT_TRUE(renewAfter(300000 + plat::AbsoluteTimer::kMinWaitMs, log));
  EXPECT_TRUE(pump([&] { return logged(log, "Connection error, will re-try in 5 seconds.", from); }));
  // Past the renewal time plus 3600 s: the next failure drops it.
  wall_ += 3600LL * 1000 * kMs;
  from = log.texts.size();
  ASSERT_TRUE(renewAfter(5000, log));
  EXPECT_TRUE(pump([&] { return logged(log, "Removing config", from); })) << log.all();
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(node(), nullptr);
  EXPECT_FALSE(feature->config().isAvailable());
}

// What a failed renewal does, by the console's answer.
TEST_F(EnrolmentModule, FailedRenewalsByTheAnswer) {
  std::string why;
  auto console = startConsole(why);
  if (!console) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  const struct {
    const char* id;
    bool kept;  // after two failed renewals in a row
  } cases[] = {
      {"dev-503", true},   // busy: retried within the retention
      {"dev-html", true},  // unreadable 2xx: a failed attempt, retried
      {"dev-404", false},  // refused twice: dropped, without telling the console
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    plattest::LogCapture log({"SModuleDeviceRegistration", "RenewFailureHandler"}, 100);
    wall_ = renewal - 10000 * kMs;
    putRecord(c.id);
    startModule();
    ASSERT_NE(node(), nullptr);
    ASSERT_TRUE(renewAfter(10000 + plat::AbsoluteTimer::kMinWaitMs, log));
    // One failure, whatever its kind, keeps the enrolment for a retry.
    EXPECT_TRUE(pump([&] { return log.contains("Connection error, will re-try in 5 seconds."); }))
        << log.all();
    EXPECT_NE(stored(), "");
    ASSERT_TRUE(renewAfter(5000, log));
    pump([] { return false; }, 50);
    EXPECT_EQ(!stored().empty(), c.kept) << log.all();
    EXPECT_EQ(node() != nullptr, c.kept);
    EXPECT_EQ(log.contains("Rejected by VLM server"), !c.kept) << log.all();
    module.reset();
    feature.reset();
    manager.reset();
  }
}

TEST_F(EnrolmentModule, ReloadsByTheStoredEnrolment) {
  const struct {
    const char* name;
    const char* renewFrom;  // null: none stored
    bool enrolled;
    const char* logged;
    bool shown;
    bool dueAtOnce;
  } cases[] = {
      {"renewal ahead", kRenewFrom, true, "Registered with VLM with deviceId [dev-1]", true,
       false},
      {"renewal passed", "2001-01-01T00:00:00Z", true, "VLM device registration has expired",
       false, true},
      {"no renewal time", nullptr, true, "VLM device registration has expired", false, true},
      {"not enrolled", nullptr, false, "Not registered with VLM", false, false},
  };
  ClosedPort down;
  zeltest::ScopedParam host("VLMHost", down.host().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plattest::LogCapture log({"SModuleDeviceRegistration"}, 100);
    unlink((storeDir + "/VLMConfig").c_str());
    if (c.enrolled) putRecord("dev-1", c.renewFrom);
    startModule();
    EXPECT_TRUE(log.contains(c.logged)) << log.all();
    EXPECT_EQ(node() != nullptr, c.shown);
    advanceMs(plat::AbsoluteTimer::kMinWaitMs);
    pump([&] { return log.contains("Refresh device"); }, c.dueAtOnce ? 5000 : 100);
    EXPECT_EQ(log.contains("Refresh device"), c.dueAtOnce);
    // The core's status names the console settings, enrolled or not.
    plat::StrMap props;
    module->addCoreStatus(true, props);
    EXPECT_STREQ(props.getValue("VLMHost"), down.host().c_str());
    EXPECT_NE(props.getValue("VLMCerts"), nullptr);
    module.reset();
    // The module's end clears its node.
    EXPECT_EQ(node(), nullptr);
    feature.reset();
    manager.reset();
  }
}

// An enrolment removed meanwhile (a -leavevlm, before the reload that
// follows it) is neither renewed by a timer armed before nor brought back
// by the answer of a renewal already running.
TEST_F(EnrolmentModule, ARemovedEnrolmentStaysRemoved) {
  std::string why;
  auto console = startConsole(why);
  if (!console) ZEL_SKIP_MISSING() << why;
  zeltest::ScopedParam host("VLMHost", console->host().c_str());
  plattest::LogCapture log({"SModuleDeviceRegistration", "RenewFailureHandler"}, 100);
  putRecord("dev-1");
  startModule();
  // The renewal runs; the enrolment goes before its answer.
  advanceMs(10000 + plat::AbsoluteTimer::kMinWaitMs);
  ASSERT_TRUE(pump([&] { return log.contains("Refresh device"); }));
  feature->config().remove();
  ASSERT_TRUE(pump([&] { return log.contains("Device renew succeeded."); }));
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(feature->config().isAvailable());
  EXPECT_EQ(node(), nullptr);
  // A timer armed while enrolled fires into a removed enrolment.
  const size_t before = log.texts.size();
  putRecord("dev-1", "2001-01-01T00:00:00Z");
  feature->config().load();
  feature->config().startRenewTimer();
  feature->config().remove();
  advanceMs(plat::AbsoluteTimer::kMinWaitMs);
  pump([] { return false; }, 100);
  EXPECT_FALSE(logged(log, "Refresh device", before)) << log.all();
}

}  // namespace
