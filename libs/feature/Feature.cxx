/*
 * Holds one feature's on/off flag and its observer list, and keeps the feature listed with its
 * manager from construction to destruction. setEnabled stores a changed flag and passes to
 * notifyObservers, which a subclass can also call when something else its isEnabled depends on has
 * changed.
 */
#include "feature/Feature.h"

#include <algorithm>

#include "feature/FeatureManager.h"
#include "plat/LogSrc.h"

namespace feature {

namespace {

plat::LogSrc vlog("Feature");

}  // namespace

Feature::Feature(const char* name, FeatureManager* manager) : owner_(manager), name_(name) {
  owner_->registerFeature(this, true);
}

Feature::~Feature() {
  owner_->registerFeature(this, false);
}

void Feature::registerObserver(Observer* observer, bool add) {
  if (add) {
    observers_.push_back(observer);
  } else {
    std::erase(observers_, observer);
  }
}

void Feature::setEnabled(bool on) {
  // Compares the stored flag, not isEnabled(), so repeating setEnabled(true) on an overridden
  // feature does nothing.
  if (on == enabled_) return;
  enabled_ = on;
  vlog.debug("%s %s%s", on ? "Enable" : "Disable", getName(),
             on && !isEnabled() ? " (overridden)" : "");
  notifyObservers();
}

void Feature::notifyObservers() {
  if (isEnabled()) enabledChanged();
  // An observer may register or withdraw observers while it is told.
  std::vector<Observer*> observers(observers_);
  for (Observer* o : observers)
    o->featureChanged(this);
  if (!isEnabled()) enabledChanged();
}

}  // namespace feature
