#include "smisc/ServerAppBase.h"

#include <stdlib.h>

#include <algorithm>

#include "loc/Localize.h"
#include "os/AppLoop.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/ConnClose.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "smisc/FeatureAgentParams.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

plat::LogSrc vlog("ServerAppBase");

const int kTexts = registerMessages();

// The display and screen the core names the desktop with.
void displayOf(int& number, int& screen) {
  std::string host;
  number = screen = 0;
  const char* display = getenv("DISPLAY");
  if (display) score::ZelServerCore::parseDisplay(display, host, number, screen);
}

int displayNumber() {
  int number, screen;
  displayOf(number, screen);
  return number;
}

int screenNumber() {
  int number, screen;
  displayOf(number, screen);
  return screen;
}

}  // namespace

const char* ServerAppBase::modeWord(int mode) {
  switch (mode) {
    case score::kModeService:
      return "service";
    case score::kModeVirtual:
      return "virtual";
    default:
      return "user";
  }
}

ServerAppBase::ServerAppBase(const MakeManager& makeManager, const char* agentExe)
    : manager_(makeManager(this)),
      desktop_(manager_.get(), &FeatureAgentParams::agentConfig()),
      core_(&desktop_, this, displayNumber(), screenNumber(), false) {
  (void)kTexts;
  manager_->setProgramArgs({agentExe, modeWord(score::getMode())});
  // Modules that talk to the agent find its channel through the core.
  core_.setAgentChannel(&desktop_.agentIpc());
  os::PowerMonitor::callbacks().push_back(this);
}

ServerAppBase::~ServerAppBase() {
  os::PowerMonitor::CallbackList& list = os::PowerMonitor::callbacks();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  try {
    manager_->stop();
  } catch (plat::Exception& e) {
    vlog.error("Stopping the agent: %s", e.message());
  }
}

void ServerAppBase::terminate() {
  vlog.status("Quitting server");
  os::AppLoop* loop = os::AppLoop::instance();
  if (loop && loop->isRunning()) os::AppLoop::exit(0);
}

void ServerAppBase::quitWithReason(const char* reason) {
  vlog.status("Quit with close message: %s", reason ? reason : "");
  core_.stop(reason);
}

void ServerAppBase::disconnectClients(const rfb::ConnClose& reason) {
  vlog.status("Disconnect clients: %s", reason.message());
  core_.getServer()->closeClients(reason);
}

void ServerAppBase::announceDesktopUser() {
  userAnnounced_ = true;
  core_.desktopUserChanged();
}

void ServerAppBase::agentReady(bool ready) {
  const bool service = score::getMode() == score::kModeService;
  if (service && !ready) score::setDesktopUid(-1);
  if (service || !userAnnounced_) announceDesktopUser();
}

void ServerAppBase::onSuspend() {
  const char* text = LOC_TEXT("smisc_serverapp_system_suspended");
  rfb::ConnClose reason(text, "ServerSuspended", 7);
  disconnectClients(reason);
}

}  // namespace smisc
