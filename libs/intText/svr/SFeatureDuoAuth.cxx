#include "intText/svr/SFeatureDuoAuth.h"

#include "intText/svr/SFeatureInteractiveTextVerifier.h"
#include "intText/svr/SModuleDuoAuth.h"
#include "intText/svr/duo/InteractiveTextVerifierDuo.h"
#include "svr/SAuthentication.h"

namespace intText {

SFeatureDuoAuth::SFeatureDuoAuth(score::SFeatureManager* manager,
                                 SFeatureInteractiveTextVerifier* interactiveText)
    : score::SFeature("DuoAuth", manager),
      interactiveText_(interactiveText),
      verifier_(new InteractiveTextVerifierDuo()) {}

SFeatureDuoAuth::~SFeatureDuoAuth() {
  publish(false);
}

void SFeatureDuoAuth::publish(bool enabled) {
  interactiveText_->registry().registerVerifier("Duo", verifier_, enabled);
  svr::SAuthentication::setMethodAvailable("Duo", 2, enabled);
}

void SFeatureDuoAuth::enabledChanged() {
  score::SFeature::enabledChanged();
  publish(isEnabled());
}

void SFeatureDuoAuth::updateModules(score::SModuleMgr* core) {
  score::SFeature::updateModules(core);
  publish(isEnabled());
}

score::SModule* SFeatureDuoAuth::createModule(score::SModuleMgr* core) {
  return new SModuleDuoAuth(core);
}

}  // namespace intText
