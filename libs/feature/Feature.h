#pragma once

#include <vector>

#include "plat/NonCopyable.h"
#include "plat/String.h"

namespace feature {

class FeatureManager;

// A named unit of the program that can be switched on and off. Created on
// the heap; the manager it registers with owns it.
class Feature : plat::NonCopyable {
 public:
  // Told whenever a feature's enabled state is applied.
  class Observer {
   public:
    virtual void featureChanged(Feature* feature) = 0;
    virtual ~Observer() = default;
  };

  // manager: not owned; outlives the feature.
  Feature(const char* name, FeatureManager* manager);
  virtual ~Feature();

  // The enabled flag; a feature whose availability depends on other things
  // overrides this and observes them.
  virtual bool isEnabled() const { return enabled_; }
  // Run whenever the state is applied.
  virtual void enabledChanged() {}

  // observer: not owned. The same observer may be added more than once;
  // removing takes out every entry.
  void registerObserver(Observer* observer, bool add);
  void setEnabled(bool on);
  // Applies the current state: an enabled feature sets itself up before
  // its observers hear of it, a disabled one is torn down after they have.
  void notifyObservers();

  const char* getName() const { return name_.str(); }
  FeatureManager* getOwner() const { return owner_; }
  // The stored flag, whatever isEnabled says.
  bool enabledFlag() const { return enabled_; }

 private:
  FeatureManager* owner_;  // not owned
  plat::String name_;
  std::vector<Observer*> observers_;  // not owned
  bool enabled_ = false;
};

}  // namespace feature
