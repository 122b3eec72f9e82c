#pragma once

#include "score/SFeature.h"
#include "score/SModule.h"

namespace smisc {

// Tells the UI program the maker's web address (_ProductUri) with every
// status update.
class SModuleProductUri : public score::SModule {
 public:
  explicit SModuleProductUri(score::SModuleMgr* core) : score::SModule(core) {}
  void updateStatus(score::SModuleMgr* core) override;
};

class SFeatureProductUri : public score::SFeature {
 public:
  explicit SFeatureProductUri(score::SFeatureManager* manager)
      : score::SFeature("ProductUri", manager) {}
  score::SModule* createModule(score::SModuleMgr* core) override;
};

// Features that are only a name other parts ask for by name.
class SFeatureUnattendedAccess : public score::SFeature {
 public:
  explicit SFeatureUnattendedAccess(score::SFeatureManager* manager)
      : score::SFeature("UnattendedAccess", manager) {}
};

// While enabled the configuration-file feature also reads the policy layer.
class SFeatureGroupPolicy : public score::SFeature {
 public:
  explicit SFeatureGroupPolicy(score::SFeatureManager* manager)
      : score::SFeature("GroupPolicy", manager) {}
};

class SFeatureDisableTrayIcon : public score::SFeature {
 public:
  explicit SFeatureDisableTrayIcon(score::SFeatureManager* manager)
      : score::SFeature("DisableTrayIcon", manager) {}
};

}  // namespace smisc
