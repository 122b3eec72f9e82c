#pragma once

// The RADIUS feature's module of one server core: while a configured flow
// uses "Radius", the status event "RadiusErr" lists the settings that keep
// the verifier from working.

#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace intText {

class SModuleRadiusAuth : public score::SModule {
 public:
  explicit SModuleRadiusAuth(score::SModuleMgr* core);
  // Clears the event.
  ~SModuleRadiusAuth() override;

  void updateStatus(score::SModuleMgr* core) override;

  static constexpr const char* kEventName = "RadiusErr";

 private:
  score::StatusDbOwner events_;
};

}  // namespace intText
