#pragma once

// "Zeroconf": announces every core on the local network while service
// discovery is on and both listen features are enabled.

#include <memory>

#include "feature/Feature.h"
#include "plat/ParameterChangedCallback.h"
#include "score/SFeature.h"
#include "zeroconf/ListenerAccess.h"
#include "zeroconf/ZcRegHelper.h"

namespace plat {
class BoolParameter;
}

namespace zeroconf {

// "ServiceDiscoveryEnabled", default true.
plat::BoolParameter& serviceDiscoveryEnabledParam();

class SFeatureZeroconf : public score::SFeature,
                         private feature::Feature::Observer,
                         private plat::ParameterChangedCallback {
 public:
  // tcpListen, udpListen: the listen features; not owned, outlive this.
  // factory and available as for ZcRegHelper (null: Avahi).
  SFeatureZeroconf(score::SFeatureManager* manager, score::SFeature* tcpListen,
                   score::SFeature* udpListen, std::unique_ptr<ListenerAccess> access,
                   ZcRegHelper::Factory factory = nullptr,
                   ZcRegHelper::Available available = nullptr);
  ~SFeatureZeroconf() override;

  bool isEnabled() const override;
  // Needs the listener modules of both features on that core.
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  void featureChanged(feature::Feature* feature) override;
  void parameterChanged(plat::ConfigParameter* param, int priority) override;

  score::SFeature* tcpListen_;  // not owned
  score::SFeature* udpListen_;  // not owned
  std::unique_ptr<ListenerAccess> access_;
  ZcRegHelper::Factory factory_;
  ZcRegHelper::Available available_;
};

}  // namespace zeroconf
