#pragma once

// "RadiusAuth": while enabled, the process's RADIUS verifier serves the
// scheme "Radius" of method 2, and every server core gets a module that
// reports RADIUS settings that cannot work.

#include "plat/SharedPtr.h"
#include "score/SFeature.h"

namespace intText {

class InteractiveTextVerifierRadius;
class SFeatureInteractiveTextVerifier;

class SFeatureRadiusAuth : public score::SFeature {
 public:
  // interactiveText: not owned; made before this feature and outlives it.
  SFeatureRadiusAuth(score::SFeatureManager* manager,
                     SFeatureInteractiveTextVerifier* interactiveText);
  // Withdraws the verifier and the scheme.
  ~SFeatureRadiusAuth() override;

  // The base's modules, then the verifier and the scheme follow the
  // enabled state (also when no core runs).
  void enabledChanged() override;
  void updateModules(score::SModuleMgr* core) override;
  score::SModule* createModule(score::SModuleMgr* core) override;
  // The password prompt's default in the language now configured.
  void initPhase3() override;

  InteractiveTextVerifierRadius& verifier() { return *verifier_; }

 private:
  void publish(bool enabled);

  SFeatureInteractiveTextVerifier* interactiveText_;  // not owned
  plat::SharedPtr<InteractiveTextVerifierRadius> verifier_;
};

}  // namespace intText
