#pragma once

// "CloudAuth": while enabled, authentication method 6 "CloudSso" and per
// core a module that shows the configured authentication chains.

#include "cloudAuth/server/SAuthCloudFactory.h"
#include "score/SFeatureSecurity.h"

namespace cloudAuth {

class SFeatureCloudAuth : public score::SFeatureSecurity {
 public:
  // audience: the server's cloud identifier, read when a method is made;
  // none (null) refuses every token.
  SFeatureCloudAuth(score::SFeatureManager* manager, SAuthCloudFactory::AudienceSource audience);
  ~SFeatureCloudAuth() override;

  // Makes "CloudSso" (method 6) available to Authentication while enabled,
  // then the base.
  void enabledChanged() override;
  void registerFactories() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // For this factory and those made later.
  void setAudienceSource(SAuthCloudFactory::AudienceSource audience);
  // Where the signing key's fetch finds the cloud join's configuration; for
  // this factory and those made later.
  void setHostedAccess(SAuthCloudFactory::HostedAccessSource access);
  // The factory while enabled, else null: where the signing key goes.
  SAuthCloudFactory* factory() const { return factory_; }

 private:
  SAuthCloudFactory::AudienceSource audience_;
  SAuthCloudFactory::HostedAccessSource access_;
  SAuthCloudFactory* factory_ = nullptr;  // owned by the base's list
};

}  // namespace cloudAuth
