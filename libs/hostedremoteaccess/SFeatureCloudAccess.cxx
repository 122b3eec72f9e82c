#include "hostedremoteaccess/SFeatureCloudAccess.h"

#include "hostedremoteaccess/SFeatureCloudJoin.h"
#include "hostedremoteaccess/SModuleCloudAccess.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "score/SModule.h"

namespace hostedremoteaccess {
namespace {

const int kTexts = registerMessages();

}  // namespace

SFeatureCloudAccess::SFeatureCloudAccess(score::SFeatureManager* manager,
                                         SFeatureCloudJoin* cloudJoin,
                                         crypto::RsaPublicKeyGetter* rsaKey)
    : score::SFeature("CloudAccess", manager), cloudJoin_(cloudJoin), offerCallback_(rsaKey) {
  (void)kTexts;
  cloudJoin_->registerObserver(this, true);
}

SFeatureCloudAccess::~SFeatureCloudAccess() {
  // The modules use the offer callback: they go before it.
  while (!modules().empty())
    removeModules(modules().front()->getCore());
  cloudJoin_->registerObserver(this, false);
}

bool SFeatureCloudAccess::isEnabled() const {
  return score::SFeature::isEnabled() && cloudJoin_->isEnabled();
}

score::SModule* SFeatureCloudAccess::createModule(score::SModuleMgr* core) {
  // Made first in the feature order, so present while this feature is
  // enabled.
  auto* joinModule = dynamic_cast<SModuleCloudJoin*>(cloudJoin_->findModule(core));
  if (!joinModule) return nullptr;
  return new SModuleCloudAccess(core, getManager(), cloudJoin_->joinMgr(), joinModule,
                                &offerCallback_, udpRelayAllowed_);
}

void SFeatureCloudAccess::setUdpRelayAllowed(bool allowed) {
  if (allowed == udpRelayAllowed_) return;
  udpRelayAllowed_ = allowed;
  for (const std::unique_ptr<score::SModule>& m : modules())
    static_cast<SModuleCloudAccess*>(m.get())->setUdpRelayAllowed(allowed);
}

void SFeatureCloudAccess::featureChanged(feature::Feature*) {
  notifyObservers();
}

}  // namespace hostedremoteaccess
