#pragma once

// Listening for cloud connections on every server core while the server
// may be reached through the cloud: enabled only while "CloudJoin" is. The
// one offer callback all the listening modules of the process share lives
// here. Main thread only.

#include "hosted/RfbOfferCallback.h"
#include "score/SFeature.h"

namespace crypto {
class RsaPublicKeyGetter;
}

namespace hostedremoteaccess {

class SFeatureCloudJoin;

class SFeatureCloudAccess : public score::SFeature, private feature::Feature::Observer {
 public:
  // cloudJoin and rsaKey: not owned; outlive this.
  SFeatureCloudAccess(score::SFeatureManager* manager, SFeatureCloudJoin* cloudJoin,
                      crypto::RsaPublicKeyGetter* rsaKey);
  ~SFeatureCloudAccess() override;

  // Its own flag, and then that of "CloudJoin".
  bool isEnabled() const override;
  // The core's cloud-listening module, beside the core's join-status module.
  score::SModule* createModule(score::SModuleMgr* core) override;

  // Whether cloud connections may take the UDP relay; false until the
  // "UdpRelay" feature is first applied as enabled. A change reaches every
  // listening module.
  void setUdpRelayAllowed(bool allowed);
  bool udpRelayAllowed() const { return udpRelayAllowed_; }

  SFeatureCloudJoin* cloudJoin() const { return cloudJoin_; }
  hosted::RfbOfferCallback& offerCallback() { return offerCallback_; }

 private:
  // A change of "CloudJoin" applies this feature again.
  void featureChanged(feature::Feature* feature) override;

  SFeatureCloudJoin* cloudJoin_;  // not owned
  hosted::RfbOfferCallback offerCallback_;
  bool udpRelayAllowed_ = false;
};

}  // namespace hostedremoteaccess
