#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <syslog.h>
#include "io/FdSelectManager.h"
#include "os/HostName.h"
#include "os/LogDestSyslog.h"
#include "os/PowerMonitor.h"
#include "os/ResumeMonitor.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogDest.h"
#include "plat/TimerClock.h"

namespace {

struct FacilityCase {
  const char* text;
  int code;
};

const FacilityCase kFacilities[] = {
    {"user", 8}, {"LOCAL3", 152}, {"daemon", 24}, {"AuthPriv", 80}, {"16", 16},
    {"0", 0},    {"1016", 1016},  {"12", 0},      {"1024", 0},      {"security", 0},
    {"", 0},     {"-8", 0},       {"8x", 0},
};

TEST(LogDestSyslog, FacilityFromNameOrNumber) {
  for (const FacilityCase& c : kFacilities) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os::parseSyslogFacility(c.text), c.code);
  }
}

TEST(LogDestSyslog, RegistersAsSyslogAndFollowsTheParameter) {
  static os::LogDestSyslog dest("zel-test", false);
  EXPECT_EQ(plat::LogDest::find("SYSLOG"), &dest);
  EXPECT_FALSE(dest.isReady());
  dest.enabled = true;
  EXPECT_TRUE(dest.isReady());
  EXPECT_EQ(dest.getFacility(), 8);
  os::syslogFacilityParam().setParam("local7", 10);
  EXPECT_EQ(dest.getFacility(), 184);
  os::syslogFacilityParam().unset(10, true);
  EXPECT_EQ(dest.getFacility(), 8);
  dest.write(100, "Test", "syslog test line");  // reaches syslog or nowhere; must not fail
  dest.enabled = false;
}

TEST(UserInfo, RootIsFoundAndUnknownUidGivesTheFallback) {
  os::UserInfo info;
  info.lookup(false, nullptr, 0);
  EXPECT_TRUE(info.found());
  EXPECT_STREQ(info.name(), "root");
  EXPECT_STREQ(os::userNameOf(0, "x").str(), "root");
  EXPECT_STREQ(os::userNameOf(3999999, "<euid-3999999>").str(), "<euid-3999999>");
}

TEST(UserInfo, LookupFailuresRaise) {
  os::UserInfo info;
  try {
    info.lookup(true, nullptr, 0);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), EINVAL);
    EXPECT_NE(strstr(e.message(), "getpwnam(<null>): null name"), nullptr) << e.message();
  }
  try {
    info.lookup(true, "no-such-user-zel", 0);
    FAIL() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_NE(strstr(e.message(), "getpwnam(no-such-user-zel): account not found"), nullptr)
        << e.message();
  }
}

TEST(HostName, IsCutAtTheFirstDot) {
  plat::String name = os::getHostName();
  EXPECT_EQ(strchr(name.str(), '.'), nullptr);
  char full[257] = "";
  gethostname(full, 256);
  EXPECT_EQ(strncmp(full, name.str(), name.length()), 0);
}

TEST(LogDestSyslog, PriorityOfEachLevel) {
  struct Case {
    int level;
    int priority;
  };
  const Case cases[] = {{-1, LOG_ERR},   {0, LOG_ERR},     {1, LOG_WARNING}, {5, LOG_WARNING},
                        {6, LOG_NOTICE}, {10, LOG_NOTICE}, {11, LOG_INFO},   {30, LOG_INFO},
                        {31, LOG_DEBUG}, {110, LOG_DEBUG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(os::syslogPriority(c.level), c.priority);
  }
}

TEST(LogDestSyslog, IdentityNamesProgramPidAndUser) {
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(std::string(os::syslogIdentity("prog", 0).str()), "prog[" + pid + ",root]");
  EXPECT_EQ(std::string(os::syslogIdentity("prog", 3999999).str()),
            "prog[" + pid + ",<euid-3999999>]");
}

// Clocks the test moves by hand.
int64_t gWall = 0;
int64_t gMono = 0;
int64_t fakeWall() {
  return gWall;
}
int64_t fakeMono() {
  return gMono;
}

struct ResumeCount : os::PowerMonitor::Callback {
  int resumed = 0;
  void onResume() override { resumed++; }
};

TEST(ResumeMonitor, OnlyAWallClockJumpOfOverAHundredMsIsASleep) {
  io::FdSelectManager::mainInstance();
  gWall = 1000LL * 10000000;
  gMono = 5LL * 10000000;
  plat::TimerClock::setWall(fakeWall);
  plat::TimerClock::setMono(fakeMono);
  ResumeCount count;
  os::PowerMonitor::CallbackList list{&count};
  {
    os::ResumeMonitor monitor(&list);
    struct Step {
      const char* name;
      int64_t wallMs;
      int64_t monoMs;
      int resumed;  // in total afterwards
    };
    const Step steps[] = {
        {"both advance", 5000, 5000, 0},  {"wall set forward 50 ms", 5050, 5000, 0},
        {"wall set back", 4000, 5000, 0}, {"suspended for 10 s", 15000, 5000, 1},
        {"awake again", 5000, 5000, 1},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      gWall += s.wallMs * 10000;
      gMono += s.monoMs * 10000;
      monitor.check();
      EXPECT_EQ(count.resumed, s.resumed);
    }
  }
  plat::TimerClock::setWall(nullptr);
  plat::TimerClock::setMono(nullptr);
}

}  // namespace
