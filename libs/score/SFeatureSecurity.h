#pragma once

#include <memory>
#include <vector>

#include "kxauth/SAuthFactory.h"
#include "rfb/SCipherFactory.h"
#include "rfb/SSecTypeFactory.h"
#include "score/SFeature.h"

namespace score {

// A security feature: while enabled it keeps its security-type, cipher-
// suite and authentication factories registered with the factory managers.
class SFeatureSecurity : public SFeature {
 public:
  SFeatureSecurity(const char* name, SFeatureManager* manager);
  // Withdraws the factories first.
  ~SFeatureSecurity() override;

  // Registers the factories when enabled and holding none, withdraws them
  // when disabled and holding some; then the modules.
  void enabledChanged() override;
  // Creates the factories over the manager's factory managers and appends
  // them to the lists.
  virtual void registerFactories() = 0;
  // Deletes the factories of each list, last first.
  void withdrawFactories();

 protected:
  std::vector<std::unique_ptr<rfb::SSecTypeFactory>> secTypeFactories;
  std::vector<std::unique_ptr<rfb::SCipherFactory>> cipherFactories;
  std::vector<std::unique_ptr<kxauth::SAuthFactory>> authFactories;
};

}  // namespace score
