#include "svr/AgentMgrUser.h"

#include "os/LaunchWithPipe.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/textUtils.h"

namespace svr {

namespace {

plat::StringParameter agentExe("_AgentExe", "", "zelagent-x11", true);
plat::StringParameter agentArgs("_AgentArgs", "", "", true);

}  // namespace

plat::String findAgentExe() {
  return os::findProgram(agentExe.getValueStr().str(), true, false);
}

AgentMgrUser::AgentMgrUser(AgentMgrCallback* callback) : AgentMgrLauncher(callback) {
  // The agent's end of the channel is its standard input and output.
  params_.socketFds = {0, 1};
}

AgentMgrUser::~AgentMgrUser() = default;

void AgentMgrUser::launch() {
  params_.args.clear();
  for (const std::string& arg : programArgs())
    params_.args.add(arg.c_str());
  params_.extraArgs = plat::splitCommandLine(agentArgs.getValueStr().str());
  params_.noFdArg = false;
  // The launcher forgets the child: the agent's end is known only through
  // its channel closing.
  os::LaunchWithPipe launcher(params_);
  io::IoPtr io = launcher.launch();
  initCheck().ioAccept(std::move(io));
}

}  // namespace svr
