#include "hostedremoteaccess/SFeatureUdpRelay.h"

#include "hostedremoteaccess/SFeatureCloudAccess.h"

namespace hostedremoteaccess {

SFeatureUdpRelay::SFeatureUdpRelay(score::SFeatureManager* manager,
                                   SFeatureCloudAccess* cloudAccess)
    : score::SFeature("UdpRelay", manager), cloudAccess_(cloudAccess) {}

void SFeatureUdpRelay::enabledChanged() {
  cloudAccess_->setUdpRelayAllowed(isEnabled());
}

}  // namespace hostedremoteaccess
