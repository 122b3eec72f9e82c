#pragma once

#include "flrCtrl/SFloorControl.h"
#include "score/SModule.h"

namespace flrCtrl {

// Floor control on one server core, while the feature is enabled.
class SModuleFloorControl : public score::SModule {
 public:
  explicit SModuleFloorControl(score::SModuleMgr* core);
  SFloorControl& control() { return control_; }

 private:
  SFloorControl control_;
};

}  // namespace flrCtrl
