/*
 * Creates floor control on the core's server, for the life of the module.
 */
#include "flrCtrl/SModuleFloorControl.h"

#include "score/SModuleMgr.h"

namespace flrCtrl {

SModuleFloorControl::SModuleFloorControl(score::SModuleMgr* core)
    : score::SModule(core), control_(core->getServer()) {}

}  // namespace flrCtrl
