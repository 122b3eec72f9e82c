#pragma once

// The agent manager of the user and virtual modes: the agent runs as the
// server's own user, with the server's environment.

#include "os/LaunchProcess.h"
#include "plat/String.h"
#include "svr/AgentMgrLauncher.h"

namespace svr {

// The agent program named by _AgentExe, beside the running server; raises
// when it is not there or not executable.
plat::String findAgentExe();

class AgentMgrUser : public AgentMgrLauncher {
 public:
  explicit AgentMgrUser(AgentMgrCallback* callback);
  ~AgentMgrUser() override;

  // What the next launch uses; env holds the variables added to the
  // server's own.
  os::LaunchProcess::Params& launchParams() { return params_; }

 protected:
  // Command line: the program arguments, the agent's descriptor of its end
  // of the channel ("0"), then the words of _AgentArgs.
  void launch() override;

 private:
  os::LaunchProcess::Params params_;
};

}  // namespace svr
