/*
 * Keeps the list of registered features and switches them by name or all together. Features enter
 * and leave the list through registerFeature, called from their own constructor and destructor, so
 * deleting one anywhere also takes it off the list.
 */
#include "feature/FeatureManager.h"

#include <algorithm>
#include <cstring>

#include "feature/Feature.h"
#include "plat/LogSrc.h"

namespace feature {

namespace {

plat::LogSrc vlog("FeatureMgr");

}  // namespace

FeatureManager::~FeatureManager() {
  // Each destructor unregisters its feature, so the list shrinks as it goes.
  while (!features_.empty())
    delete features_.back();
}

void FeatureManager::registerFeature(Feature* feature, bool add) {
  if (add) {
    features_.push_back(feature);
  } else {
    std::erase(features_, feature);
  }
}

void FeatureManager::enableFeature(const char* name, bool on) {
  Feature* f = findFeature(name);
  if (!f) {
    vlog.error("Cannot enable unknown feature: %s", name);
    return;
  }
  f->setEnabled(on);
}

// The size is read again on each pass, so a feature that a hook appends is switched as well.
void FeatureManager::enableAll(bool on) {
  // A feature's hook may create or delete others; walk by index.
  for (size_t i = 0; i < features_.size(); i++)
    features_[i]->setEnabled(on);
}

Feature* FeatureManager::findFeature(const char* name) const {
  auto it = findByName(name);
  return it == features_.end() ? nullptr : *it;
}

// Registration does not refuse a duplicate name; the search returns the earliest registered match,
// or end() when there is none.
FeatureManager::List::const_iterator FeatureManager::findByName(const char* name) const {
  return std::find_if(features_.begin(), features_.end(),
                      [name](const Feature* f) { return strcmp(f->getName(), name) == 0; });
}

FeatureManager::List::const_iterator FeatureManager::findByPointer(const Feature* feature) const {
  return std::find(features_.begin(), features_.end(), feature);
}

}  // namespace feature
