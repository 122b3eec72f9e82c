#include "print/svr/SFeaturePrinting.h"

#include "print/svr/SModulePrint.h"

namespace print {

SFeaturePrinting::SFeaturePrinting(score::SFeatureManager* manager)
    : score::SFeature("Printing", manager) {}

score::SModule* SFeaturePrinting::createModule(score::SModuleMgr* core) {
  return new SModulePrint(core);
}

}  // namespace print
