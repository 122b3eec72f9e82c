#include <gtest/gtest.h>

#include "LogTestUtil.h"
#include "plat/Configuration.h"
#include "plat/LogSettings.h"
#include "plat/LogSrc.h"
#include "plat/utf8.h"

namespace {

plat::LogSrc gParamFed("ParamFed");

// Each case runs in a child: the settings are process-wide.
TEST(LogParameters, CommandLineReachesTheLogSettings) {
  struct Case {
    const char* arg;
    bool accepted;
    std::function<bool()> check;
  };
  const Case cases[] = {
      {"-CompactLog", true, [] { return plat::compactLog(); }},
      {"CompactLog=0", true, [] { return !plat::compactLog(); }},
      {"-LogKeepDays=7", true, [] { return plat::logKeepDays() == 7; }},
      {"-LogKeepDays=-1", false, [] { return plat::logKeepDays() == 30; }},
      {"-logdir=/tmp/zel-logs", true,
       [] {
         return plat::logDirParam().value() == "/tmp/zel-logs" && plat::logDirParam().hasValue();
       }},
      {"-LogFile=x.log", true, [] { return plat::logFileParam().value() == "x.log"; }},
      {"-Log=Foo:stderr:30", true, [] { return plat::logParam().value() == "Foo:stderr:30"; }},
      {"-_BadUtf8Assert", true, [] { return plat::badUtf8Assert(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ChildRun run = runInChild([&] {
      plat::Configuration::global()->logChanges = false;
      EXPECT_EQ(plat::Configuration::global()->setParamFromArg(c.arg, 10), c.accepted);
      EXPECT_TRUE(c.check());
    });
    EXPECT_TRUE(run.ok) << run.err;
  }
}

TEST(LogParameters, DefaultsFollowPriorityZeroAndUnsetRestoresThem) {
  ChildRun run = runInChild([] {
    plat::Configuration* g = plat::Configuration::global();
    g->logChanges = false;
    EXPECT_TRUE(g->setParam("Log", "*:stderr:10", 0));
    EXPECT_EQ(plat::logParam().defaultValue(), "*:stderr:10");
    EXPECT_FALSE(plat::logParam().hasValue());
    EXPECT_TRUE(g->setParam("Log", "Foo:stderr:100", 10));
    EXPECT_EQ(plat::logParam().value(), "Foo:stderr:100");
    g->findParam("Log")->unset(10, true);
    EXPECT_FALSE(plat::logParam().hasValue());
    EXPECT_EQ(plat::logParam().value(), "*:stderr:10");
    EXPECT_TRUE(g->setParam("CompactLog", "1", 10));
    g->findParam("CompactLog")->unsetAll(true);
    EXPECT_FALSE(plat::compactLog());
  });
  EXPECT_TRUE(run.ok) << run.err;
}

TEST(LogParameters, LogTextAppliesToSources) {
  ChildRun run = runInChild([] {
    CaptureDest capture("capture");
    plat::Configuration::global()->setParam("Log", "ParamFed:capture:30", 10);
    EXPECT_EQ(gParamFed.getDestLevel(&capture), 30);
  });
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
