#include "score/SFeatureSecurity.h"

namespace score {

namespace {

template <typename T>
void deleteLastFirst(std::vector<std::unique_ptr<T>>& list) {
  while (!list.empty())
    list.pop_back();
}

}  // namespace

SFeatureSecurity::SFeatureSecurity(const char* name, SFeatureManager* manager)
    : SFeature(name, manager) {}

SFeatureSecurity::~SFeatureSecurity() {
  withdrawFactories();
}

void SFeatureSecurity::enabledChanged() {
  bool nothing = secTypeFactories.empty() && cipherFactories.empty() && authFactories.empty();
  if (nothing == isEnabled()) {
    if (isEnabled()) {
      registerFactories();
    } else {
      withdrawFactories();
    }
  }
  SFeature::enabledChanged();
}

void SFeatureSecurity::withdrawFactories() {
  deleteLastFirst(secTypeFactories);
  deleteLastFirst(cipherFactories);
  deleteLastFirst(authFactories);
}

}  // namespace score
