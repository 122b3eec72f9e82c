#include "hostedremoteaccess/SFeatureParlo.h"

#include "hostedremoteaccess/SModuleParlo.h"
#include "smisc/SModuleQueryConnect.h"

namespace hostedremoteaccess {

SFeatureParlo::SFeatureParlo(score::SFeatureManager* manager, JoinMgr* joinMgr,
                             smisc::SFeatureQueryConnect* queryConnect)
    : score::SFeature("Parlo", manager), joinMgr_(joinMgr), queryConnect_(queryConnect) {
  parloInboundEnableParam();
}

score::SModule* SFeatureParlo::createModule(score::SModuleMgr* core) {
  return new SModuleParlo(core, joinMgr_, queryConnect_ ? queryConnect_->moduleFor(core) : nullptr);
}

}  // namespace hostedremoteaccess
