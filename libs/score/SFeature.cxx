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
  // One at a time in creation order, each unlisted before it goes.
  for (std::unique_ptr<SModule>& m : modules_) {
    if (std::find(cores.begin(), cores.end(), m->getCore()) != cores.end())
      m->getCore()->addModule(m.get(), false);
    m.reset();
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
    modules_.emplace_back(module);
  } else {
    auto it =
        std::find_if(modules_.begin(), modules_.end(),
                     [module](const std::unique_ptr<SModule>& m) { return m.get() == module; });
    if (it != modules_.end()) {
      // The caller owns it again.
      static_cast<void>(it->release());
      modules_.erase(it);
    }
  }
  module->getCore()->addModule(module, add);
}

void SFeature::removeModules(SModuleMgr* core) {
  for (size_t i = 0; i < modules_.size();) {
    if (modules_[i]->getCore() != core) {
      i++;
      continue;
    }
    // Out of the list first, then out of the core, then deleted.
    std::unique_ptr<SModule> m = std::move(modules_[i]);
    modules_.erase(modules_.begin() + long(i));
    core->addModule(m.get(), false);
  }
}

SModule* SFeature::findModule(SModuleMgr* core) const {
  for (const std::unique_ptr<SModule>& m : modules_)
    if (m && m->getCore() == core) return m.get();
  return nullptr;
}

}  // namespace score
