#include "intText/svr/SFeatureInteractiveTextVerifier.h"

#include <memory>

#include "intText/SAuthInteractiveText.h"
#include "score/SFeatureManager.h"

namespace intText {

SFeatureInteractiveTextVerifier::SFeatureInteractiveTextVerifier(score::SFeatureManager* manager)
    : score::SFeatureSecurity("InteractiveTextVerifier", manager) {}

SFeatureInteractiveTextVerifier::~SFeatureInteractiveTextVerifier() = default;

void SFeatureInteractiveTextVerifier::registerFactories() {
  authFactories.push_back(
      std::make_unique<SAuthInteractiveTextFactory>(getManager()->authFactoryMgr(), &registry_));
}

}  // namespace intText
