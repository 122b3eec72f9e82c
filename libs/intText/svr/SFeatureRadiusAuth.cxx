#include "intText/svr/SFeatureRadiusAuth.h"

#include "intText/svr/SFeatureInteractiveTextVerifier.h"
#include "intText/svr/SModuleRadiusAuth.h"
#include "intText/svr/radius/InteractiveTextVerifierRadius.h"
#include "svr/SAuthentication.h"

namespace intText {

SFeatureRadiusAuth::SFeatureRadiusAuth(score::SFeatureManager* manager,
                                       SFeatureInteractiveTextVerifier* interactiveText)
    : score::SFeature("RadiusAuth", manager),
      interactiveText_(interactiveText),
      verifier_(new InteractiveTextVerifierRadius()) {}

SFeatureRadiusAuth::~SFeatureRadiusAuth() {
  publish(false);
}

void SFeatureRadiusAuth::publish(bool enabled) {
  interactiveText_->registry().registerVerifier("Radius", verifier_, enabled);
  svr::SAuthentication::setMethodAvailable("Radius", 2, enabled);
}

void SFeatureRadiusAuth::enabledChanged() {
  score::SFeature::enabledChanged();
  publish(isEnabled());
}

void SFeatureRadiusAuth::updateModules(score::SModuleMgr* core) {
  score::SFeature::updateModules(core);
  publish(isEnabled());
}

score::SModule* SFeatureRadiusAuth::createModule(score::SModuleMgr* core) {
  return new SModuleRadiusAuth(core);
}

void SFeatureRadiusAuth::initPhase3() {
  InteractiveTextVerifierRadius::setPromptDefault();
}

}  // namespace intText
