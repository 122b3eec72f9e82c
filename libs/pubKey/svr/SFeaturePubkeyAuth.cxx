#include "pubKey/svr/SFeaturePubkeyAuth.h"

#include <memory>

#include "kxauth/AuthRequest.h"
#include "pubKey/LdapApi.h"
#include "pubKey/PubkeysLdapService.h"
#include "pubKey/pubKeyMessages.h"
#include "pubKey/svr/SAuthPubkey.h"
#include "pubKey/svr/SModulePubkeyAuth.h"
#include "score/SFeatureManager.h"
#include "svr/SAuthentication.h"

namespace pubKey {

namespace {

const int kTextsRegistered = (registerMessages(), 0);

}  // namespace

SFeaturePubkeyAuth::SFeaturePubkeyAuth(score::SFeatureManager* manager, LibraryUsable libraryUsable)
    : score::SFeatureSecurity("PubkeyAuth", manager), libraryUsable_(std::move(libraryUsable)) {
  (void)kTextsRegistered;
  if (!libraryUsable_) libraryUsable_ = [] { return LdapApi::isAvailable(); };
  PubkeysLdapService::setDirectoryDefaults();
}

SFeaturePubkeyAuth::~SFeaturePubkeyAuth() {
  // The factory and the methods it made point at the verifier.
  withdrawFactories();
}

void SFeaturePubkeyAuth::enabledChanged() {
  svr::SAuthentication::setMethodAvailable("Certificate", kxauth::kAuthPublicKey, isEnabled());
  score::SFeatureSecurity::enabledChanged();
}

void SFeaturePubkeyAuth::registerFactories() {
  authFactories.push_back(
      std::make_unique<SAuthPubkeyFactory>(getManager()->authFactoryMgr(), &verifier_));
}

score::SModule* SFeaturePubkeyAuth::createModule(score::SModuleMgr* core) {
  return new SModulePubkeyAuth(core, getManager()->authFactoryMgr(), libraryUsable_);
}

}  // namespace pubKey
