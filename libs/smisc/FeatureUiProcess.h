#pragma once

// The per-user UI program of each desktop: whether it is wanted, and the
// module that starts it as the desktop user, hands its connection to the
// core's UI channel and starts it again whenever it ends.

#include <memory>
#include <string>

#include "plat/String.h"
#include "plat/Timer.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/UiComms.h"
#include "score/UserHelper.h"

namespace plat {
class Exception;
class IntParameter;
class StringParameter;
}  // namespace plat

namespace smisc {

// What the module waits before it starts the program, and which program.
struct UiProcessSettings {
  int desktopUserDelayMs = 500;  // after the desktop user changed (also the first start)
  int goneDelayMs = 2000;        // after the program's channel closed
  int failedDelayMs = 5000;      // after a start that failed
  // Found beside the running program (os::findProgram), or an absolute path.
  std::string program = "zelserverui";
};

class SModuleUiProcess : public score::SModule,
                         private plat::Timer::Callback,
                         private score::UiComms::ClosedCallback,
                         private score::UserHelperCallback {
 public:
  // settings: not owned; outlives the module.
  SModuleUiProcess(score::SModuleMgr* core, const UiProcessSettings* settings);
  ~SModuleUiProcess() override;

  void desktopUserChanged(score::SModuleMgr* core) override;

  // Closes the UI channel and starts the program when the desktop user is
  // known.
  void startProcess();
  // The restart timer's state.
  bool restartPending() const { return timer_.isRunning(); }
  int restartDelayMs() const { return timer_.getInterval(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void uiClosed() override;
  void helperStarted(score::UserHelper* helper, io::IoPtr& io) override;

  void uiStarted(io::IoPtr& io);
  void launchFailed(const plat::Exception& e);
  void restart(int delayMs);

  const UiProcessSettings* settings_;  // not owned
  plat::Timer timer_;
  plat::String lastFailure_;  // null until a start failed
};

// Feature "UiProcess".
class FeatureUiProcess : public score::SFeature {
 public:
  explicit FeatureUiProcess(score::SFeatureManager* manager);

  // The server's own user is the desktop user, except in service mode and
  // in virtual mode with StartUI other than 1.
  void serverStarted() override;
  // None for screens other than the first, none in virtual mode with
  // StartUI 0.
  score::SModule* createModule(score::SModuleMgr* core) override;

  // Read by the modules when they act; tests shorten the delays.
  UiProcessSettings& settings() { return settings_; }

  static plat::IntParameter& startUiParam();    // "StartUI"
  static plat::StringParameter& uiArgsParam();  // "_UiArgs"

 private:
  UiProcessSettings settings_;
};

}  // namespace smisc
