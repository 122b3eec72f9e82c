#pragma once

// "VlmDeviceRegistration": the console enrolment of the process. On the
// command line it enrols the server with a Velmara console (-joinvlm),
// removes the enrolment (-leavevlm) and deletes the console's CA file
// (-cleanupvlm); each command runs the application loop until its answer
// or a 6000 ms limit, prints one line and ends the process. In a running
// server it creates the enrolment module on every core.

#include <stdio.h>

#include <functional>
#include <memory>

#include "plat/String.h"
#include "plat/Timer.h"
#include "score/LeaveHostRegistry.h"
#include "score/SFeature.h"
#include "vlm/VlmApiClient.h"
#include "vlm/VlmConfig.h"
#include "vlm/CommandLoop.h"

namespace os {
class PersistentStoreFile;
}

namespace vlm {

class SFeatureDeviceRegistration : public score::SFeature,
                                   private plat::Timer::Callback,
                                   private DeviceJoinRequest::Callback,
                                   private DeviceRemoveRequest::Callback,
                                   private DeviceRenewRequest::Callback,
                                   public score::LeaveHostCallback {
 public:
  static constexpr int kCommandTimeoutMs = 6000;

  // registry: not owned; outlives the feature. store: not owned, null for
  // the service program's store. Loads the stored enrolment (what the load
  // raises propagates) and registers with the registry.
  SFeatureDeviceRegistration(score::SFeatureManager* manager, score::LeaveHostRegistry* registry,
                             os::PersistentStoreFile* store = nullptr);
  ~SFeatureDeviceRegistration() override;

  void enabledChanged() override;
  // A command ends the process with the command's status.
  bool processArg(score::ArgCursor& cursor) override;
  void serverStarted() override;
  void printCommandUsage(FILE* out, bool all) override;
  void coreStarted(score::SModuleMgr* core, bool started) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // The commands without the process's end: cursor on the command word;
  // the answer is the exit status. The service-mode check raises.
  int runCommand(score::ArgCursor& cursor);
  bool leaveHost() override;

  VlmConfig& config() { return *config_; }
  VlmApiClient& client() { return *client_; }
  // Where the commands print (standard output unless a test says).
  void setOutput(FILE* out) { out_ = out; }
  // How the running server is asked to reload: its control channel unless
  // a test says.
  void setReloader(std::function<void()> reload) { reload_ = std::move(reload); }

 private:
  enum class Waiting { kNothing, kRenew, kJoin, kRemove };
  enum JoinState { kJoinIdle = 0, kRenewing = 1, kRenewed = 2, kRenewFailed = 3 };

  void join(score::ArgCursor& cursor);
  void cleanup();
  void reloadRunningServer();
  // Runs the loop until the awaited answer or the command timer.
  void wait(Waiting what);
  void endWait();
  void print(const char* key);

  void deviceJoined(DeviceRecord& record) override;
  void deviceJoinFailed(bool rejected) override;
  void deviceRemoveResult(char code) override;
  void deviceRenewed(DeviceRecord& record) override;
  void deviceRenewFailed(bool unreachable) override;
  bool handleTimeout(plat::Timer* timer) override;

  std::unique_ptr<VlmApiClient> client_;
  std::unique_ptr<VlmConfig> config_;
  plat::Timer commandTimer_;
  score::LeaveHostRegistry* registry_;  // not owned
  plat::String token_;                  // zeroed when done
  int joinState_ = kJoinIdle;
  Waiting waiting_ = Waiting::kNothing;
  CommandLoop loop_;
  bool ownLoop_ = false;  // the wait runs the loop and may end it
  FILE* out_ = stdout;    // not owned
  std::function<void()> reload_;
};

}  // namespace vlm
