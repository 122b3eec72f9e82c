#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeConsole.h"
#include "LogCapture.h"
#include "ScopedAccount.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "agent/AgentProtocol.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "svr/AgentMgrService.h"
#include "svr/AgentMgrUser.h"

namespace {

const char* const kFakeAgent = ZEL_SVR_TEST_FAKEAGENT;

// What one start of the stand-in agent wrote.
struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string fds;
  std::optional<std::string> xauth;  // the first line of the file XAUTHORITY named
  std::vector<std::string> msgs;     // "msg <name>" and "owner <uid> <gid>"
  bool closed = false;
};

std::vector<Launch> readLaunches(const std::string& path) {
  std::vector<Launch> launches;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("launch ", 0) == 0) {
      launches.emplace_back();
    } else if (launches.empty()) {
      continue;
    } else if (line.rfind("arg ", 0) == 0) {
      launches.back().args.push_back(line.substr(4));
    } else if (line.rfind("env ", 0) == 0) {
      size_t eq = line.find('=');
      launches.back().env[line.substr(4, eq - 4)] = line.substr(eq + 1);
    } else if (line.rfind("xauth ", 0) == 0) {
      launches.back().xauth = line.substr(6);
    } else if (line.rfind("fds ", 0) == 0) {
      launches.back().fds = line.substr(4);
    } else if (line == "closed") {
      launches.back().closed = true;
    } else {
      launches.back().msgs.push_back(line);
    }
  }
  return launches;
}

// Plays the desktop proxy: takes the checked connection onto its channel,
// tells the manager the agent is ready, and that it closed.
struct RecordingProxy : svr::AgentMgr::Proxy, io::MsgIpc::Reader, io::MsgIpc::Callback {
  RecordingProxy() : ipc_(this, "Agent") {
    setIpc(&ipc_);
    ipc_.addReader(nullptr, this);
  }
  ~RecordingProxy() override {
    ipc_.removeReader(this);
    setIpc(nullptr);
  }
  void ioAccept(io::IoPtr io) override {
    if (ipc_.isAttached()) ipc_.close(false);
    accepted++;
    ipc_.ioAccept(std::move(io));
    if (mgr) mgr->agentReady(true);
  }
  void disconnect() override {
    if (!ipc_.isAttached()) return;
    ipc_.close(false);
    disconnects++;
    if (mgr) mgr->agentReady(false);
  }
  io::MsgIpc& agentIpc() override { return ipc_; }
  bool processMsg(const char* name, rdr::InStream&, io::MsgIpc*) override {
    names.emplace_back(name);
    return true;
  }
  void closed(io::MsgIpc*) override {
    closes++;
    if (!mgr) return;
    mgr->agentReady(false);
    mgr->agentClosed();
  }

  svr::AgentMgr* mgr = nullptr;  // not owned
  io::MsgIpc ipc_;
  int accepted = 0, disconnects = 0, closes = 0;
  std::vector<std::string> names;  // messages from agents that passed
};

struct ReadyRecorder : svr::AgentMgrCallback {
  void agentReady(bool ready) override { flags.push_back(ready); }
  std::vector<bool> flags;
};

class AgentMgrTest : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    out = dir / "agent.out";
  }
  std::vector<Launch> launches() const { return readLaunches(out); }
  // Runs the loop until cond holds (at most a generous real while: the
  // agents are real processes).
  bool runUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; i++) {
      if (cond()) return true;
      loop.processEvents(20);
    }
    return cond();
  }
  // Runs the loop a little for what should not happen.
  void settle() {
    for (int i = 0; i < 10; i++)
      loop.processEvents(10);
  }
  void attach(svr::AgentMgr& mgr) {
    proxy.mgr = &mgr;
    mgr.setProxy(&proxy);
  }

  io::FdSelectManager loop{true};
  zeltest::TempDir dir{"zel-agentmgr"};
  std::string out;
  RecordingProxy proxy;
  ReadyRecorder ready;
};

// The agent's command line: its path, the mode word, its descriptor of the
// channel and the words of _AgentArgs; its environment: the server's with
// the additions; its channel on descriptors 0 and 1.
TEST_F(AgentMgrTest, CommandLineAndEnvironment) {
  struct Case {
    const char* agentArgs;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"-Log '*:stderr:100'", {"-Log", "'*:stderr:100'"}},
      {"-one \"two words\"", {"-one", "two words"}},
  };
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  zeltest::ScopedEnv inherited("ZEL_INHERITED", "from-server");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agentArgs);
    unlink(out.c_str());
    zeltest::ScopedParam args("_AgentArgs", c.agentArgs);
    ASSERT_TRUE(args.ok());
    svr::AgentMgrUser mgr(&ready);
    attach(mgr);
    mgr.setProgramArgs({kFakeAgent, "user"});
    mgr.launchParams().env["ZEL_ADDED"] = "by-manager";
    mgr.start(true);
    ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1 && !proxy.names.empty(); }));
    std::vector<std::string> expect{kFakeAgent, "user", "0"};
    expect.insert(expect.end(), c.words.begin(), c.words.end());
    std::vector<Launch> l = launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].args, expect);
    EXPECT_EQ(l[0].env["ZEL_ADDED"], "by-manager");
    EXPECT_EQ(l[0].env["ZEL_INHERITED"], "from-server");
    EXPECT_EQ(l[0].fds, "one socket");
    // What the agent sent right after "init" reached the proxy.
    EXPECT_EQ(proxy.names, std::vector<std::string>{"bell"});
    mgr.stop();
    EXPECT_TRUE(runUntil([&] { return !launches().empty() && launches()[0].closed; }));
    mgr.setProxy(nullptr);
    proxy.names.clear();
    proxy.accepted = 0;
  }
  EXPECT_EQ(ready.flags, (std::vector<bool>{true, false, true, false, true, false}));
}

// A refused agent is dropped, and started again 5000 ms later.
TEST_F(AgentMgrTest, RefusedAgentsAreRestartedAfterFiveSeconds) {
  struct Case {
    const char* mode;
    int silentMs;  // how long the check waits for the agent
    const char* log;
  };
  const Case cases[] = {
      {"swapped", 0, "AgentInitCheck: agent version mismatch (0xcb9eca7c != 0x7cca9ecb)"},
      {"silent", 5000, "AgentInitCheck: no response from agent"},
      {"exit", 0, "AgentInitCheck: agent comms failure"},
  };
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    unlink(out.c_str());
    zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", c.mode);
    plattest::LogCapture log({"AgentInitCheck", "AgentMgrLauncher"});
    svr::AgentMgrUser mgr(&ready);
    attach(mgr);
    mgr.setProgramArgs({kFakeAgent, "user"});
    mgr.start(true);
    ASSERT_TRUE(runUntil([&] { return launches().size() == 1; }));
    if (c.silentMs) {
      settle();
      advanceMs(c.silentMs - 1);
      settle();
      EXPECT_FALSE(log.has(c.log));
      EXPECT_FALSE(mgr.restartPending());
      advanceMs(1);
    }
    ASSERT_TRUE(runUntil([&] { return log.has(c.log); })) << log.all();
    EXPECT_TRUE(log.has("AgentMgrLauncher: Restarting agent in 5000ms"));
    EXPECT_TRUE(mgr.restartPending());
    // The refused agent's channel is closed.
    if (std::string(c.mode) != "exit") {
      EXPECT_TRUE(runUntil([&] { return launches()[0].closed; }));
    }
    advanceMs(4999);
    settle();
    EXPECT_EQ(launches().size(), 1u);
    advanceMs(1);
    EXPECT_TRUE(runUntil([&] { return launches().size() == 2; }));
    EXPECT_EQ(proxy.accepted, 0);
    mgr.stop();
    mgr.setProxy(nullptr);
  }
  EXPECT_TRUE(ready.flags.empty());
}

// An agent that passed and ended later is started again 5000 ms after its
// channel closed; start twice launches once; stop ends restarting.
TEST_F(AgentMgrTest, RestartAfterTheAgentEnds) {
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  svr::AgentMgrUser mgr(&ready);
  attach(mgr);
  mgr.setProgramArgs({kFakeAgent, "user"});
  mgr.start(true);
  mgr.start(true);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
  settle();
  EXPECT_EQ(launches().size(), 1u);

  // The agent leaves: the proxy sees its channel close.
  agent::sendAgentMsg(proxy.ipc_, agent::AgentStop{}, true);
  ASSERT_TRUE(runUntil([&] { return proxy.closes == 1; }));
  EXPECT_TRUE(mgr.restartPending());
  advanceMs(4999);
  settle();
  EXPECT_EQ(launches().size(), 1u);
  advanceMs(1);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 2; }));
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_EQ(ready.flags, (std::vector<bool>{true, false, true}));

  mgr.stop();
  EXPECT_FALSE(mgr.running());
  EXPECT_TRUE(runUntil([&] { return launches()[1].closed; }));
  advanceMs(20000);
  settle();
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_EQ(proxy.disconnects, 1);
}

// A start that cannot launch fails its caller; a relaunch from the restart
// timer that cannot launch tries again later.
TEST_F(AgentMgrTest, LaunchFailures) {
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  plattest::LogCapture log({"AgentMgrLauncher"});
  const std::string missing = dir / "no-such-agent";
  {
    svr::AgentMgrUser mgr(&ready);
    mgr.setProgramArgs({missing, "user"});
    EXPECT_THROW(mgr.start(true), plat::Exception);
  }
  svr::AgentMgrUser mgr(&ready);
  attach(mgr);
  mgr.setProgramArgs({kFakeAgent, "user"});
  mgr.start(true);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
  mgr.setProgramArgs({missing, "user"});
  agent::sendAgentMsg(proxy.ipc_, agent::AgentStop{}, true);
  ASSERT_TRUE(runUntil([&] { return proxy.closes == 1; }));
  advanceMs(5000);
  ASSERT_TRUE(runUntil([&] { return log.contains("Cannot start agent"); })) << log.all();
  EXPECT_TRUE(mgr.restartPending());
  mgr.setProgramArgs({kFakeAgent, "user"});
  advanceMs(5000);
  EXPECT_TRUE(runUntil([&] { return proxy.accepted == 2; }));
  mgr.stop();
}

class AgentMgrServiceTest : public AgentMgrTest {
 protected:
  void SetUp() override {
    AgentMgrTest::SetUp();
    mkdir((dir / "console").c_str(), 0755);
    console = std::make_unique<zeltest::FakeConsole>(dir / "console");
  }
  void TearDown() override {
    console.reset();
    AgentMgrTest::TearDown();
  }
  std::unique_ptr<svr::AgentMgrService> make() {
    auto mgr = std::make_unique<svr::AgentMgrService>(&ready, svr::AgentMgrService::kUnknownDisplay,
                                                      console->paths(), console->vtSource());
    attach(*mgr);
    return mgr;
  }
  std::unique_ptr<zeltest::FakeConsole> console;
};

// The Wayland agent starts at once; an X11 agent waits for the console's X
// server, runs in its session, and starts again at once for another one.
TEST_F(AgentMgrServiceTest, FollowsTheConsole) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for an X server of root";
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  {
    const std::string wlr = dir / "zelagent-wlr";
    ASSERT_EQ(symlink(kFakeAgent, wlr.c_str()), 0);
    auto mgr = make();
    mgr->setProgramArgs({wlr, "service"});
    mgr->start(true);
    EXPECT_EQ(mgr->displayType(), svr::AgentMgrService::kWaylandDisplay);
    ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
    EXPECT_EQ(launches()[0].args[0], wlr);
    EXPECT_EQ(launches()[0].env.count("DISPLAY"), 0u);
    mgr->stop();
    mgr->setProxy(nullptr);
  }
  unlink(out.c_str());
  proxy.accepted = 0;

  auto mgr = make();
  mgr->setProgramArgs({kFakeAgent, "service"});
  mgr->start(true);
  EXPECT_EQ(mgr->displayType(), svr::AgentMgrService::kX11Display);
  EXPECT_TRUE(mgr->running());
  advanceMs(5000);
  settle();
  EXPECT_TRUE(launches().empty());

  zeltest::TempDir authDir("zel-agentmgr");
  pid_t first = console->addXServer(0, 0, 0, {"Xorg", ":0", "-auth", "/no/such/file"});
  ASSERT_GT(first, 0);
  advanceMs(5000);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
  ASSERT_EQ(launches().size(), 1u);
  EXPECT_EQ(launches()[0].args, (std::vector<std::string>{kFakeAgent, "service", "0"}));
  EXPECT_EQ(launches()[0].env["DISPLAY"], ":0");
  std::map<std::string, std::string> env;
  mgr->sessionEnv(env);
  EXPECT_EQ(env["DISPLAY"], ":0");

  // Another X server on the console: the agent starts again without the
  // restart delay.
  console->removeXServer(0);
  ASSERT_GT(console->addXServer(1, 0, 0, {"Xorg", ":1"}), 0);
  advanceMs(5000);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 2; }));
  EXPECT_TRUE(runUntil([&] { return launches()[0].closed; }));
  EXPECT_EQ(launches()[1].env["DISPLAY"], ":1");

  // No X server: the agent is stopped and nothing restarts it.
  console->removeXServer(1);
  advanceMs(5000);
  ASSERT_TRUE(runUntil([&] { return launches()[1].closed; }));
  advanceMs(20000);
  settle();
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_TRUE(mgr->running());
  mgr->stop();
}

// The root agent gets the X server's cookie as bytes the service read as
// the file's owner, never the path: the owner swapping the file for a link
// to a root-only file while agents restart never makes root read that.
TEST_F(AgentMgrServiceTest, TheAgentGetsTheCookieNotThePath) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for an X server of another user";
  zeltest::ScopedAccount user("zelam");
  if (!user.ok()) ZEL_SKIP_MISSING() << "no test account (needs useradd)";
  zeltest::TrustedDir trusted("zel-agent-auth");
  if (!trusted.ok()) ZEL_SKIP_MISSING() << trusted.whyNot();
  ASSERT_EQ(chmod(trusted.path().c_str(), 0755), 0);
  const std::string secret = trusted / "secret";
  std::ofstream(secret) << "root only\n";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string home = trusted / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), user.uid(), user.gid()), 0);
  const std::string auth = home + "/.Xauthority", link = home + "/swap";
  std::ofstream(auth) << "cookie\n";
  ASSERT_EQ(chown(auth.c_str(), user.uid(), user.gid()), 0);
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), user.uid(), user.gid()), 0);

  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  console->vt = 2;
  ASSERT_TRUE(console->addTty(2, user.uid()));
  ASSERT_GT(console->addXServer(0, user.uid(), user.gid(), {"Xorg", ":0", "vt2", "-auth", auth}),
            0);
  auto mgr = make();
  mgr->setProgramArgs({kFakeAgent, "service"});
  mgr->start(true);
  ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
  ASSERT_TRUE(runUntil([&] { return !launches().empty(); }));
  {
    Launch first = launches()[0];
    EXPECT_EQ(first.env["XAUTHORITY"], "/proc/self/fd/3");
    EXPECT_EQ(first.xauth, std::optional<std::string>("cookie"));
  }
  {
    zeltest::RacingSwap racer(user, auth, link);
    ASSERT_TRUE(racer.running());
    constexpr int kRestarts = 12;
    for (int i = 2; i <= kRestarts + 1; i++) {
      agent::sendAgentMsg(proxy.ipc_, agent::AgentStop{}, true);
      ASSERT_TRUE(runUntil([&] { return proxy.closes == i - 1; }));
      advanceMs(5000);
      ASSERT_TRUE(runUntil([&] { return proxy.accepted == i; }))
          << i << " launches " << launches().size() << " pending " << mgr->restartPending();
    }
  }
  ASSERT_TRUE(runUntil([&] { return launches().size() == 13u; }));
  for (Launch& l : launches()) {
    EXPECT_NE(l.env["XAUTHORITY"], auth);
    EXPECT_NE(l.xauth, std::optional<std::string>("root only"));
  }
  mgr->stop();
}

// The agent is told the X server's owner, unless that is root.
TEST_F(AgentMgrServiceTest, TellsTheAgentAUsersXServerOwner) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, for X servers of root and of another user";
  zeltest::ScopedEnv outEnv("ZEL_FAKE_AGENT_OUT", out.c_str());
  zeltest::ScopedEnv mode("ZEL_FAKE_AGENT_MODE", "good");
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<std::string> msgs;
  };
  const Case cases[] = {
      {65534, 65533, {"owner 65534 65533", "msg start"}},
      {0, 0, {"msg start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    unlink(out.c_str());
    proxy.accepted = 0;
    console->vt = 0;
    ASSERT_TRUE(console->addTty(0, c.uid));
    ASSERT_GT(console->addXServer(0, c.uid, c.gid, {"Xorg", ":0"}), 0);
    auto mgr = make();
    mgr->setProgramArgs({kFakeAgent, "service"});
    mgr->start(true);
    ASSERT_TRUE(runUntil([&] { return proxy.accepted == 1; }));
    // A message after whatever the manager sent, to know that it arrived.
    agent::sendAgentMsg(proxy.ipc_, agent::AgentStart{}, true);
    ASSERT_TRUE(runUntil([&] {
      auto l = launches();
      return !l.empty() && !l[0].msgs.empty() && l[0].msgs.back() == "msg start";
    }));
    EXPECT_EQ(launches()[0].msgs, c.msgs);
    mgr->stop();
    mgr->setProxy(nullptr);
    console->removeXServer(0);
  }
}

}  // namespace
