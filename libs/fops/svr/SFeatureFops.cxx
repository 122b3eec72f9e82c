#include "fops/svr/SFeatureFops.h"

#include "fops/svr/SModuleFops.h"

namespace fops {

SFeatureFops::SFeatureFops(score::SFeatureManager* manager) : score::SFeature("Fops", manager) {}

score::SModule* SFeatureFops::createModule(score::SModuleMgr* core) {
  return new SModuleFops(core);
}

}  // namespace fops
