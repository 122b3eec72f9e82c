#include "score/UserHelperUnix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "RunnableAs.h"
#include "Skip.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"

namespace {

struct Report {
  std::string uid, euid;
  std::vector<std::string> env;
  std::vector<int> fds;
  bool hasEnv(const std::string& prefix) const {
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
};

// Reads what the reporting child writes until it ends.
class Reader : public score::UserHelperCallback {
 public:
  void helperStarted(score::UserHelper*, io::IoPtr& io) override {
    started++;
    if (!io) return;
    rdr::InStream& in = io->getInStream();
    try {
      for (;;) {
        in.check(true, 1);
        text.append(reinterpret_cast<const char*>(in.getPtr()), size_t(in.nUnread()));
        in.skip(in.nUnread());
      }
    } catch (rdr::EndOfStream&) {
    }
  }
  Report report() const {
    Report r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("uid ", 0) == 0) r.uid = line.substr(4);
      if (line.rfind("euid ", 0) == 0) r.euid = line.substr(5);
      if (line.rfind("env ", 0) == 0) r.env.push_back(line.substr(4));
      if (line.rfind("fd ", 0) == 0) r.fds.push_back(std::stoi(line.substr(3)));
    }
    return r;
  }
  std::string text;
  int started = 0;
};

os::LaunchProcess::Params reportParams(const char* program = ZEL_SCORE_TESTCHILD) {
  os::LaunchProcess::Params p;
  p.args.add(program);
  p.args.add("report");
  return p;
}

// The desktop owner and the mode for one test.
class UserHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    oldUid_ = score::getDesktopUid();
    oldMode_ = score::getMode();
    setenv("ZEL_USERHELPER_MARK", "1", 1);
  }
  void TearDown() override {
    score::setDesktopUid(oldUid_);
    score::setMode(oldMode_);
    unsetenv("ZEL_USERHELPER_MARK");
  }

 private:
  int oldUid_ = -1;
  int oldMode_ = 0;
};

TEST_F(UserHelperTest, RootStartsProgramsAsTheDesktopUser) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  if (!getpwuid(65534)) ZEL_SKIP_MISSING() << "no account 65534";
  const zeltest::RunnableBy program(65534, ZEL_SCORE_TESTCHILD);
  if (program.path().empty())
    ZEL_SKIP_MISSING() << "account 65534 cannot run " << ZEL_SCORE_TESTCHILD;
  struct Case {
    const char* name;
    int desktopUid;
    int mode;
    const char* uid;  // what the child reports
    bool adjusted;    // only PATH and the account's variables, descriptors closed
  } cases[] = {
      {"desktop user 65534", 65534, score::kModeUser, "65534", true},
      {"desktop user 65534, virtual mode", 65534, score::kModeVirtual, "65534", true},
      {"desktop user root, user mode: unchanged", 0, score::kModeUser, "0", false},
      {"desktop user root, service mode", 0, score::kModeService, "0", true},
      {"desktop user unknown, user mode: unchanged", -1, score::kModeUser, "0", false},
      {"desktop user unknown, service mode", -1, score::kModeService, "0", true},
  };
  // A descriptor the child inherits unless descriptors from 3 are closed.
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    score::setDesktopUid(c.desktopUid);
    score::setMode(c.mode);
    score::UserHelperUnix helper;
    Reader reader;
    helper.launch(&reader, reportParams(program.path().c_str()));
    EXPECT_EQ(reader.started, 1);
    Report r = reader.report();
    EXPECT_EQ(r.uid, c.uid);
    EXPECT_EQ(r.euid, c.uid);
    const char* path = getenv("PATH");
    if (path) {
      EXPECT_TRUE(r.hasEnv(std::string("PATH=") + path));
    }
    EXPECT_EQ(r.hasEnv("ZEL_USERHELPER_MARK="), !c.adjusted);
    if (c.adjusted) {
      // PATH from the server, the account's own variables from the user
      // switch, nothing else.
      for (const std::string& e : r.env) {
        std::string name = e.substr(0, e.find('='));
        EXPECT_TRUE(name == "PATH" || name == "USER" || name == "LOGNAME" || name == "LOGIN" ||
                    name == "HOME" || name == "SHELL")
            << e;
      }
      for (int fd : r.fds)
        EXPECT_LT(fd, 3);
    } else {
      EXPECT_NE(std::find(r.fds.begin(), r.fds.end(), inherited), r.fds.end());
    }
  }
  close(inherited);
}

TEST_F(UserHelperTest, ObserverAdjustsWhatIsStartedForTheDesktopUser) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root";
  struct Observer : score::UserHelperUnix::Observer {
    void prepareLaunch(score::UserHelper*, os::LaunchProcess::Params& p) override {
      calls++;
      p.env["PULSE_SERVER"] = "unix:/run/user/pulse";
    }
    int calls = 0;
  } observer;
  score::UserHelperUnix helper(&observer);
  EXPECT_EQ(helper.getUserEnvironment().at("PULSE_SERVER"), "unix:/run/user/pulse");
  observer.calls = 0;

  score::setDesktopUid(0);
  score::setMode(score::kModeService);
  Reader reader;
  helper.launch(&reader, reportParams());
  EXPECT_EQ(observer.calls, 1);
  EXPECT_TRUE(reader.report().hasEnv("PULSE_SERVER=unix:/run/user/pulse"));

  // Unchanged launches skip the observer.
  score::setMode(score::kModeUser);
  Reader plain;
  helper.launch(&plain, reportParams());
  EXPECT_EQ(observer.calls, 1);
  EXPECT_FALSE(plain.report().hasEnv("PULSE_SERVER="));
}

// A server that is neither root nor the desktop user is refused with an
// error; the process goes on. The desktop user's id comes from outside.
TEST_F(UserHelperTest, NeitherRootNorTheDesktopUserIsRefused) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to become another user";
  ChildRun run = runInChild([] {
    if (setresuid(65534, 65534, 65534) != 0) {
      ADD_FAILURE() << "setresuid";
      return;
    }
    struct Case {
      const char* name;
      int desktopUid;
      bool refused;
    } cases[] = {
        {"another desktop user", 1000, true},
        {"desktop user root", 0, true},
        {"desktop user unknown", -1, true},
        {"the desktop user itself", 65534, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      score::setDesktopUid(c.desktopUid);
      score::setMode(score::kModeUser);
      score::UserHelperUnix helper;
      os::LaunchProcess::Params p = reportParams();
      p.env["KEEP"] = "1";
      if (c.refused) {
        Reader reader;
        try {
          helper.launch(&reader, p);
          ADD_FAILURE() << "launched";
        } catch (plat::Exception& e) {
          EXPECT_NE(std::string(e.message()).find("desktop user"), std::string::npos)
              << e.message();
        }
        EXPECT_EQ(reader.started, 0);
      } else {
        // As the desktop user the parameters stay as they are.
        EXPECT_FALSE(helper.adjustParams(p));
        EXPECT_EQ(p.uid, 0u);
        EXPECT_FALSE(p.clearEnv);
        EXPECT_EQ(p.closeFrom, -1);
        EXPECT_EQ(p.env.size(), 1u);
      }
    }
  });
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
