// Query-connect on a real server core with 3.8 viewers over loopback: when
// the desktop user is asked, what the UI program is sent, its answers, busy,
// cancelled and failed queries, and the UI program as a real process started
// through the launch pipe. Every test runs in a process started from a link
// of this program in a fresh directory, beside which the test UI program is
// "zelserverui" (or is missing, where the test says so).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "ModuleTestSupport.h"
#include "QueryStartFields.h"
#include "ScopedParam.h"
#include "TranslatedTexts.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/utf8.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/UserHelperUnix.h"
#include "smisc/SModuleQueryConnect.h"

namespace {

using smisc_test::Closed;
using smisc_test::CoreFixture;
using smisc_test::Viewer;

// Links (or copies) from to to.
bool linkOrCopy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return chmod(to.c_str(), 0700) == 0;
}

// In the test's first process: runs the current test again from a link of
// this program in a fresh directory (with the test UI program beside it as
// zelserverui when withUi) and checks that it passed. True there; false in
// the process that runs the test itself.
bool runElsewhere(bool withUi = true) {
  if (zeltest::inFreshProcess()) return false;
  std::string dir = std::string(os::getExeDir().str()) + "/qc-XXXXXX";
  if (!mkdtemp(dir.data())) {
    ADD_FAILURE() << "mkdtemp " << dir;
    return true;
  }
  const std::string exe = dir + "/zel_smisc_tests";
  const std::string ui = dir + "/zelserverui";
  EXPECT_TRUE(linkOrCopy(os::getExePath(), exe));
  if (withUi) {
    EXPECT_TRUE(linkOrCopy(ZEL_SMISC_TESTUI, ui));
  }
  zeltest::FreshRun run;
  run.exe = exe;
  zeltest::runInFreshProcess(run);
  unlink(exe.c_str());
  unlink(ui.c_str());
  rmdir(dir.c_str());
  return true;
}

// The launcher's part for the tests: hands the module one end of a socket
// pair and plays the UI program on the other, recording what it gets.
class PairHelper : public score::UserHelper,
                   private io::MsgIpc::Reader,
                   private io::MsgIpc::Callback {
 public:
  PairHelper() { peer.addReader(nullptr, this); }
  ~PairHelper() override { peer.removeReader(this); }

  void launch(score::UserHelperCallback* requester,
              const os::LaunchProcess::Params& params) override {
    std::string line;
    for (size_t i = 1; i < params.args.size(); i++)
      line += std::string(i > 1 ? " " : "") + params.args[i].str();
    launches.push_back(line);
    if (refuse) throw plat::Exception("launch refused");
    int fds[2];
    os::makeSocketPair(fds);
    peer.close(false);
    peer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    io::IoPtr io(new io::FdIo(fds[0]));
    requester->helperStarted(this, io);
  }
  void answer(uint32_t seq, const std::string& perms, bool byUser) {
    rdr::OutStreamV4& out = peer.writeMsg("result");
    out.writeU32(seq);
    out.writeString8(perms.c_str());
    out.writeU8(byUser ? 1 : 0);
    out.endMsg(true);
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& g : got)
      if (g.rfind(prefix, 0) == 0) n++;
    return n;
  }

  std::vector<std::string> launches;
  std::vector<std::string> got;
  bool refuse = false;
  io::MsgIpc peer{this, "QueryConnectPeer"};

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string line = name;
    if (line == "start") {
      const smisc_test::StartFields s = smisc_test::readStartFields(in);
      line += " " + s.user + "|" + s.label + "|" + std::to_string(s.timeout) + "|" + s.message +
              "|" + s.perms + "|" + std::to_string(s.viewOnly);
    }
    got.push_back(line);
    return true;
  }
  void closed(io::MsgIpc*) override {}
};

// Sets a parameter for the test and unsets it after.
struct ScopedParam : zeltest::ScopedParam {
  ScopedParam(plat::ConfigParameter& p, const char* value)
      : zeltest::ScopedParam(p.getName(), value) {}
};

struct QueryFixture : CoreFixture {
  QueryFixture() {
    core->setUserHelper(&helper);
    module = std::make_unique<smisc::SModuleQueryConnect>(core.get());
  }
  ~QueryFixture() override { module.reset(); }
  PairHelper helper;
  std::unique_ptr<smisc::SModuleQueryConnect> module;
};

std::string text(const char* key) {
  return loc::translate(key);
}

TEST(QueryConnect, DecidesAsksAndApplies) {
  if (runElsewhere()) return;
  struct Answer {
    bool send = false;
    const char* perms = "";
    bool byUser = true;
  };
  // The cases name what differs from an asked, accepted 3.8 viewer of
  // "ann" with QueryConnect on, a 10 second time-out and nobody's uid set.
  struct Case {
    const char* what;
    const char* queryConnect = "1";
    const char* timeout = "10";
    const char* timeoutRights = "";
    const char* onlyIfLoggedOn = "0";
    int desktopUid = -2;  // -2: never set
    smisc_test::SessionSpec session{"ann", "", false, "d"};
    std::vector<std::string> flags{};
    bool refuse = false, vanish = false;
    Answer answer{};
    // What the viewer hears: "" accepted, a text, or "closed".
    std::string result{};
    size_t launches = 0;
    std::string start{};  // the "start" fields, "" when none is sent
    Closed close{};
    std::string log{};
  };
  const std::string reject = text("svr_sconn_queryconnect_reject");
  const std::string timedOut = text("svr_sconn_queryconnect_timeout");
  const std::string failed = text("smisc_queryconnect_failed");
  const std::string asked = "start ann||10|||1";
  const std::vector<Case> cases = {
      {.what = "nobody asks for a query", .queryConnect = "0"},
      {.what = "QueryConnect, accepted by the user",
       .answer = {true, "d", true},
       .launches = 1,
       .start = asked,
       .log = "QueryConnect: accepted by user (permissions 'd')"},
      {.what = "rejected by the user",
       .answer = {true, "", true},
       .result = reject,
       .launches = 1,
       .start = asked,
       .close = {"ServerInUse", 13},
       .log = "QueryConnect: rejected by user (permissions '')"},
      {.what = "timed out without rights",
       .answer = {true, "", false},
       .result = timedOut,
       .launches = 1,
       .start = asked,
       .close = {"ServerInUse", 13},
       .log = "QueryConnect: rejected after timeout / dialog closure (permissions '')"},
      {.what = "the address filter demands a query",
       .queryConnect = "0",
       .timeout = "7",
       .timeoutRights = "v",
       .session = {"bob", "", false, "d"},
       .flags = {"requiresQuery"},
       .answer = {true, "f", true},
       .launches = 1,
       .start = "start bob||7||v|1"},
      {.what = "a guest is always asked, without time-out rights",
       .queryConnect = "0",
       .timeoutRights = "d",
       .session = {"guest", "Guest", true, "d"},
       .answer = {true, "v", true},
       .launches = 1,
       .start = "start guest|Guest|10|||1"},
      {.what = "time-out 0 with rights: no prompt", .timeout = "0", .timeoutRights = "v"},
      {.what = "time-out 0 without rights: the rejection wording",
       .timeout = "0",
       .result = reject,
       .close = {"ServerInUse", 13}},
      {.what = "nobody logged on",
       .onlyIfLoggedOn = "1",
       .desktopUid = -1,
       .log = "QueryConnect: No user logged on"},
      {.what = "nobody else connected in virtual mode",
       .onlyIfLoggedOn = "1",
       .desktopUid = int(getuid()),
       .log = "QueryConnect: No user logged on"},
      {.what = "logged on in user mode: asked",
       .onlyIfLoggedOn = "1",
       .desktopUid = int(getuid()),
       .answer = {true, "d", true},
       .launches = 1,
       .start = asked},
      {.what = "parlo without a delegate",
       .queryConnect = "0",
       .flags = {"parlo"},
       .result = failed,
       .close = {"QueryConnFailed", 13}},
      {.what = "the UI program cannot be started",
       .refuse = true,
       .result = "closed",
       .launches = 1,
       .close = {"QueryConnFailed", 15},
       .log = "QueryConnect: Error launching helper: launch refused"},
      {.what = "the UI program vanishes",
       .vanish = true,
       .result = "closed",
       .launches = 1,
       .start = asked,
       .close = {"QueryConnAborted", 15},
       .log = "QueryConnect: Process gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedParam p1(smisc::queryConnectParam(), c.queryConnect);
    ScopedParam p2(smisc::queryConnectTimeoutParam(), c.timeout);
    ScopedParam p3(smisc::queryTimeoutRightsParam(), c.timeoutRights);
    ScopedParam p4(smisc::queryOnlyIfLoggedOnParam(), c.onlyIfLoggedOn);
    const bool userMode = std::string(c.what).find("user mode") != std::string::npos;
    score::setMode(userMode ? score::kModeUser : score::kModeVirtual);
    if (c.desktopUid != -2) score::setDesktopUid(c.desktopUid);
    smisc_test::nextSession() = c.session;
    smisc_test::LogCapture log({"QueryConnect"});
    QueryFixture f;
    f.helper.refuse = c.refuse;
    Viewer v(f, c.flags);
    v.chooseNone();
    if (c.vanish) {
      ASSERT_TRUE(f.runUntil([&] { return f.helper.count("start") == 1; }));
      f.helper.peer.close(false);
    }
    if (c.answer.send) {
      ASSERT_TRUE(f.runUntil([&] { return f.helper.count("start") == 1; }));
      f.helper.answer(0, c.answer.perms, c.answer.byUser);
    }
    EXPECT_EQ(v.result(), c.result);
    if (c.result.empty()) v.init();
    EXPECT_EQ(f.helper.launches.size(), c.launches);
    if (c.launches) {
      EXPECT_EQ(f.helper.launches[0], "-QueryConnectApp " + std::string(score::getModeName()));
    }
    if (!c.start.empty()) {
      ASSERT_FALSE(f.helper.got.empty());
      EXPECT_EQ(f.helper.got[0], c.start);
    } else {
      EXPECT_EQ(f.helper.count("start"), 0u);
    }
    if (!c.close.type.empty()) {
      ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
      EXPECT_EQ(f.closes[0].type, c.close.type);
      EXPECT_EQ(f.closes[0].code, c.close.code);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log.has(c.log)) << c.log;
    }
    EXPECT_EQ(f.module->pending(), nullptr);
  }
}

// The delegate of guest connections by code.
struct Delegate : svr::QueryConnHandler {
  void query(svr::SConn& conn) override {
    queried++;
    conn.queryConnectResult(kxauth::Permissions("v"), false);
  }
  void forget(svr::SConn&) override { forgotten++; }
  int queried = 0, forgotten = 0;
};

TEST(QueryConnect, ParloConnectionsGoToTheDelegate) {
  if (runElsewhere()) return;
  ScopedParam on(smisc::queryConnectParam(), "1");
  smisc_test::nextSession() = {"code", "", false, "d"};
  QueryFixture f;
  Delegate d;
  f.module->setDelegate(&d);
  {
    Viewer v(f, {"parlo"});
    v.chooseNone();
    EXPECT_EQ(v.result(), "");
    v.init();
  }
  ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
  EXPECT_EQ(d.queried, 1);
  EXPECT_EQ(d.forgotten, 1);
  EXPECT_TRUE(f.helper.launches.empty());
  f.module->setDelegate(nullptr);
}

TEST(QueryConnect, ASecondConnectionWhileOneIsAskedAbout) {
  if (runElsewhere()) return;
  ScopedParam on(smisc::queryConnectParam(), "1");
  smisc_test::nextSession() = {"ann", "", false, "d"};
  QueryFixture f;
  Viewer first(f);
  first.chooseNone();
  ASSERT_TRUE(f.runUntil([&] { return f.helper.count("start") == 1; }));
  Viewer second(f);
  second.chooseNone();
  EXPECT_EQ(second.result(), text("smisc_queryconnect_already"));
  ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
  EXPECT_EQ(f.closes[0].type, "ServerInUse");
  EXPECT_EQ(f.closes[0].code, 13);
  // The first one is still waiting and gets its answer.
  f.helper.answer(0, "d", true);
  EXPECT_EQ(first.result(), "");
  first.init();
  EXPECT_EQ(f.helper.launches.size(), 1u);
}

TEST(QueryConnect, ALateAnswerAfterCancelIsIgnored) {
  if (runElsewhere()) return;
  ScopedParam on(smisc::queryConnectParam(), "1");
  smisc_test::nextSession() = {"ann", "", false, "d"};
  QueryFixture f;
  {
    Viewer gone(f);
    gone.chooseNone();
    ASSERT_TRUE(f.runUntil([&] { return f.helper.count("start") == 1; }));
  }
  ASSERT_TRUE(f.runUntil([&] { return f.helper.count("cancel") == 1; }));
  EXPECT_EQ(f.module->sequence(), 1u);
  EXPECT_EQ(f.module->pending(), nullptr);
  // The answer to the cancelled prompt crosses the cancel.
  f.helper.answer(0, "f", true);
  Viewer next(f);
  next.chooseNone();
  ASSERT_TRUE(f.runUntil([&] { return f.helper.count("start") == 2; }));
  f.helper.answer(0, "f", true);
  for (int i = 0; i < 20; i++)
    f.loop.processEvents(5);
  EXPECT_NE(f.module->pending(), nullptr);
  EXPECT_EQ(f.module->sequence(), 1u);
  f.helper.answer(1, "", true);
  EXPECT_EQ(next.result(), text("svr_sconn_queryconnect_reject"));
  EXPECT_EQ(f.module->sequence(), 2u);
  // One program served both prompts.
  EXPECT_EQ(f.helper.launches.size(), 1u);
}

TEST(QueryConnect, TheFirstOfTwoAtOnceIsAskedTheSecondRefused) {
  if (runElsewhere()) return;
  ScopedParam on(smisc::queryConnectParam(), "1");
  smisc_test::nextSession() = {"ann", "", false, "d"};
  QueryFixture f;
  Viewer a(f), b(f);
  a.chooseNone();
  b.chooseNone();
  ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
  EXPECT_EQ(f.closes[0].type, "ServerInUse");
  EXPECT_EQ(f.helper.count("start"), 1u);
}

TEST(QueryConnect, TheUiProgramIsMissing) {
  if (runElsewhere(false)) return;
  ScopedParam on(smisc::queryConnectParam(), "1");
  smisc_test::nextSession() = {"ann", "", false, "d"};
  smisc_test::LogCapture log({"QueryConnect"});
  QueryFixture f;
  Viewer v(f);
  v.chooseNone();
  EXPECT_EQ(v.result(), "closed");
  ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
  EXPECT_EQ(f.closes[0].type, "QueryConnFailed");
  EXPECT_EQ(f.closes[0].code, 15);
  EXPECT_TRUE(f.helper.launches.empty());
  bool logged = false;
  for (const std::string& l : log.lines)
    logged = logged || l.rfind("QueryConnect: Error launching helper: ", 0) == 0;
  EXPECT_TRUE(logged);
}

// Names and labels are cut at 255 bytes, the message at 4096, never inside
// a character.
TEST(QueryConnect, StartCutsTextsOnCharacterBoundaries) {
  const std::string e2 = "\xc3\xa9";          // 2 bytes
  const std::string e3 = "\xe2\x82\xac";      // 3 bytes
  const std::string e4 = "\xf0\x9f\x98\x80";  // 4 bytes
  struct Case {
    std::string name;
    std::string message;
    size_t nameLen, messageLen;
  };
  const std::vector<Case> cases = {
      {std::string(255, 'a'), std::string(4096, 'm'), 255, 4096},
      {std::string(256, 'a'), std::string(4097, 'm'), 255, 4096},
      {std::string(254, 'a') + e2, std::string(4095, 'm') + e2, 254, 4095},
      {std::string(253, 'a') + e3, std::string(4094, 'm') + e3, 253, 4094},
      {std::string(254, 'a') + e3, std::string(4095, 'm') + e3, 254, 4095},
      {std::string(252, 'a') + e4, std::string(4093, 'm') + e4, 252, 4093},
      {std::string(253, 'a') + e4 + "z", std::string(4094, 'm') + e4, 253, 4094},
      {std::string(120, 'a') + e3 + std::string(200, 'b'), "", 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + "/" + std::to_string(c.message.size()));
    smisc::QueryStart s;
    s.userName = c.name;
    s.label = c.name;
    s.timeout = 70000;
    s.message = c.message;
    s.timeoutPerms = "v";
    rdr::MemOutStream out;
    s.write(out);
    rdr::MemInStream in(out.data(), out.length());
    const smisc_test::StartFields got = smisc_test::readStartFields(in);
    const std::string& name = got.user;
    const std::string& label = got.label;
    const std::string& message = got.message;
    EXPECT_EQ(got.timeout, 65535u);
    EXPECT_EQ(got.perms, "v");
    EXPECT_EQ(got.viewOnly, 1u);
    EXPECT_EQ(name.size(), c.nameLen);
    EXPECT_TRUE(name == c.name.substr(0, c.nameLen));
    EXPECT_EQ(label, name);
    EXPECT_EQ(message.size(), c.messageLen);
    EXPECT_TRUE(message == c.message.substr(0, c.messageLen));
    EXPECT_TRUE(plat::isValidUtf8(name.data(), name.data() + name.size()));
    EXPECT_TRUE(plat::isValidUtf8(message.data(), message.data() + message.size()));
  }
}

// The UI program as a real process: started once as "zelserverui
// -QueryConnectApp virtual" through the launch pipe, it gets "start" for
// each query and answers with its own numbering.
TEST(QueryConnect, TheUiProgramProcessAnswers) {
  if (runElsewhere()) return;
  struct Case {
    const char* what;
    const char* answer;
    std::vector<std::string> results;  // one viewer after the other
    Closed close;
  };
  const std::vector<Case> cases = {
      {"accepts two in turn", "accept:d:1", {"", ""}, {}},
      {"rejects", "accept::1", {text("svr_sconn_queryconnect_reject")}, {"ServerInUse", 13}},
      {"times out", "accept::0", {text("svr_sconn_queryconnect_timeout")}, {"ServerInUse", 13}},
      {"exits without answering", "exit", {"closed"}, {"QueryConnAborted", 15}},
  };
  char recordDir[] = "/tmp/zel-qcui-XXXXXX";
  ASSERT_NE(mkdtemp(recordDir), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = std::string(recordDir) + "/record";
    unlink(record.c_str());
    setenv("ZEL_TESTUI_RECORD", record.c_str(), 1);
    setenv("ZEL_TESTUI_ANSWER", c.answer, 1);
    ScopedParam on(smisc::queryConnectParam(), "1");
    score::setMode(score::kModeVirtual);
    score::setDesktopUid(int(geteuid()));
    smisc_test::nextSession() = {"ann", "", false, "d"};
    CoreFixture f;
    score::UserHelperUnix helper;
    f.core->setUserHelper(&helper);
    smisc::SModuleQueryConnect module(f.core.get());
    for (const std::string& want : c.results) {
      Viewer v(f);
      v.chooseNone();
      EXPECT_EQ(v.result(), want);
      if (want.empty()) v.init();
    }
    if (!c.close.type.empty()) {
      ASSERT_TRUE(f.runUntil([&] { return !f.closes.empty(); }));
      EXPECT_EQ(f.closes[0].type, c.close.type);
      EXPECT_EQ(f.closes[0].code, c.close.code);
    }
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
      lines.push_back(l);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "args\t-QueryConnectApp\tvirtual");
    size_t starts = 0;
    for (const std::string& l : lines)
      if (l.rfind("start\t", 0) == 0) starts++;
    EXPECT_EQ(starts, c.results.size());
    EXPECT_EQ(lines[1], "start\tann\t\t10\t0\t\t1");
  }
  unlink((std::string(recordDir) + "/record").c_str());
  rmdir(recordDir);
  unsetenv("ZEL_TESTUI_RECORD");
  unsetenv("ZEL_TESTUI_ANSWER");
}

}  // namespace

namespace {

// The texts the module shows reach every language of the catalogue.
TEST(QueryConnect, TextsInFiveLanguages) {
  smisc_test::expectTranslated(
      {"smisc_queryconnect_already", "smisc_queryconnect_failed",
       "smisc_queryconnect_param_message", "smisc_queryconnect_param_queryconnect",
       "smisc_queryconnect_param_queryifloggedon", "smisc_queryconnect_param_queryofferviewonly",
       "smisc_queryconnect_param_timeout", "smisc_queryconnect_param_timeoutrights"});
  loc::LocaleSetter setter("en_US");
  EXPECT_STREQ(loc::translate("smisc_queryconnect_already"),
               "Another connection is currently being assessed.");
  EXPECT_STREQ(loc::translate("smisc_queryconnect_failed"),
               "Unable to query the computer user to accept the connection");
}

}  // namespace
