#include "smisc/FeatureUiProcess.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "io/Io.h"
#include "io/MsgIpc.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/UiComms.h"
#include "score/UserHelper.h"
#include "score/ZelServerCore.h"

namespace smisc {

namespace {

plat::LogSrc vlog("UiProcess");

const bool kParams = (FeatureUiProcess::startUiParam(), FeatureUiProcess::uiArgsParam(), true);

}  // namespace

plat::IntParameter& FeatureUiProcess::startUiParam() {
  static plat::IntParameter p("StartUI",
                              "Control whether the status dialog and notification icon is "
                              "displayed on a virtual mode desktop (0=never; 1=Start as current "
                              "user; 2=Start as desktop user when detected).",
                              1, true, nullptr, 0, INT_MAX);
  return p;
}

plat::StringParameter& FeatureUiProcess::uiArgsParam() {
  static plat::StringParameter p("_UiArgs", "", "");
  return p;
}

SModuleUiProcess::SModuleUiProcess(score::SModuleMgr* core, const UiProcessSettings* settings)
    : score::SModule(core), settings_(settings), timer_(this) {
  if (score::UiComms* ui = getCore()->getUiComms()) ui->setClosedCallback(this);
}

SModuleUiProcess::~SModuleUiProcess() {
  if (score::UiComms* ui = getCore()->getUiComms()) ui->setClosedCallback(nullptr);
  timer_.stop();
}

void SModuleUiProcess::desktopUserChanged(score::SModuleMgr*) {
  restart(settings_->desktopUserDelayMs);
}

bool SModuleUiProcess::handleTimeout(plat::Timer*) {
  startProcess();
  return false;
}

void SModuleUiProcess::uiClosed() {
  vlog.status("UI process gone");
  restart(settings_->goneDelayMs);
}

void SModuleUiProcess::startProcess() {
  // Whatever an earlier program left on the channel is dropped.
  if (io::MsgIpc* ipc = getCore()->getUiIpc()) ipc->close(false);
  if (!score::hasDesktopUid()) return;
  vlog.debug("Starting UI process");
  try {
    os::LaunchProcess::Params params;
    params.args.add(os::findProgram(settings_->program.c_str(), true, false).str());
    params.args.add(score::getModeName());
    plat::String uiArgs = FeatureUiProcess::uiArgsParam().getValueStr();
    if (!uiArgs.empty()) params.extraArgs = plat::splitCommandLine(uiArgs.str());
    score::UserHelper* helper = getCore()->getUserHelper();
    if (!helper) throw plat::Exception("No user helper to start the UI program");
    helper->launch(this, params);
  } catch (plat::SystemException& e) {
    if (e.errorNumber() == ENOENT || e.errorNumber() == ENOTDIR) {
      vlog.error("Exiting server - Can't find UI program: %s", e.message());
      score::ZelServerCore::noteStopForFailure();
      getCore()->stop(nullptr);
      return;
    }
    launchFailed(e);
  } catch (plat::Exception& e) {
    launchFailed(e);
  }
}

void SModuleUiProcess::helperStarted(score::UserHelper*, io::IoPtr& io) {
  if (!io) {
    launchFailed(plat::Exception("The UI program has no connection"));
    return;
  }
  uiStarted(io);
}

void SModuleUiProcess::uiStarted(io::IoPtr& io) {
  lastFailure_ = plat::String();
  try {
    if (score::UiComms* ui = getCore()->getUiComms()) {
      ui->attach(io.release());
    } else if (io::MsgIpc* ipc = getCore()->getUiIpc()) {
      io->setTimeout(0);
      ipc->ioAccept(std::move(io));
    }
    vlog.status("UI process started");
    getCore()->uiConnected(true);
  } catch (plat::Exception& e) {
    // The program keeps running; whatever was not sent, the next status
    // update brings.
    vlog.error("Exception from uiStarted: %s", e.message());
  }
}

void SModuleUiProcess::launchFailed(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  if (lastFailure_.isNull() || strcmp(lastFailure_.str(), text) != 0) {
    vlog.status("Failed: %s", text);
    lastFailure_ = plat::String(text);
  }
  restart(settings_->failedDelayMs);
}

void SModuleUiProcess::restart(int delayMs) {
  vlog.status("Restart in %dms", delayMs);
  getCore()->uiConnected(false);
  if (io::MsgIpc* ipc = getCore()->getUiIpc()) ipc->close(false);
  timer_.start(delayMs);
}

FeatureUiProcess::FeatureUiProcess(score::SFeatureManager* manager)
    : score::SFeature("UiProcess", manager) {
  (void)kParams;
}

void FeatureUiProcess::serverStarted() {
  const int mode = score::getMode();
  if (mode == score::kModeService) return;
  if (mode == score::kModeVirtual && startUiParam().getValue() != 1) return;
  score::setDesktopUid(int(getuid()));
}

score::SModule* FeatureUiProcess::createModule(score::SModuleMgr* core) {
  if (core->getScreenNumber() != 0) return nullptr;
  if (score::getMode() == score::kModeVirtual && startUiParam().getValue() == 0) return nullptr;
  return new SModuleUiProcess(core, &settings_);
}

}  // namespace smisc
