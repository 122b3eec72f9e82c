#pragma once

#include "score/SFeature.h"

namespace screenrecorder {

// "ScreenRecorder": one SModuleScreenRecorder per server core.
class SFeatureScreenRecorder : public score::SFeature {
 public:
  explicit SFeatureScreenRecorder(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace screenrecorder
