#include "score/UiComms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RunnableAs.h"
#include "TempDir.h"
#include "feature/Feature.h"
#include "feature/FeatureManager.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "score/ConnInfo.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/UserHelperUnix.h"

namespace {

// The core as the UI channel sees it: every call in a trace. reload also
// tells the UI, so that the order of reload and what follows it shows on
// the wire.
class TraceCore : public score::UiCommsCore {
 public:
  void disconnectClient(const char* peer, const char* local) override {
    trace.push_back(std::string("disconnectClient|") + peer + "|" + local);
  }
  void reload() override {
    trace.push_back("reload");
    if (comms) comms->showStatusDialog();
  }
  void uiLocaleChanged() override {
    trace.push_back(std::string("uiLocaleChanged|") + (comms ? comms->getUiLocale() : "?"));
  }
  void updateStatus() override { trace.push_back("updateStatus"); }
  void uiActivated() override { trace.push_back("uiActivated"); }
  void stop(const char* reason) override {
    trace.push_back(std::string("stop|") + (reason ? reason : "(none)"));
  }

  score::UiComms* comms = nullptr;
  std::vector<std::string> trace;
};

// Sets the mode for a scope.
class ScopedMode {
 public:
  explicit ScopedMode(int mode) : old_(score::getMode()) { score::setMode(mode); }
  ~ScopedMode() { score::setMode(old_); }

 private:
  int old_;
};

std::string frame(const std::string& name, const std::vector<std::string>& strings) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeU8(uint8_t(name.size()));
  v4.writeBytes(name.data(), int(name.size()));
  for (const std::string& s : strings) {
    v4.writeU8(uint8_t(s.size()));
    v4.writeBytes(s.data(), int(s.size()));
  }
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += size_t(n);
  }
}

void drain(io::FdSelectManager& loop) {
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
}

TEST(UiComms, ServerExeNameDropsFolderAndExe) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/lib/zel/Xzel-core.EXE", "Xzel-core"},
      {"/usr/lib/zel/Xzel-core", "Xzel-core"},
      {"zelserver-x11.exe", "zelserver-x11"},
      {"/opt/a.exe.Exe", "a.exe"},
      {"/opt/prog.exex", "prog.exex"},
      {"/opt/bin.exe/prog", "prog"},
      {"/opt/.exe", ""},
      {"exe", "exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(score::UiComms::serverExeName(c.path).str(), c.name);
  }
}

// The commands, alone and one after another, written to the channel in two
// pieces split at every byte.
TEST(UiComms, CommandsReadAtEverySplitPoint) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> trace;
  } cases[] = {
      {"disconnClient, empty endpoints", frame("disconnClient", {"", ""}), {"disconnectClient||"}},
      {"disconnClient",
       frame("disconnClient", {"10.0.0.2::50122", "10.0.0.1::5900"}),
       {"disconnectClient|10.0.0.2::50122|10.0.0.1::5900"}},
      {"disconnClient, bad UTF-8 made valid",
       frame("disconnClient", {"a\xff", "b"}),
       {"disconnectClient|a\xef\xbf\xbd|b"}},
      {"uiLocale", frame("uiLocale", {"fr_FR"}), {"uiLocaleChanged|fr_FR"}},
      {"reload", frame("reload", {}), {"reload"}},
      {"updateStatus", frame("updateStatus", {}), {"updateStatus"}},
      {"uiActivated", frame("uiActivated", {}), {"uiActivated"}},
      {"requestOptions", frame("requestOptions", {}), {"reload"}},
      {"quit", frame("quit", {}), {"stop|(none)"}},
      {"unknown name", frame("frobnicate", {"x"}), {}},
      {"body step, then another body step",
       frame("uiLocale", {"de"}) + frame("disconnClient", {"p", "l"}) + frame("uiLocale", {"es"}),
       {"uiLocaleChanged|de", "disconnectClient|p|l", "uiLocaleChanged|es"}},
      {"plain, body step, plain",
       frame("reload", {}) + frame("disconnClient", {"", "x"}) + frame("uiActivated", {}),
       {"reload", "disconnectClient||x", "uiActivated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t split = 0; split <= c.bytes.size(); split++) {
      SCOPED_TRACE("split at " + std::to_string(split));
      TraceCore core;
      score::UiComms comms(&core);
      core.comms = &comms;
      int fds[2];
      os::makeSocketPair(fds);
      comms.attach(new io::FdIo(fds[0]));
      writeAll(fds[1], c.bytes.substr(0, split));
      drain(loop);
      writeAll(fds[1], c.bytes.substr(split));
      drain(loop);
      EXPECT_EQ(core.trace, c.trace);
      close(fds[1]);
      drain(loop);
      if (HasFailure()) return;
    }
  }
}

// A body left half read when a UI program goes is not carried over to the
// next program's messages.
TEST(UiComms, NewProgramStartsWithoutThePendingBody) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  TraceCore core;
  score::UiComms comms(&core);
  core.comms = &comms;
  int first[2], second[2];
  os::makeSocketPair(first);
  comms.attach(new io::FdIo(first[0]));
  std::string locale = frame("uiLocale", {"pt_BR"});
  writeAll(first[1], locale.substr(0, locale.size() - 2));
  drain(loop);
  close(first[1]);
  drain(loop);
  os::makeSocketPair(second);
  comms.attach(new io::FdIo(second[0]));
  writeAll(second[1], frame("reload", {}) + frame("uiLocale", {"de"}));
  drain(loop);
  EXPECT_EQ(core.trace, (std::vector<std::string>{"reload", "uiLocaleChanged|de"}));
  close(second[1]);
  drain(loop);
}

// The program the test starts as the UI, with its record and script.
class UiProgram : public score::UserHelperCallback {
 public:
  UiProgram() {
    io::FdSelectManager::mainInstance();
    chmod(dir.path().c_str(), 0777);
    record = dir / "record";
    script = dir / "script";
  }

  // Starts the program through the user helper as the desktop user (the
  // account 65534 when the test runs as root) and attaches it.
  void start(score::UiComms& comms, const std::vector<std::vector<std::string>>& lines) {
    std::ofstream out(script);
    for (const auto& line : lines) {
      for (size_t i = 0; i < line.size(); i++)
        out << (i ? "\t" : "") << line[i];
      out << "\n";
    }
    out.close();
    chmod(script.c_str(), 0644);
    comms_ = &comms;
    oldUid_ = score::getDesktopUid();
    const bool asOther = geteuid() == 0 && zeltest::runnableAs(65534, ZEL_SCORE_TESTCHILD);
    score::setDesktopUid(asOther ? 65534 : int(geteuid()));
    os::LaunchProcess::Params p;
    p.args.add(ZEL_SCORE_TESTCHILD);
    p.args.add("ui");
    p.args.add(record.c_str());
    p.args.add(script.c_str());
    score::UserHelperUnix helper;
    helper.launch(this, p);
  }
  ~UiProgram() override { score::setDesktopUid(oldUid_); }

  void helperStarted(score::UserHelper*, io::IoPtr& io) override { comms_->attach(io.release()); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line))
      out.push_back(line);
    return out;
  }
  // Runs the loop until the record has n lines.
  bool waitForLines(size_t n) {
    auto start = std::chrono::steady_clock::now();
    while (lines().size() < n) {
      io::FdSelectManager::mainInstance().processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return false;
    }
    return true;
  }
  bool waitFor(const std::function<bool()>& done) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
      io::FdSelectManager::mainInstance().processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return false;
    }
    return true;
  }

  zeltest::TempDir dir{"zel-ui"};
  std::string record, script;

 private:
  score::UiComms* comms_ = nullptr;
  int oldUid_ = -1;
};

score::ConnInfo conn(const std::string& user, const std::string& peer) {
  score::ConnInfo c;
  c.userName = plat::String(user.c_str());
  c.displayName = plat::String(("tcp:" + peer).c_str());
  c.peerEndpoint = plat::String(peer.c_str());
  c.myEndpoint = plat::String("127.0.0.1::5900");
  c.permissions = plat::String("v,k,p");
  c.userKind = plat::String("Standard");
  return c;
}

// What the server core tells the UI as it attaches and as viewers come and
// go reaches a real UI program started as the desktop user.
TEST(UiComms, UiProgramHearsTheServerAndItsViewers) {
  feature::FeatureManager features;
  feature::Feature ui("UiProcess", &features), vnc("VncAuth", &features);
  ui.setEnabled(true);
  TraceCore core;
  score::UiComms comms(&core);
  core.comms = &comms;
  UiProgram program;
  program.start(comms, {});
  // What the core sends when the UI connects: the features and whether the
  // desktop is in use.
  comms.updateFeatures(features.features());
  comms.desktopStarted(false);

  const std::string longPeer(300, 'p');
  // 254 bytes of ASCII, then a two-byte character across the cut.
  const std::string utf8User = std::string(254, 'u') + "\xc3\xa9" + "tail";
  comms.addRemConn(conn("alice", "10.0.0.2::50122"), true);
  comms.desktopStarted(true);
  comms.addRemConn(conn(utf8User, longPeer), true);
  comms.addRemConn(conn(utf8User, longPeer), false);
  comms.addRemConn(conn("alice", "10.0.0.2::50122"), false);
  comms.desktopStarted(false);
  score::ConnInfo empty;
  comms.addRemConn(empty, true);
  comms.updateCoreStatus(2, true, false, true, int64_t(5000000) * 1000, 0x5);
  comms.showStatusDialog();

  const std::string aliceConn =
      "alice\ttcp:10.0.0.2::50122\t10.0.0.2::50122\t127.0.0.1::5900\tv,k,p\tStandard";
  const std::string longConn = std::string(254, 'u') + "\ttcp:" + std::string(251, 'p') + "\t" +
                               std::string(255, 'p') + "\t127.0.0.1::5900\tv,k,p\tStandard";
  const std::vector<std::string> want = {
      "setServerExe\tzel_score_tests",
      "updateFeatures\t2\tUiProcess\t1\t1\tVncAuth\t0\t0",
      "desktopStarted\t0",
      "addRemConn\t" + aliceConn + "\t1",
      "desktopStarted\t1",
      "addRemConn\t" + longConn + "\t1",
      "addRemConn\t" + longConn + "\t0",
      "addRemConn\t" + aliceConn + "\t0",
      "desktopStarted\t0",
      "addRemConn\t\t\t\t\t\t\t1",
      "updateCoreStatus\t2\t1\t0\t1\t2147483647\t5",
      "showStatusDialog",
  };
  ASSERT_TRUE(program.waitForLines(want.size())) << program.lines().size();
  EXPECT_EQ(program.lines(), want);
  EXPECT_TRUE(core.trace.empty());
}

// The UI program's commands act on the core; one command follows each
// "resolveEvent" the test sends.
TEST(UiComms, UiProgramCommandsReachTheCore) {
  for (int mode : {score::kModeUser, score::kModeVirtual, score::kModeService}) {
    SCOPED_TRACE(score::getModeDisplayName(mode));
    ScopedMode scoped(mode);
    TraceCore core;
    score::UiComms comms(&core);
    core.comms = &comms;
    UiProgram program;
    struct Step {
      std::vector<std::string> command;
      std::vector<std::string> trace;  // added to the core's trace
    };
    const bool service = mode == score::kModeService;
    std::vector<Step> steps = {
        {{"disconnClient", "", ""}, {"disconnectClient||"}},
        {{"disconnClient", std::string(300, 'x'), "10.0.0.1::5900"},
         {"disconnectClient|" + std::string(255, 'x') + "|10.0.0.1::5900"}},
        {{"uiLocale", "fr"}, {"uiLocaleChanged|fr"}},
        {{"updateStatus"}, {"updateStatus"}},
        {{"uiActivated"}, {"uiActivated"}},
        {{"requestOptions"}, {"reload"}},
        {{"quit"}, service ? std::vector<std::string>{} : std::vector<std::string>{"stop|(none)"}},
        {{"reload"}, {"reload"}},
    };
    std::vector<std::vector<std::string>> script;
    for (Step& s : steps) {
      std::vector<std::string> line = {"resolveEvent"};
      line.insert(line.end(), s.command.begin(), s.command.end());
      script.push_back(line);
    }
    program.start(comms, script);
    std::vector<std::string> want;
    for (size_t i = 0; i < steps.size(); i++) {
      SCOPED_TRACE(steps[i].command[0]);
      comms.resolveEvent(("step" + std::to_string(i)).c_str());
      want.insert(want.end(), steps[i].trace.begin(), steps[i].trace.end());
      // The refused "quit" leaves nothing to wait for; the next step shows
      // the channel still serves.
      if (steps[i].trace.empty()) continue;
      ASSERT_TRUE(program.waitFor([&] { return core.trace.size() >= want.size(); }));
      EXPECT_EQ(core.trace, want);
    }
    EXPECT_EQ(comms.getUiLocale(), std::string("fr"));
    // "requestOptions" reloaded (the core's "showStatusDialog") before
    // "showOptions" went out.
    ASSERT_TRUE(program.waitFor([&] {
      for (const std::string& l : program.lines())
        if (l == "resolveEvent\tstep7") return true;
      return false;
    }));
    std::vector<std::string> lines = program.lines();
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l); };
    ASSERT_NE(at("showOptions\t"), lines.end());
    EXPECT_EQ(at("showStatusDialog") + 1, at("showOptions\t"));
    EXPECT_LT(at("resolveEvent\tstep5"), at("showStatusDialog"));
  }
}

}  // namespace
