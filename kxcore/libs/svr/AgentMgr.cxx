#include "svr/AgentMgr.h"

namespace svr {

AgentMgrCallback::~AgentMgrCallback() = default;

AgentMgr::~AgentMgr() = default;

void AgentMgr::agentReady(bool ready) {
  if (callback_) callback_->agentReady(ready);
}

void AgentMgr::addAgentArgs(const std::vector<std::string>& args) {
  programArgs_.insert(programArgs_.end(), args.begin(), args.end());
}

}  // namespace svr
