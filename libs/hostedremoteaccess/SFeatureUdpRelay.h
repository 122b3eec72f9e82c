#pragma once

#include "score/SFeature.h"

namespace hostedremoteaccess {

class SFeatureCloudAccess;

// Whether cloud connections may use the UDP relay: it creates no modules
// and only tells "CloudAccess" whenever its state is applied.
class SFeatureUdpRelay : public score::SFeature {
 public:
  // cloudAccess: not owned; outlives this.
  SFeatureUdpRelay(score::SFeatureManager* manager, SFeatureCloudAccess* cloudAccess);

  void enabledChanged() override;

 private:
  SFeatureCloudAccess* cloudAccess_;  // not owned
};

}  // namespace hostedremoteaccess
