#include "smisc/SecurityFeatures.h"

#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierNone.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SCipherSignOnly.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "smisc/smiscMessages.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

const char* const kNodeCanChange = "Dlg/CanChangePassword";
const char* const kEventMissing = "PasswordMissing";

}  // namespace

FeatureSecurityNone::FeatureSecurityNone(score::SFeatureManager* manager,
                                         FeatureUserPasswdVerifier* verifiers)
    : score::SFeatureSecurity("SecurityNone", manager), verifiers_(verifiers) {}

void FeatureSecurityNone::enabledChanged() {
  verifiers_->verifiers().enableVerifier(&kxauth::UserPasswdVerifierNone::instance(), isEnabled());
  score::SFeatureSecurity::enabledChanged();
}

void FeatureSecurityNone::registerFactories() {
  secTypeFactories.push_back(std::make_unique<rfbsec::SSecTypeNoneFactory>(
      getManager()->secTypeFactoryMgr(), 1, &kxauth::SSessionAnonFactory::instance()));
}

FeatureSecurityRA2::FeatureSecurityRA2(score::SFeatureManager* manager,
                                       crypto::RsaPrivateKeyGetter* key,
                                       FeatureUserPasswdVerifier* verifiers)
    : score::SFeatureSecurity("SecurityRA2", manager), key_(key), verifiers_(verifiers) {}

void FeatureSecurityRA2::registerFactories() {
  secTypeFactories.push_back(std::make_unique<rfbsec::SSecTypeRA2Factory>(
      getManager()->secTypeFactoryMgr(), &verifiers_->verifiers(), key_));
}

namespace {

rfbsec::SCipherFactoryMgr* cipherMgr(score::SFeatureManager* manager) {
  return dynamic_cast<rfbsec::SCipherFactoryMgr*>(manager->cipherFactoryMgr());
}

}  // namespace

FeatureSecurityNoneCiphers::FeatureSecurityNoneCiphers(score::SFeatureManager* manager,
                                                       crypto::RsaPrivateKeyGetter* key)
    : score::SFeatureSecurity("SecurityNoneCiphers", manager), key_(key) {}

void FeatureSecurityNoneCiphers::registerFactories() {
  rfbsec::SCipherFactoryMgr* mgr = cipherMgr(getManager());
  cipherFactories.push_back(std::make_unique<rfbsec::SCipherSignOnlyFactory>(mgr, key_));
  cipherFactories.push_back(std::make_unique<rfbsec::SCipherRA4neFactory>(mgr, key_));
}

FeatureSecurityRA4::FeatureSecurityRA4(score::SFeatureManager* manager,
                                       crypto::RsaPrivateKeyGetter* key)
    : score::SFeatureSecurity("SecurityRA4", manager), key_(key) {}

void FeatureSecurityRA4::registerFactories() {
  cipherFactories.push_back(
      std::make_unique<rfbsec::SCipherRA4Factory>(cipherMgr(getManager()), key_));
}

FeatureSecurityRA4Psk::FeatureSecurityRA4Psk(score::SFeatureManager* manager,
                                             crypto::RsaPrivateKeyGetter* key)
    : score::SFeatureSecurity("SecurityRA4Psk", manager), key_(key) {}

void FeatureSecurityRA4Psk::registerFactories() {
  cipherFactories.push_back(
      std::make_unique<rfbsec::SCipherRA4PskFactory>(cipherMgr(getManager()), key_));
}

FeatureSecurityZelAuth::FeatureSecurityZelAuth(score::SFeatureManager* manager,
                                               FeatureUserPasswdVerifier* verifiers)
    : score::SFeatureSecurity("SecurityZelAuth", manager), verifiers_(verifiers) {}

void FeatureSecurityZelAuth::enabledChanged() {
  bool on = isEnabled();
  verifiers_->verifiers().enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), on);
  svr::SAuthentication::setMethodAvailable("ZelAuth", 1, on);
  score::SFeatureSecurity::enabledChanged();
}

void FeatureSecurityZelAuth::registerFactories() {
  secTypeFactories.push_back(std::make_unique<rfbsec::SSecTypeZelAuthFactory>(
      getManager()->secTypeFactoryMgr(), 2, &svr::SSecTypeZelAuthBackend::instance()));
}

score::SModule* FeatureSecurityZelAuth::createModule(score::SModuleMgr* core) {
  return new SModuleZelAuth(core);
}

SModuleZelAuth::SModuleZelAuth(score::SModuleMgr* core) : score::SModule(core) {
  (void)kRegistered;
  info_.database = core->getInfoDb();
  events_.database = core->getEventDb();
}

SModuleZelAuth::~SModuleZelAuth() {
  info_.database->removeNode(kNodeCanChange, &info_);
  events_.database->removeNode(kEventMissing, &events_);
}

void SModuleZelAuth::updateStatus(score::SModuleMgr* core) {
  score::StatusDb* info = core->getInfoDb();
  score::StatusEventDb* events = core->getEventDb();
  info->removeNode(kNodeCanChange, &info_);
  events->removeNode(kEventMissing, &events_);
  plat::String auth = svr::authenticationParam().getValueStr();
  plat::String reverse = svr::reverseAuthenticationParam().getValueStr();
  if (!svr::SAuthentication::mentionsMethod("ZelAuth", auth.str(), reverse.str())) return;
  // A password fixed by policy cannot be changed from the dialog.
  if (svr::passwordParam().getPriority() <= plat::kPriorityPreference)
    info->openNode(kNodeCanChange, 0, &info_, true);
  if (!svr::hasMainPassword()) {
    score::StatusEvent e;
    e.name.assign(kEventMissing);
    e.severity = score::StatusEvent::kError;
    e.title.assign(loc::translate("smisc_securityzelauth_event_no_password_title"));
    e.description.assign(loc::translate("smisc_securityzelauth_event_no_password_desc"));
    e.solution.assign(loc::translate("smisc_securityzelauth_event_no_password_sol"));
    e.setRecovery(score::StatusEvent::kRecoverOptions, "permissions", 0);
    events->raiseEvent(&events_, e);
  }
}

void SModuleZelAuth::addCoreStatus(bool, plat::StrMap& properties) {
  properties.set("haveZelPasswd", svr::hasMainPassword() ? "1" : "0");
}

FeatureMaxEncryption::FeatureMaxEncryption(score::SFeatureManager* manager)
    : score::SFeature("MaxEncryption", manager) {}

void FeatureMaxEncryption::enabledChanged() {
  auto* types = dynamic_cast<rfbsec::SSecTypeFactoryMgr*>(getManager()->secTypeFactoryMgr());
  auto* ciphers = dynamic_cast<rfbsec::SCipherFactoryMgr*>(getManager()->cipherFactoryMgr());
  if (types) types->allow256 = isEnabled();
  if (ciphers) ciphers->allow256 = isEnabled();
}

FeatureExtendedZelAuth::FeatureExtendedZelAuth(score::SFeatureManager* manager)
    : score::SFeature("ExtendedZelAuth", manager) {}

void FeatureExtendedZelAuth::enabledChanged() {
  svr::UserPasswdVerifierZelAuth::instance().enabled = isEnabled();
}

}  // namespace smisc
