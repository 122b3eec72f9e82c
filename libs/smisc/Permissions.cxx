#include "smisc/Permissions.h"

#include "plat/ConfigParameter.h"
#include "score/Mode.h"
#include "smisc/smiscMessages.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/StdPrinc.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::StringParameter& gParamAtStart = permissionsParam();

}  // namespace

plat::StringParameter& permissionsParam() {
  static plat::StringParameter p("Permissions",
                                 plat::LocKey("smisc_permissionscontrol_param_permissions"), "");
  return p;
}

plat::String SFeaturePermissions::defaultFor(int mode) {
  // The groups of administrators and the process owner get the default set.
  if (mode == score::kModeService)
    return sysauth::StdPrinc::toString(sysauth::StdPrinc::Admins, "d");
  return plat::String(":f");
}

SFeaturePermissions::SFeaturePermissions(score::SFeatureManager* manager)
    : score::SFeature("Permissions", manager) {
  (void)kRegistered;
  (void)gParamAtStart;
  permissionsParam().setParam(defaultFor(score::getMode()).str(), plat::kPriorityDefault);
}

PermissionsControl::PermissionsControl(Callback* callback)
    : getter_(permissionsParam()), callback_(callback) {
  permissionsParam().addCallback(this);
}

PermissionsControl::~PermissionsControl() {
  permissionsParam().removeCallback(this);
}

void PermissionsControl::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (callback_) callback_->publish();
}

plat::String PermissionsControl::permissionsText() const {
  return getter_.get();
}

void PermissionsControl::parameterChanged(plat::ConfigParameter*, int) {
  if (callback_) callback_->publish();
}

SFeaturePermissionsControl::SFeaturePermissionsControl(score::SFeatureManager* manager)
    : score::SFeature("PermissionsControl", manager), control_(this) {}

void SFeaturePermissionsControl::enabledChanged() {
  control_.setEnabled(isEnabled());
  score::SFeature::enabledChanged();
}

void SFeaturePermissionsControl::publish() {
  sysauth::setEffectivePermissions(control_.permissionsText().str());
}

}  // namespace smisc
