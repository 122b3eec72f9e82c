/*
 * Ties cloud sign-on to the feature's on/off state and passes its two sources on to the factory.
 * The sources are stored here as well as forwarded, so they can be set before a factory exists and
 * are given to each one made later. factory_ only observes an object that the base's list owns.
 */
#include "cloudAuth/server/SFeatureCloudAuth.h"

#include <memory>

#include "cloudAuth/server/SModuleCloudAuth.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "svr/SAuthentication.h"

namespace cloudAuth {

SFeatureCloudAuth::SFeatureCloudAuth(score::SFeatureManager* manager,
                                     SAuthCloudFactory::AudienceSource audience)
    : score::SFeatureSecurity("CloudAuth", manager), audience_(std::move(audience)) {}

SFeatureCloudAuth::~SFeatureCloudAuth() = default;

void SFeatureCloudAuth::enabledChanged() {
  svr::SAuthentication::setMethodAvailable("CloudSso", SAuthCloudFactory::kMethod, isEnabled());
  score::SFeatureSecurity::enabledChanged();
  // Checked after the base has run, since its list owns the factory: once the list is empty, the
  // pointer would refer to a destroyed object.
  if (authFactories.empty()) factory_ = nullptr;
}

void SFeatureCloudAuth::registerFactories() {
  auto f = std::make_unique<SAuthCloudFactory>(getManager()->authFactoryMgr(), audience_);
  f->setHostedAccess(access_);
  // Taken before the move, which leaves f empty.
  factory_ = f.get();
  authFactories.push_back(std::move(f));
}

void SFeatureCloudAuth::setAudienceSource(SAuthCloudFactory::AudienceSource audience) {
  audience_ = std::move(audience);
  if (factory_) factory_->setAudienceSource(audience_);
}

void SFeatureCloudAuth::setHostedAccess(SAuthCloudFactory::HostedAccessSource access) {
  access_ = std::move(access);
  if (factory_) factory_->setHostedAccess(access_);
}

score::SModule* SFeatureCloudAuth::createModule(score::SModuleMgr* core) {
  return new SModuleCloudAuth(core);
}

}  // namespace cloudAuth
