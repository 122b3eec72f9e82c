#pragma once

#include "score/SFeature.h"

namespace print {

// "Printing": one SModulePrint per server core while enabled.
class SFeaturePrinting : public score::SFeature {
 public:
  explicit SFeaturePrinting(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace print
