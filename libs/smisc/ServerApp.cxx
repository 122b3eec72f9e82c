#include "smisc/ServerApp.h"

#include <limits.h>
#include <string.h>

#include <variant>

#include "agent/AgentMsgNames.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "svr/AgentMgrService.h"
#include "svr/AgentMgrUser.h"

namespace smisc {

namespace {

plat::LogSrc vlog("ServerApp");

}  // namespace

std::unique_ptr<svr::AgentMgr> ServerApp::managerOfMode(svr::AgentMgrCallback* callback) {
  if (score::getMode() == score::kModeService)
    return std::make_unique<svr::AgentMgrService>(callback,
                                                  svr::AgentMgrService::kUnknownDisplay);
  return std::make_unique<svr::AgentMgrUser>(callback);
}

plat::IntParameter& ServerApp::minDesktopUidParam() {
  static plat::IntParameter p("_MinDesktopUid", "Lowest uid accepted as a desktop user", 500,
                              true, nullptr, 0, INT_MAX);
  return p;
}

ServerApp::ServerApp() : ServerApp(managerOfMode, svr::findAgentExe().str()) {}

ServerApp::ServerApp(const MakeManager& makeManager, const char* agentExe)
    : ServerAppBase(makeManager, agentExe),
      captureIssue_(core(), &desktop().agentIpc()),
      userHelper_(this) {
  minDesktopUidParam();
  setIpc(&desktop().agentIpc());
  desktop().agentIpc().addReader(agent::kAgentDesktopUidChanged, this);
  core().setUserHelper(&userHelper_);
  init();
}

void ServerApp::init() {
  core().startFeatures();
  agentMgr().start(true);
}

ServerApp::~ServerApp() {
  core().setUserHelper(nullptr);
  xauthority_.clear();
}

void ServerApp::attached(io::MsgIpc*) {
  reader_.reset();
}

bool ServerApp::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::FromAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  auto* m = std::get_if<agent::AgentDesktopUidChanged>(&msg);
  // In user mode the desktop is the server's own user's.
  if (!m || score::getMode() == score::kModeUser) return true;
  xauthority_ = m->xauthority;
  int uid = m->uid;
  if (uid > 0 && uid < minDesktopUidParam().getValue()) uid = -1;
  if (!score::isDesktopUidSet() || uid != score::getDesktopUid()) {
    score::setDesktopUid(uid);
    vlog.writef(100, "Desktop user is %d", uid);
    announceDesktopUser();
  }
  return true;
}

void ServerApp::prepareLaunch(score::UserHelper*, os::LaunchProcess::Params& params) {
  if (score::getMode() != score::kModeService) {
    params.env.erase("XAUTHORITY");
    params.unsetEnv.add("XAUTHORITY");
    return;
  }
  agentMgr().sessionEnv(params.env);
  if (!xauthority_.empty()) params.env["XAUTHORITY"] = xauthority_;
}

}  // namespace smisc
