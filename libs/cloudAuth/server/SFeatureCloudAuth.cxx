#include "cloudAuth/server/SFeatureCloudAuth.h"

#include <memory>
#include <string.h>

#include "cloudAuth/server/SModuleCloudAuth.h"
#include "kxauth/AuthRequest.h"
#include "plat/ConfigParameter.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace cloudAuth {

SFeatureCloudAuth::SFeatureCloudAuth(score::SFeatureManager* manager,
                                     SAuthCloudFactory::AudienceSource audience)
    : score::SFeatureSecurity("CloudAuth", manager), audience_(std::move(audience)) {}

SFeatureCloudAuth::~SFeatureCloudAuth() = default;

void SFeatureCloudAuth::enabledChanged() {
  svr::SAuthentication::setMethodAvailable("CloudSso", SAuthCloudFactory::kMethod, isEnabled());
  score::SFeatureSecurity::enabledChanged();
  if (authFactories.empty()) factory_ = nullptr;
}

void SFeatureCloudAuth::registerFactories() {
  auto f = std::make_unique<SAuthCloudFactory>(getManager()->authFactoryMgr(), audience_);
  factory_ = f.get();
  authFactories.push_back(std::move(f));
}

void SFeatureCloudAuth::setAudienceSource(SAuthCloudFactory::AudienceSource audience) {
  audience_ = std::move(audience);
  if (factory_) factory_->setAudienceSource(audience_);
}

score::SModule* SFeatureCloudAuth::createModule(score::SModuleMgr* core) {
  return new SModuleCloudAuth(core);
}

SModuleCloudAuth::SModuleCloudAuth(score::SModuleMgr* core) : score::SModule(core) {
  info_.database = core->getInfoDb();
}

SModuleCloudAuth::~SModuleCloudAuth() {
  if (info_.database) info_.database->removeNode("Dlg/Authentication", &info_);
}

void SModuleCloudAuth::updateStatus(score::SModuleMgr*) {
  plat::String value = svr::authenticationParam().getValueStr();
  plat::String text =
      svr::SAuthentication::formatChains(svr::SAuthentication::parseChains(value.str(), false));
  if (!shown_.isNull() && strcmp(shown_.get(), text.str()) == 0) return;
  shown_ = plat::String(text.str());
  if (!info_.database->findNode("Dlg")) info_.database->openNode("Dlg", 0, nullptr, false);
  auto node = info_.database->openNode("Dlg/Authentication", 0, &info_, true);
  node->setText(shown_.get());
}

}  // namespace cloudAuth
