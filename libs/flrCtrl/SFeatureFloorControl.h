#pragma once

#include "plat/ParameterChangedCallback.h"
#include "score/SFeature.h"

namespace flrCtrl {

// "FloorControl": one SModuleFloorControl per server core while enabled and
// FloorControlEnable is on; a change of the parameter creates or drops the
// modules at once.
class SFeatureFloorControl : public score::SFeature, private plat::ParameterChangedCallback {
 public:
  explicit SFeatureFloorControl(score::SFeatureManager* manager);
  ~SFeatureFloorControl() override;
  bool isEnabled() const override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
};

}  // namespace flrCtrl
