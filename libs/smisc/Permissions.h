#pragma once

// The Permissions setting: a default that suits the process mode, and the
// publication of the list in force for the permission look-ups.

#include "plat/ParameterChangedCallback.h"
#include "plat/String.h"
#include "plat/ThreadSafeParamGetter.h"
#include "score/SFeature.h"

namespace plat {
class StringParameter;
}

namespace smisc {

// "Permissions", empty by default.
plat::StringParameter& permissionsParam();

// "Permissions": ":f" in user and virtual mode, the standard principals of
// service mode with the default set otherwise.
class SFeaturePermissions : public score::SFeature {
 public:
  explicit SFeaturePermissions(score::SFeatureManager* manager);
  // The text the constructor sets at priority 0 for a mode.
  static plat::String defaultFor(int mode);
};

class PermissionsControl : private plat::ParameterChangedCallback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void publish() = 0;
  };

  // callback: not owned, may be null.
  explicit PermissionsControl(Callback* callback);
  ~PermissionsControl() override;

  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  // The value of Permissions in force.
  plat::String permissionsText() const;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  plat::ThreadSafeParamGetter<plat::String> getter_;
  bool enabled_ = false;
  Callback* callback_;  // not owned
};

// "PermissionsControl": publishes Permissions now and after every change.
class SFeaturePermissionsControl : public score::SFeature, private PermissionsControl::Callback {
 public:
  explicit SFeaturePermissionsControl(score::SFeatureManager* manager);
  void enabledChanged() override;

 private:
  void publish() override;

  PermissionsControl control_;
};

}  // namespace smisc
