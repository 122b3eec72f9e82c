/*
 * Registers the feature by name and creates a new module for the core passed in.
 */
#include "ft/SFeatureFileTransfer.h"

#include "ft/SModuleFt.h"

namespace ft {

SFeatureFileTransfer::SFeatureFileTransfer(score::SFeatureManager* manager)
    : score::SFeature("FileTransfer", manager) {}

score::SModule* SFeatureFileTransfer::createModule(score::SModuleMgr* core) {
  return new SModuleFt(core);
}

}  // namespace ft
