#include "hostedremoteaccess/SFeatureUdpRelay.h"

#include "hostedremoteaccess/SFeatureCloudAccess.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"

namespace hostedremoteaccess {
namespace {

const int kTexts = registerMessages();

}  // namespace

SFeatureUdpRelay::SFeatureUdpRelay(score::SFeatureManager* manager,
                                   SFeatureCloudAccess* cloudAccess)
    : score::SFeature("UdpRelay", manager), cloudAccess_(cloudAccess) {
  (void)kTexts;
}

void SFeatureUdpRelay::enabledChanged() {
  cloudAccess_->setUdpRelayAllowed(isEnabled());
}

}  // namespace hostedremoteaccess
