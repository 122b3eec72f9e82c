#include "smisc/FeatureGuestLogin.h"

#include "kxauth/UserPasswdVerifierMgr.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "smisc/smiscMessages.h"
#include "svr/SAuthentication.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace smisc {

namespace {

plat::LogSrc vlog("GuestLogin");

const int kTexts = registerMessages();

const bool kParams =
    (SModuleGuestLogin::guestAccessEnableParam(), SModuleGuestLogin::guestVerifier(), true);

}  // namespace

plat::BoolParameter& SModuleGuestLogin::guestAccessEnableParam() {
  static plat::BoolParameter p("GuestAccessEnable",
                               plat::LocKey("smisc_smoduleguestlogin_param_enablemenu"), false);
  static plat::ParameterAlias alias("EnableGuestLogin", p);
  return p;
}

svr::UserPasswdVerifierGuestAuth& SModuleGuestLogin::guestVerifier() {
  static svr::UserPasswdVerifierGuestAuth verifier;
  return verifier;
}

SModuleGuestLogin::SModuleGuestLogin(score::SModuleMgr* core,
                                     kxauth::UserPasswdVerifierMgr* verifiers)
    : score::SModule(core), verifiers_(verifiers) {
  (void)kTexts;
  (void)kParams;
  if (io::MsgIpc* ipc = core->getUiIpc()) {
    setIpc(ipc);
    ipc->addReader("GuestLoginEnable", this);
  }
}

SModuleGuestLogin::~SModuleGuestLogin() {
  // Guest access ends with the module that granted it.
  verifiers_->enableVerifier(&guestVerifier(), false);
}

bool SModuleGuestLogin::available() {
  return svr::SAuthentication::hasUserPasswdFlow(*plat::Configuration::global()) &&
         svr::guestPermissions().anyGranted();
}

void SModuleGuestLogin::updateStatus(score::SModuleMgr* core) {
  bool offered = false;
  try {
    offered = available();
  } catch (plat::Exception& e) {
    vlog.debug("Guest login not available: %s", e.message());
  }
  if (!userOverride_) on_ = guestAccessEnableParam().getValue() != 0;
  verifiers_->enableVerifier(&guestVerifier(), offered && on_);
  io::MsgIpc* ipc = core->getUiIpc();
  if (!ipc) return;
  try {
    rdr::OutStreamV4& os = ipc->writeMsg("GuestLoginUi");
    os.writeU8(offered ? 1 : 0);
    os.writeU8(offered && on_ ? 1 : 0);
    os.endMsg(true);
  } catch (plat::Exception& e) {
    vlog.debug("GuestLoginUi: %s", e.message());
  }
}

bool SModuleGuestLogin::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  const bool requested = in.readU8() != 0;
  userOverride_ = true;
  on_ = requested;
  updateStatus(getCore());
  return true;
}

FeatureGuestLogin::FeatureGuestLogin(score::SFeatureManager* manager,
                                     FeatureUserPasswdVerifier* verifiers)
    : score::SFeature("GuestLogin", manager), verifiers_(verifiers) {}

score::SModule* FeatureGuestLogin::createModule(score::SModuleMgr* core) {
  return new SModuleGuestLogin(core, &verifiers_->verifiers());
}

}  // namespace smisc
