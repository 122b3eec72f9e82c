#pragma once

// The update-notification feature: one update-check module per server
// core, and "-cleanupUpdates".

#include <functional>

#include "score/SFeature.h"
#include "updatenotification/SModuleUpdateNotification.h"

namespace updatenotification {

class FeatureUpdateNotification : public score::SFeature {
 public:
  explicit FeatureUpdateNotification(score::SFeatureManager* manager);

  // "-cleanupUpdates" (any case) removes the stored notification and ends
  // the process with status 0; nothing else is taken.
  bool processArg(score::ArgCursor& cursor) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // What new modules take from their surroundings.
  void setEnv(UpdateNotificationEnv env) { env_ = std::move(env); }

  // How a command ends the process (exit by default).
  void setExit(std::function<void(int)> fn) { exit_ = std::move(fn); }

  // The removal of "-cleanupUpdates" without ending the process.
  static void cleanupUpdates(os::PersistentStore* store);

 private:
  UpdateNotificationEnv env_;
  std::function<void(int)> exit_;
};

}  // namespace updatenotification
