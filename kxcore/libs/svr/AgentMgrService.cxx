#include "svr/AgentMgrService.h"

#include <unistd.h>

#include <string>

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("AgentMgrService");

}  // namespace

AgentMgrService::AgentMgrService(AgentMgrCallback* callback, DisplayType type,
                                 kxutil::ConsoleDisplay::Paths paths,
                                 os::VtMonitor::Source vtSource)
    : AgentMgrUser(callback),
      type_(type),
      paths_(std::move(paths)),
      vtSource_(std::move(vtSource)) {}

AgentMgrService::~AgentMgrService() {
  if (authCopy_ >= 0) close(authCopy_);
}

void AgentMgrService::decideDisplayType() {
  if (type_ != kUnknownDisplay) return;
  if (programArgs().empty()) {
    vlog.status("No agent binary specified, defaulting to X11 mode");
    type_ = kX11Display;
    return;
  }
  const std::string& exe = programArgs()[0];
  vlog.status("Detecting display type from agent binary: '%s'", exe.c_str());
  if (std::string(plat::pathBaseName(exe.c_str()).str()) == "zelagent-wlr") {
    vlog.status("Detected Wayland agent: %s", exe.c_str());
    type_ = kWaylandDisplay;
  } else {
    vlog.status("Detected X11 agent: %s", exe.c_str());
    type_ = kX11Display;
  }
}

void AgentMgrService::start(bool now) {
  vlog.status("start() called: displayType=%d, exeArgs.size()=%zu, exeArgs[0]='%s'", int(type_),
              programArgs().size(), programArgs().empty() ? "(empty)" : programArgs()[0].c_str());
  if (running()) return;
  decideDisplayType();
  if (!console_)
    console_ = std::make_unique<kxutil::ConsoleDisplay>(
        kConsolePollMs, static_cast<kxutil::ConsoleDisplay::Callback*>(this), paths_, vtSource_);
  console_->start(true);
  if (type_ != kX11Display) {
    vlog.status("Launching non-X11 agent via base class start()");
    AgentMgrUser::start(now);
    return;
  }
  // The agent is launched once the console's X server is reported.
  setRunning(true);
}

void AgentMgrService::stop() {
  AgentMgrUser::stop();
  if (!console_) return;
  try {
    console_->start(false);
  } catch (plat::Exception& e) {
    vlog.error("stop failed: %s", e.str());
  }
}

void AgentMgrService::consoleDisplayChanged(bool found) {
  vlog.status("consoleDisplayChanged, running %d", int(found));
  if (type_ != kX11Display) return;
  if (found)
    restartAfter(0);
  else
    stopAgent();
}

void AgentMgrService::launch() {
  if (type_ == kX11Display && haveConsole()) {
    // The agent joins the console's session: its display and cookie only,
    // not the display manager's variables.
    std::map<std::string, std::string> env;
    console_->sessionEnv(env, false);
    // The agent runs as root: it gets the cookie file's bytes, read here
    // once as the file's owner, never the path, which that owner may point
    // at any file meanwhile.
    os::LaunchProcess::Params& params = launchParams();
    params.childFds.clear();
    if (authCopy_ >= 0) close(authCopy_);
    authCopy_ = env.count("XAUTHORITY") ? console_->authFileCopy() : -1;
    if (authCopy_ >= 0) {
      params.childFds[kAuthChildFd] = authCopy_;
      env["XAUTHORITY"] = "/proc/self/fd/" + std::to_string(kAuthChildFd);
    } else {
      env.erase("XAUTHORITY");
    }
    params.env = std::move(env);
  }
  AgentMgrUser::launch();
}

void AgentMgrService::agentReady(bool ready) {
  vlog.status("agentReady(%d), displayType=%d", int(ready), int(type_));
  uid_t uid;
  gid_t gid;
  if (ready && type_ == kX11Display && haveConsole() && console_->getXServerOwner(uid, gid) &&
      uid != 0 && proxy()) {
    try {
      agent::sendAgentMsg(proxy()->agentIpc(),
                          agent::AgentSetXServerOwner{uint32_t(uid), uint32_t(gid)}, true);
      vlog.status("Sent SetXServerOwner uid=%d gid=%d to X11 agent", int(uid), int(gid));
    } catch (plat::Exception& e) {
      vlog.error("SetXServerOwner: %s", e.str());
    }
  }
  AgentMgrUser::agentReady(ready);
}

void AgentMgrService::sessionEnv(std::map<std::string, std::string>& env) {
  if (console_) console_->sessionEnv(env, true);
}

}  // namespace svr
