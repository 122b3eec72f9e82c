#include "smisc/FeatureSystemAuth.h"

#include "plat/ConfigParameter.h"
#include "score/SModuleMgr.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace smisc {

FeatureSystemAuth::FeatureSystemAuth(score::SFeatureManager* manager,
                                     FeatureUserPasswdVerifier* verifiers,
                                     kxauth::UserPasswdVerifier* systemVerifier)
    : score::SFeature("SystemAuth", manager),
      verifiers_(verifiers),
      systemVerifier_(systemVerifier) {
  svr::authenticationParam().setParam("SystemAuth", plat::kPriorityDefault);
}

void FeatureSystemAuth::enabledChanged() {
  bool on = isEnabled();
  verifiers_->verifiers().enableVerifier(systemVerifier_, on);
  svr::SAuthentication::setMethodAvailable("SystemAuth", 1, on);
  score::SFeature::enabledChanged();
}

score::SModule* FeatureSystemAuth::createModule(score::SModuleMgr* core) {
  return new SModuleSystemAuth(core);
}

SModuleSystemAuth::SModuleSystemAuth(score::SModuleMgr* core) : score::SModule(core) {
  info_.database = core->getInfoDb();
}

}  // namespace smisc
