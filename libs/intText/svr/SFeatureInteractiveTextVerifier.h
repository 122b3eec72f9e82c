#pragma once

// "InteractiveTextVerifier": the registry of interactive verifiers and,
// while enabled, authentication method 2 over it. The features of the
// schemes register their verifiers in its registry.

#include "intText/svr/InteractiveTextVerifierMgr.h"
#include "score/SFeatureSecurity.h"

namespace intText {

class SFeatureInteractiveTextVerifier : public score::SFeatureSecurity {
 public:
  explicit SFeatureInteractiveTextVerifier(score::SFeatureManager* manager);
  ~SFeatureInteractiveTextVerifier() override;

  // The method's factory over the manager's authentication factories.
  void registerFactories() override;

  InteractiveTextVerifierMgr& registry() { return registry_; }

 private:
  InteractiveTextVerifierMgr registry_;
};

}  // namespace intText
