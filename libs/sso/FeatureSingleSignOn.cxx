#include "sso/FeatureSingleSignOn.h"

#include <memory>

#include "kxauth/AuthRequest.h"
#include "plat/LogSrc.h"
#include "score/SFeatureManager.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "sso/AcceptorFactoryGss.h"
#include "sso/GssApi.h"
#include "sso/SAuthSSO.h"
#include "sso/SModuleSingleSignOn.h"
#include "sso/SSecTypeSSO.h"
#include "svr/SAuthentication.h"

namespace sso {

namespace {

plat::LogSrc vlog("SingleSignOn");

}  // namespace

FeatureSingleSignOn::FeatureSingleSignOn(score::SFeatureManager* manager,
                                         crypto::RsaPrivateKeyGetter* key,
                                         smisc::FeatureUserPasswdVerifier* verifiers,
                                         MakeAcceptors makeAcceptors, LibraryUsable libraryUsable)
    : score::SFeatureSecurity("SingleSignOn", manager),
      key_(key),
      verifiers_(verifiers),
      makeAcceptors_(std::move(makeAcceptors)),
      libraryUsable_(std::move(libraryUsable)) {
  if (!makeAcceptors_) makeAcceptors_ = [] { return AcceptorFactoryGss::get(); };
  if (!libraryUsable_) libraryUsable_ = [] { return GssApi::isAvailable(); };
}

FeatureSingleSignOn::~FeatureSingleSignOn() = default;

void FeatureSingleSignOn::enabledChanged() {
  svr::SAuthentication::setMethodAvailable("SingleSignOn", kxauth::kAuthSingleSignOn, isEnabled());
  score::SFeatureSecurity::enabledChanged();
}

void FeatureSingleSignOn::registerFactories() {
  if (!acceptors_ && makeAcceptors_) acceptors_ = makeAcceptors_();
  if (!acceptors_) {
    vlog.status("No single sign-on acceptors");
    return;
  }
  kxauth::UserPasswdVerifier* verifier = verifiers_ ? &verifiers_->verifiers() : nullptr;
  secTypeFactories.push_back(std::make_unique<SSecTypeSSOFactory>(
      getManager()->secTypeFactoryMgr(), acceptors_, verifier, key_));
  authFactories.push_back(
      std::make_unique<SAuthSSOFactory>(getManager()->authFactoryMgr(), acceptors_));
}

score::SModule* FeatureSingleSignOn::createModule(score::SModuleMgr* core) {
  return new SModuleSingleSignOn(core, getManager()->secTypeFactoryMgr(),
                                 getManager()->authFactoryMgr(), libraryUsable_);
}

}  // namespace sso
