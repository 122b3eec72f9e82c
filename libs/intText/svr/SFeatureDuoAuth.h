#pragma once

// "DuoAuth": while enabled, the process's Duo verifier serves the scheme
// "Duo" of method 2, and every server core gets a module that reports a
// DuoCredentials setting that cannot work.

#include "plat/SharedPtr.h"
#include "score/SFeature.h"

namespace intText {

class InteractiveTextVerifierDuo;
class SFeatureInteractiveTextVerifier;

class SFeatureDuoAuth : public score::SFeature {
 public:
  // interactiveText: not owned; made before this feature and outlives it.
  SFeatureDuoAuth(score::SFeatureManager* manager,
                  SFeatureInteractiveTextVerifier* interactiveText);
  // Withdraws the verifier and the scheme.
  ~SFeatureDuoAuth() override;

  // The base's modules, then the verifier and the scheme follow the
  // enabled state (also when no core runs).
  void enabledChanged() override;
  void updateModules(score::SModuleMgr* core) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  InteractiveTextVerifierDuo& verifier() { return *verifier_; }

 private:
  void publish(bool enabled);

  SFeatureInteractiveTextVerifier* interactiveText_;  // not owned
  plat::SharedPtr<InteractiveTextVerifierDuo> verifier_;
};

}  // namespace intText
