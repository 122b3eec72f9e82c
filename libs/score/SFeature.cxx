#include "score/SFeature.h"

#include <algorithm>

#include "score/SFeatureManager.h"
#include "score/SModule.h"
#include "score/SModuleMgr.h"

namespace score {

SFeature::SFeature(const char* name, SFeatureManager* manager) : feature::Feature(name, manager) {}

SFeature::~SFeature() {
  // Normally every core has stopped first. A core still started keeps
  // running without these modules.
  const std::vector<SModuleMgr*>& cores = getManager()->cores();
  for (SModule* m : modules_) {
    if (std::find(cores.begin(), cores.end(), m->getCore()) != cores.end())
      m->getCore()->addModule(m, false);
    delete m;
  }
}

SFeatureManager* SFeature::getManager() const {
  return static_cast<SFeatureManager*>(getOwner());
}

void SFeature::enabledChanged() {
  // A module's creation may start or stop cores; walk a copy.
  std::vector<SModuleMgr*> cores(getManager()->cores());
  for (SModuleMgr* core : cores)
    updateModules(core);
}

bool SFeature::processArg(ArgCursor&) {
  return false;
}

void SFeature::printCommandUsage(FILE*, bool) {}

void SFeature::printOptionUsage(FILE*, bool) {}

void SFeature::coreStarted(SModuleMgr* core, bool started) {
  if (started) {
    updateModules(core);
  } else {
    removeModules(core);
  }
}

void SFeature::updateModules(SModuleMgr* core) {
  bool wanted = isEnabled();
  bool present = findModule(core) != nullptr;
  if (wanted == present) return;
  if (!wanted) {
    removeModules(core);
  } else {
    createModules(core);
  }
}

void SFeature::createModules(SModuleMgr* core) {
  if (SModule* m = createModule(core)) registerModule(m, true);
}

SModule* SFeature::createModule(SModuleMgr*) {
  return nullptr;
}

void SFeature::registerModule(SModule* module, bool add) {
  if (add) {
    modules_.push_back(module);
  } else {
    std::erase(modules_, module);
  }
  module->getCore()->addModule(module, add);
}

void SFeature::removeModules(SModuleMgr* core) {
  for (size_t i = 0; i < modules_.size();) {
    SModule* m = modules_[i];
    if (m->getCore() != core) {
      i++;
      continue;
    }
    modules_.erase(modules_.begin() + long(i));
    core->addModule(m, false);
    delete m;
  }
}

SModule* SFeature::findModule(SModuleMgr* core) const {
  for (SModule* m : modules_)
    if (m->getCore() == core) return m;
  return nullptr;
}

}  // namespace score
