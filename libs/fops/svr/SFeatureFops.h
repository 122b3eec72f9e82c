#pragma once

#include "score/SFeature.h"

namespace fops {

// "Fops": one file-operations relay module for every server core.
class SFeatureFops : public score::SFeature {
 public:
  explicit SFeatureFops(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace fops
