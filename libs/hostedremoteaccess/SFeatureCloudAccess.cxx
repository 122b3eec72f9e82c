#include "hostedremoteaccess/SFeatureCloudAccess.h"

#include "hostedremoteaccess/SFeatureCloudJoin.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"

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
  cloudJoin_->registerObserver(this, false);
}

bool SFeatureCloudAccess::isEnabled() const {
  return score::SFeature::isEnabled() && cloudJoin_->isEnabled();
}

void SFeatureCloudAccess::setUdpRelayAllowed(bool allowed) {
  if (allowed == udpRelayAllowed_) return;
  udpRelayAllowed_ = allowed;
}

void SFeatureCloudAccess::featureChanged(feature::Feature*) {
  notifyObservers();
}

}  // namespace hostedremoteaccess
