#include "screenrecorder/SFeatureScreenRecorder.h"

#include "screenrecorder/SModuleScreenRecorder.h"

namespace screenrecorder {

SFeatureScreenRecorder::SFeatureScreenRecorder(score::SFeatureManager* manager)
    : score::SFeature("ScreenRecorder", manager) {}

score::SModule* SFeatureScreenRecorder::createModule(score::SModuleMgr* core) {
  return new SModuleScreenRecorder(core);
}

}  // namespace screenrecorder
