#pragma once

// "SystemAuth": system accounts as a user-name/password verifier and the
// default authentication method of a server that has this feature.

#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace kxauth {
class UserPasswdVerifier;
}

namespace smisc {

class FeatureUserPasswdVerifier;

class FeatureSystemAuth : public score::SFeature {
 public:
  // verifiers, systemVerifier (named "SystemAuth"): not owned; outlive this.
  // Sets Authentication's default to "SystemAuth".
  FeatureSystemAuth(score::SFeatureManager* manager, FeatureUserPasswdVerifier* verifiers,
                    kxauth::UserPasswdVerifier* systemVerifier);
  // Adds or removes the verifier and the "SystemAuth" method, then the
  // modules.
  void enabledChanged() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  FeatureUserPasswdVerifier* verifiers_;        // not owned
  kxauth::UserPasswdVerifier* systemVerifier_;  // not owned
};

class SModuleSystemAuth : public score::SModule {
 public:
  explicit SModuleSystemAuth(score::SModuleMgr* core);

 private:
  score::StatusDbOwner info_;
};

}  // namespace smisc
