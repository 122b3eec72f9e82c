#pragma once

// The registry of user-name/password verifiers and the user-name/password
// authentication method, with a module that reports the configured
// encryption and authentication and warns about risky or invalid settings.

#include "kxauth/UserPasswdVerifierMgr.h"
#include "score/SFeatureSecurity.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace smisc {

class FeatureUserPasswdVerifier : public score::SFeatureSecurity {
 public:
  explicit FeatureUserPasswdVerifier(score::SFeatureManager* manager);

  // One user-name/password authentication factory over the registry.
  void registerFactories() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  kxauth::UserPasswdVerifierMgr& verifiers() { return verifiers_; }

 private:
  kxauth::UserPasswdVerifierMgr verifiers_;
};

class SModuleUserPasswdVerifier : public score::SModule {
 public:
  explicit SModuleUserPasswdVerifier(score::SModuleMgr* core);
  // Removes its nodes and events.
  ~SModuleUserPasswdVerifier() override;

  void updateStatus(score::SModuleMgr* core) override;

 private:
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
};

}  // namespace smisc
