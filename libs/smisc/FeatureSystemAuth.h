#pragma once

// "SystemAuth": system accounts as a user-name/password verifier and the
// default authentication method of a server that has this feature; with
// the interactive-text feature also the PAM dialogue "InteractiveSystemAuth".

#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace kxauth {
class UserPasswdVerifier;
}

namespace intText {
class SFeatureInteractiveTextVerifier;
}

namespace smisc {

class FeatureUserPasswdVerifier;

class FeatureSystemAuth : public score::SFeature {
 public:
  // verifiers, systemVerifier (named "SystemAuth"), interactive (may be
  // null): not owned; outlive this. Sets Authentication's default to
  // "SystemAuth".
  FeatureSystemAuth(score::SFeatureManager* manager, FeatureUserPasswdVerifier* verifiers,
                    kxauth::UserPasswdVerifier* systemVerifier,
                    intText::SFeatureInteractiveTextVerifier* interactive = nullptr);
  // Adds or removes the verifier and the "SystemAuth" method, and with the
  // interactive-text feature the PAM dialogue's verifier and scheme, then
  // the modules.
  void enabledChanged() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  FeatureUserPasswdVerifier* verifiers_;        // not owned
  kxauth::UserPasswdVerifier* systemVerifier_;  // not owned
  intText::SFeatureInteractiveTextVerifier* interactive_;  // not owned; may be null
};

class SModuleSystemAuth : public score::SModule {
 public:
  explicit SModuleSystemAuth(score::SModuleMgr* core);

 private:
  score::StatusDbOwner info_;
};

}  // namespace smisc
