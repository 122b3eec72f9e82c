#include "svr/AgentMgrLauncher.h"

#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("AgentMgrLauncher");

}  // namespace

AgentMgrLauncher::AgentMgrLauncher(AgentMgrCallback* callback)
    : AgentMgr(callback), restartTimer_(this), initCheck_(this) {}

AgentMgrLauncher::~AgentMgrLauncher() {
  restartTimer_.stop();
  initCheck_.cancel();
}

void AgentMgrLauncher::setProxy(Proxy* proxy) {
  AgentMgr::setProxy(proxy);
  initCheck_.setAcceptor(proxy);
}

void AgentMgrLauncher::start(bool) {
  if (running_) return;
  running_ = true;
  vlog.status("Starting agent");
  launch();
}

void AgentMgrLauncher::stop() {
  running_ = false;
  stopAgent();
}

void AgentMgrLauncher::stopAgent() {
  restartTimer_.stop();
  initCheck_.cancel();
  if (proxy()) proxy()->disconnect();
}

void AgentMgrLauncher::restartAfter(int ms) {
  if (running_) vlog.status("Restarting agent in %dms", ms);
  stopAgent();
  if (running_) restartTimer_.start(ms);
}

void AgentMgrLauncher::agentClosed() {
  restartAfter(kRestartMs);
}

void AgentMgrLauncher::initCheckFailed() {
  restartAfter(kRestartMs);
}

bool AgentMgrLauncher::handleTimeout(plat::Timer*) {
  vlog.status("Starting agent");
  try {
    launch();
  } catch (plat::Exception& e) {
    // Nobody up the event loop could do more than this.
    vlog.error("Cannot start agent: %s", e.str());
    if (running_) restartTimer_.start(kRestartMs);
  }
  return false;
}

}  // namespace svr
