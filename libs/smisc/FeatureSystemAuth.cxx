#include "smisc/FeatureSystemAuth.h"

#include "intText/svr/SFeatureInteractiveTextVerifier.h"
#include "intText/svr/unix/InteractiveTextVerifierUnix.h"
#include "plat/ConfigParameter.h"
#include "score/SModuleMgr.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace smisc {

FeatureSystemAuth::FeatureSystemAuth(score::SFeatureManager* manager,
                                     FeatureUserPasswdVerifier* verifiers,
                                     kxauth::UserPasswdVerifier* systemVerifier,
                                     intText::SFeatureInteractiveTextVerifier* interactive)
    : score::SFeature("SystemAuth", manager),
      verifiers_(verifiers),
      systemVerifier_(systemVerifier),
      interactive_(interactive) {
  svr::authenticationParam().setParam("SystemAuth", plat::kPriorityDefault);
}

void FeatureSystemAuth::enabledChanged() {
  bool on = isEnabled();
  verifiers_->verifiers().enableVerifier(systemVerifier_, on);
  svr::SAuthentication::setMethodAvailable("SystemAuth", 1, on);
  if (interactive_) {
    interactive_->registry().registerVerifier(
        "InteractiveSystemAuth", intText::InteractiveTextVerifierUnix::instance(), on);
    svr::SAuthentication::setMethodAvailable("InteractiveSystemAuth", 2, on);
  }
  score::SFeature::enabledChanged();
}

score::SModule* FeatureSystemAuth::createModule(score::SModuleMgr* core) {
  return new SModuleSystemAuth(core);
}

SModuleSystemAuth::SModuleSystemAuth(score::SModuleMgr* core) : score::SModule(core) {
  info_.database = core->getInfoDb();
}

}  // namespace smisc
