// The service-mode application with a stand-in agent manager and the agent's
// end of the channel played by the test: what the agent reports about the
// desktop owner and the capture.

#include <gtest/gtest.h>

#include <memory>

#include "ModuleTestSupport.h"
#include "agent/AgentProtocol.h"
#include "io/FdIo.h"
#include "io/SocketUtil.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "smisc/ServerApp.h"

namespace {

// Starts nothing: the test is the agent.
class StandInMgr : public svr::AgentMgr {
 public:
  explicit StandInMgr(svr::AgentMgrCallback* callback) : svr::AgentMgr(callback) {}
  void start(bool) override {}
  void stop() override {}
  void agentClosed() override {}
};

struct ModeScope {
  explicit ModeScope(int mode) : saved(score::getMode()) { score::setMode(mode); }
  ~ModeScope() { score::setMode(saved); }
  int saved;
};

struct AppFixture : rfbtest::TestLoop {
  AppFixture() : TestLoop(std::chrono::seconds(30)) {
    smisc_test::features();
    app = std::make_unique<smisc::ServerApp>(
        [](svr::AgentMgrCallback* cb) { return std::make_unique<StandInMgr>(cb); }, "/bin/true");
    int fds[2];
    os::makeSocketPair(fds);
    app->desktop().ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    agent.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }
  ~AppFixture() {
    agent.close(false);
    app.reset();
    settle();
  }
  void send(const agent::FromAgentMsg& m) {
    agent::sendAgentMsg(agent, m, true);
    runFor(100);
  }

  std::unique_ptr<smisc::ServerApp> app;
  io::MsgIpc agent{nullptr, "TestAgent"};
};

TEST(ServerApp, DesktopOwnerReportsFollowTheModeAndTheLowestUid) {
  struct Case {
    int mode;
    int32_t uid;
    int expected;  // the desktop user afterwards
  };
  const Case cases[] = {
      {score::kModeService, 1000, 1000},
      {score::kModeService, 499, -1},  // below _MinDesktopUid
      {score::kModeService, 0, 0},     // root stays root
      {score::kModeService, -1, -1},
      {score::kModeUser, 1000, 4242},  // the server's own user stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " uid " << c.uid);
    ModeScope mode(c.mode);
    score::setDesktopUid(4242);
    AppFixture f;
    f.send(agent::AgentDesktopUidChanged{c.uid, "/run/user/xauth"});
    EXPECT_EQ(score::getDesktopUid(), c.expected);
    EXPECT_EQ(f.app->xauthority(), c.mode == score::kModeUser ? "" : "/run/user/xauth");
  }
}

TEST(ServerApp, CaptureBrokenRaisesTheIssueUntilTheAgentSaysOtherwise) {
  AppFixture f;
  EXPECT_FALSE(f.app->captureIssue().raised());
  f.send(agent::AgentCaptureBroken{true});
  EXPECT_TRUE(f.app->captureIssue().raised());
  f.send(agent::AgentCaptureBroken{true});
  EXPECT_TRUE(f.app->captureIssue().raised());
  f.send(agent::AgentCaptureBroken{false});
  EXPECT_FALSE(f.app->captureIssue().raised());
}

}  // namespace
