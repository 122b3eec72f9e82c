/*
 * Makes the feature depend on two switches, its own flag and the FloorControlEnable parameter,
 * both of which must be on. A parameter callback runs notifyObservers, so a changed parameter is
 * applied although the stored flag stays as it was.
 */
#include "flrCtrl/SFeatureFloorControl.h"

#include "flrCtrl/SModuleFloorControl.h"
#include "plat/ConfigParameter.h"

namespace flrCtrl {

SFeatureFloorControl::SFeatureFloorControl(score::SFeatureManager* manager)
    : score::SFeature("FloorControl", manager) {
  SFloorControl::enableParam().addCallback(this);
}

SFeatureFloorControl::~SFeatureFloorControl() {
  SFloorControl::enableParam().removeCallback(this);
}

bool SFeatureFloorControl::isEnabled() const {
  return enabledFlag() && SFloorControl::enableParam().getTypedValue();
}

score::SModule* SFeatureFloorControl::createModule(score::SModuleMgr* core) {
  return new SModuleFloorControl(core);
}

void SFeatureFloorControl::parameterChanged(plat::ConfigParameter*, int) {
  notifyObservers();
}

}  // namespace flrCtrl
