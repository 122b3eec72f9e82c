// The UI-process module on a real server core: a real UI program started
// through the user helper and the launch pipe, restarted when it ends; the
// delays after a desktop user change, a program that went and a start that
// failed; which cores get a module; a missing program stops the server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestHost.h"
#include "TestLoop.h"
#include "io/FdSelectManager.h"
#include "plat/Timer.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"
#include "score/tests/TestCore.h"
#include "smisc/FeatureUiProcess.h"

namespace {

using smisc::FeatureUiProcess;
using smisc::SModuleUiProcess;

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The process's feature manager with the UI-process feature, a core of
// display 0 and the mode and desktop owner of one test.
class UiProcessCore : public rfbtest::TestLoop {
 public:
  UiProcessCore()
      : TestLoop(std::chrono::seconds(30)),
        savedMode_(score::getMode()),
        savedUid_(score::getDesktopUid()) {
    feature = new FeatureUiProcess(&server);  // owned by the manager
    feature->setEnabled(true);
  }
  ~UiProcessCore() {
    core.reset();
    settle();
    score::setMode(savedMode_);
    score::setDesktopUid(savedUid_);
  }
  void makeCore(int screen = 0, bool virtualDisplay = false) {
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, 0, screen, virtualDisplay);
    core->setUserHelper(&helper);
    core->startFeatures();
  }
  SModuleUiProcess* module() {
    return dynamic_cast<SModuleUiProcess*>(feature->findModule(core.get()));
  }
  plattest::LogCapture log{{"UiProcess"}};
  score::ServerManager server{0, 0};
  FeatureUiProcess* feature;
  svrtest::StillDesktop desktop{64, 64};
  smisc_test::TestHost host;
  score::UserHelperUnix helper;
  std::unique_ptr<score::ZelServerCore> core;

 private:
  int savedMode_;
  int savedUid_;
};

TEST(UiProcess, RealProgramStartsWithItsArgumentsAndStartsAgainWhenItEnds) {
  zeltest::TempDir dir("smisc-ui");
  const std::string spaced = dir / "with space";
  ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
  const std::string record = spaced + "/record";
  // A quoted phrase with blanks stays one argument.
  const std::string uiArgs =
      "-record \"" + record + "\" -tag \"two words\" -exitAfter showStatusDialog";
  zeltest::ScopedParam args("_UiArgs", uiArgs.c_str());
  ASSERT_TRUE(args.ok());
  UiProcessCore t;
  score::setMode(score::kModeUser);
  t.feature->settings() = {10, 20, 30, ZEL_SMISC_STATUSUI};
  t.server.serverStarted();
  EXPECT_EQ(score::getDesktopUid(), int(getuid()));
  t.makeCore();
  ASSERT_NE(t.module(), nullptr);
  t.core->desktopUserChanged();
  EXPECT_TRUE(t.module()->restartPending());
  EXPECT_EQ(t.module()->restartDelayMs(), 10);
  ASSERT_TRUE(t.runUntil([&] { return !startingWith(readLines(record), "setServerExe").empty(); }));
  EXPECT_TRUE(t.core->getUiIpc()->isAttached());

  // The program leaves; the next one follows after the delay for that.
  t.core->showStatusDialog();
  ASSERT_TRUE(t.runUntil([&] { return startingWith(readLines(record), "args").size() == 2; }));
  ASSERT_TRUE(
      t.runUntil([&] { return startingWith(readLines(record), "setServerExe").size() == 2; }));

  const std::string want =
      "args\tuser\t0\t-record\t" + record + "\t-tag\ttwo words\t-exitAfter\tshowStatusDialog";
  EXPECT_EQ(startingWith(readLines(record), "args"), (std::vector<std::string>{want, want}));
  // The program hears the server's name and the core's state first.
  const std::vector<std::string> lines = readLines(record);
  ASSERT_GE(lines.size(), 3u);
  const std::string exe = "zel_smisc_tests";
  EXPECT_EQ(lines[1], "setServerExe\t" + smisc_test::hex(char(exe.size()) + exe));
  EXPECT_EQ(lines[2].substr(0, 15), "updateFeatures\t");

  const std::vector<std::string> want_log = {
      "UiProcess: Restart in 10ms",    "UiProcess: Starting UI process",
      "UiProcess: UI process started", "UiProcess: UI process gone",
      "UiProcess: Restart in 20ms",    "UiProcess: Starting UI process",
      "UiProcess: UI process started"};
  ASSERT_GE(t.log.lines.size(), want_log.size());
  EXPECT_EQ(
      std::vector<std::string>(t.log.lines.begin(), t.log.lines.begin() + long(want_log.size())),
      want_log);
  // A new desktop user: the running program is dropped without counting as
  // gone, and a new one starts after the shorter delay.
  t.core->desktopUserChanged();
  ASSERT_TRUE(t.runUntil([&] { return startingWith(readLines(record), "args").size() == 3; }));
  ASSERT_TRUE(t.runUntil([&] {
    return std::count(t.log.lines.begin(), t.log.lines.end(), "UiProcess: UI process started") == 3;
  }));
  EXPECT_EQ(std::count(t.log.lines.begin(), t.log.lines.end(), "UiProcess: UI process gone"), 1);
  EXPECT_EQ(std::count(t.log.lines.begin(), t.log.lines.end(), "UiProcess: Restart in 10ms"), 2);
  EXPECT_EQ(t.host.terminated, 0);
}

class UiProcessDelays : public zeltest::FakeClock {};

TEST_F(UiProcessDelays, DesktopUserGoneAndFailedStarts) {
  zeltest::TempDir dir("smisc-ui");
  // Executable, but no program: the start fails, and not for a missing file.
  const std::string bad = dir / "zelserverui";
  {
    std::ofstream out(bad);
    out << "not a program\n";
  }
  ASSERT_EQ(chmod(bad.c_str(), 0755), 0);
  UiProcessCore t;
  score::setMode(score::kModeUser);
  score::setDesktopUid(int(getuid()));
  t.feature->settings().program = bad;
  t.makeCore();
  SModuleUiProcess* m = t.module();
  ASSERT_NE(m, nullptr);
  auto count = [&](const std::string& line) {
    return std::count(t.log.lines.begin(), t.log.lines.end(), "UiProcess: " + line);
  };
  auto pass = [&] {
    for (int i = 0; i < 3; i++)
      t.loop.processEvents(0);
  };

  t.core->desktopUserChanged();
  EXPECT_EQ(m->restartDelayMs(), 500);
  advanceMs(499);
  pass();
  EXPECT_EQ(count("Starting UI process"), 0);
  // Three failed starts in a row with the same error: logged once, each
  // followed by the longest delay.
  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    advanceMs(i == 1 ? 1 : 5000);
    pass();
    EXPECT_EQ(count("Starting UI process"), i);
    EXPECT_EQ(count("Restart in 5000ms"), i);
    EXPECT_TRUE(m->restartPending());
    EXPECT_EQ(m->restartDelayMs(), 5000);
  }
  std::vector<std::string> failed = startingWith(t.log.lines, "UiProcess: Failed: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "UiProcess: Failed: [System-8] execve(" + bad + "): Exec format error (8)");
  EXPECT_EQ(t.host.terminated, 0);

  // A real program that ends at once: the next start waits 2000 ms.
  t.feature->settings().program = ZEL_SMISC_STATUSUI;
  zeltest::ScopedParam args("_UiArgs", "-exitAfter setServerExe");
  advanceMs(5000);
  pass();
  ASSERT_TRUE(t.runUntil([&] { return count("UI process gone") == 1; }));
  EXPECT_EQ(count("UI process started"), 1);
  EXPECT_EQ(m->restartDelayMs(), 2000);
  EXPECT_FALSE(t.core->getUiIpc()->isAttached());
  // A success forgets the failure: the same error is logged again.
  t.feature->settings().program = bad;
  advanceMs(2000);
  pass();
  EXPECT_EQ(startingWith(t.log.lines, "UiProcess: Failed: ").size(), 2u);

  // Without a known desktop user nothing starts until it is known.
  score::setDesktopUid(-1);
  t.feature->settings().program = ZEL_SMISC_STATUSUI;
  advanceMs(5000);
  pass();
  EXPECT_EQ(count("Starting UI process"), 5);
  EXPECT_FALSE(m->restartPending());
  score::setDesktopUid(int(getuid()));
  t.core->desktopUserChanged();
  advanceMs(500);
  pass();
  EXPECT_EQ(count("Starting UI process"), 6);
  ASSERT_TRUE(t.runUntil([&] { return count("UI process gone") == 2; }));
}

TEST(UiProcess, MissingProgramStopsTheServer) {
  zeltest::TempDir dir("smisc-ui");
  const std::string file = dir / "plain";
  std::ofstream(file) << "x";
  struct Case {
    const char* what;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"absent", dir / "nowhere/zelserverui"},
      {"below a file", file + "/zelserverui"},
      {"not beside the server", "zelserverui-none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UiProcessCore t;
    score::setMode(score::kModeUser);
    score::setDesktopUid(int(getuid()));
    t.feature->settings() = {1, 1, 1, c.program};
    t.makeCore();
    t.core->desktopUserChanged();
    ASSERT_TRUE(t.runUntil([&] { return t.host.terminated == 1; }));
    std::vector<std::string> exiting =
        startingWith(t.log.lines, "UiProcess: Exiting server - Can't find UI program: ");
    ASSERT_EQ(exiting.size(), 1u);
    EXPECT_NE(exiting[0].find("does not exist or is not executable"), std::string::npos)
        << exiting[0];
    EXPECT_FALSE(t.module()->restartPending());
    EXPECT_TRUE(startingWith(t.log.lines, "UiProcess: Failed: ").empty());
  }
}

TEST(UiProcess, WhichCoresGetAModuleAndWhoIsTheDesktopUser) {
  struct Case {
    const char* what;
    int mode;
    const char* startUi;
    int screen;
    bool module;
    bool setsDesktopUser;  // at server start
  };
  const std::vector<Case> cases = {
      {"user mode", score::kModeUser, "1", 0, true, true},
      {"user mode ignores StartUI", score::kModeUser, "0", 0, true, true},
      {"virtual mode", score::kModeVirtual, "1", 0, true, true},
      {"virtual mode, never", score::kModeVirtual, "0", 0, false, false},
      {"virtual mode, the detected owner", score::kModeVirtual, "2", 0, true, false},
      {"second screen", score::kModeVirtual, "1", 1, false, true},
      {"second screen, user mode", score::kModeUser, "1", 1, false, true},
      {"service mode", score::kModeService, "1", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam startUi("StartUI", c.startUi);
    ASSERT_TRUE(startUi.ok());
    UiProcessCore t;
    score::setMode(c.mode);
    score::setDesktopUid(-1);
    t.server.serverStarted();
    EXPECT_EQ(score::getDesktopUid(), c.setsDesktopUser ? int(getuid()) : -1);
    t.makeCore(c.screen, c.mode == score::kModeVirtual);
    EXPECT_EQ(t.module() != nullptr, c.module);
  }
}

}  // namespace
