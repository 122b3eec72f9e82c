#pragma once

#include <string>

#include "score/UserHelperUnix.h"
#include "smisc/CaptureBrokenStatusIssue.h"
#include "smisc/ServerAppBase.h"

namespace plat {
class IntParameter;
}

namespace smisc {

// The application of zelserver-x11: the mode's agent manager (the console
// follower in service mode, the plain launcher otherwise), the capture
// status issue, the desktop owner the agent reports and the environment of
// programs started as the desktop user.
class ServerApp : public ServerAppBase, private score::UserHelperUnix::Observer {
 public:
  // The agent program is _AgentExe, beside this program or on PATH; raises
  // when it is missing. Starts the features and the agent manager.
  ServerApp();
  // For tests: the agent manager and the agent program are given.
  ServerApp(const MakeManager& makeManager, const char* agentExe);
  // The manager of the running mode.
  static std::unique_ptr<svr::AgentMgr> managerOfMode(svr::AgentMgrCallback* callback);
  ~ServerApp() override;

  static plat::IntParameter& minDesktopUidParam();

  // The Xauthority file the agent reported; empty when none.
  const std::string& xauthority() const { return xauthority_; }
  CaptureBrokenStatusIssue& captureIssue() { return captureIssue_; }

 private:
  void init();
  // "desktopUidChanged" from the agent.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;
  // The session environment of a program started as the desktop user.
  void prepareLaunch(score::UserHelper* helper, os::LaunchProcess::Params& params) override;

  CaptureBrokenStatusIssue captureIssue_;
  score::UserHelperUnix userHelper_;
  std::string xauthority_;
  agent::AgentMsgReader reader_;
};

}  // namespace smisc
