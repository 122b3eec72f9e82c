#pragma once

// Guest login: the built-in guest password verifier switched on and off,
// with the UI program's "Guest Access" menu entry kept in step.

#include "io/MsgIpc.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace plat {
class BoolParameter;
}

namespace kxauth {
class UserPasswdVerifierMgr;
}

namespace svr {
class UserPasswdVerifierGuestAuth;
}

namespace smisc {

class FeatureUserPasswdVerifier;

class SModuleGuestLogin : public score::SModule, public io::MsgIpc::Reader {
 public:
  // verifiers: the server's password-verifier set, where the guest
  // verifier is installed; not owned, outlives the module.
  SModuleGuestLogin(score::SModuleMgr* core, kxauth::UserPasswdVerifierMgr* verifiers);
  // Takes the guest verifier out of the set.
  ~SModuleGuestLogin() override;

  // Installs or removes the guest verifier and sends "GuestLoginUi".
  void updateStatus(score::SModuleMgr* core) override;

  // The reader of "GuestLoginEnable" (one byte: on or off). From then on
  // the user's choice wins over GuestAccessEnable. The UI program may run
  // as a less privileged user: any bytes are safe here.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  // Guest login is offered: a flow has the user-name-and-password method
  // and GuestPermissions grants something.
  static bool available();
  bool isOn() const { return on_; }
  bool userOverride() const { return userOverride_; }

  static plat::BoolParameter& guestAccessEnableParam();  // "GuestAccessEnable"
  // The process's one guest verifier.
  static svr::UserPasswdVerifierGuestAuth& guestVerifier();

 private:
  kxauth::UserPasswdVerifierMgr* verifiers_;  // not owned
  bool userOverride_ = false;
  bool on_ = false;
};

// Feature "GuestLogin".
class FeatureGuestLogin : public score::SFeature {
 public:
  // verifiers: not owned; created earlier, deleted later.
  FeatureGuestLogin(score::SFeatureManager* manager, FeatureUserPasswdVerifier* verifiers);
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  FeatureUserPasswdVerifier* verifiers_;  // not owned
};

}  // namespace smisc
