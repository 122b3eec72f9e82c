#pragma once

// The features that make security types available while enabled, and the
// two that change how the registered factories behave.

#include "score/SFeatureSecurity.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace smisc {

class FeatureUserPasswdVerifier;

// "SecurityNone": type 1 with anonymous sessions, and the "None" verifier.
class FeatureSecurityNone : public score::SFeatureSecurity {
 public:
  // verifiers: not owned; outlives this.
  FeatureSecurityNone(score::SFeatureManager* manager, FeatureUserPasswdVerifier* verifiers);
  void enabledChanged() override;
  void registerFactories() override;

 private:
  FeatureUserPasswdVerifier* verifiers_;  // not owned
};

// "SecurityRA2": the RA2 and RA2ne families over the verifier registry.
class FeatureSecurityRA2 : public score::SFeatureSecurity {
 public:
  // key, verifiers: not owned; outlive this.
  FeatureSecurityRA2(score::SFeatureManager* manager, crypto::RsaPrivateKeyGetter* key,
                     FeatureUserPasswdVerifier* verifiers);
  void registerFactories() override;

 private:
  crypto::RsaPrivateKeyGetter* key_;      // not owned
  FeatureUserPasswdVerifier* verifiers_;  // not owned
};

// "SecurityNoneCiphers": the suites that leave records unencrypted, SignOnly
// (0x0101) and RA4ne (0x0204), over the server's key.
class FeatureSecurityNoneCiphers : public score::SFeatureSecurity {
 public:
  // key: not owned; outlives this.
  FeatureSecurityNoneCiphers(score::SFeatureManager* manager, crypto::RsaPrivateKeyGetter* key);
  void registerFactories() override;

 private:
  crypto::RsaPrivateKeyGetter* key_;  // not owned
};

// "SecurityRA4": the RA4 suites 0x0202, 0x0303 and 0x0B03.
class FeatureSecurityRA4 : public score::SFeatureSecurity {
 public:
  // key: not owned; outlives this.
  FeatureSecurityRA4(score::SFeatureManager* manager, crypto::RsaPrivateKeyGetter* key);
  void registerFactories() override;

 private:
  crypto::RsaPrivateKeyGetter* key_;  // not owned
};

// "SecurityRA4Psk": the pre-shared-key suites 0x0602, 0x0703 and 0x0F03.
class FeatureSecurityRA4Psk : public score::SFeatureSecurity {
 public:
  // key: not owned; outlives this.
  FeatureSecurityRA4Psk(score::SFeatureManager* manager, crypto::RsaPrivateKeyGetter* key);
  void registerFactories() override;

 private:
  crypto::RsaPrivateKeyGetter* key_;  // not owned
};

// "SecurityZelAuth": type 2 (offered only while a password is configured),
// the "ZelAuth" verifier and method; one SModuleZelAuth per core.
class FeatureSecurityZelAuth : public score::SFeatureSecurity {
 public:
  FeatureSecurityZelAuth(score::SFeatureManager* manager, FeatureUserPasswdVerifier* verifiers);
  void enabledChanged() override;
  void registerFactories() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  FeatureUserPasswdVerifier* verifiers_;  // not owned
};

// Reports on the configured classic password.
class SModuleZelAuth : public score::SModule {
 public:
  explicit SModuleZelAuth(score::SModuleMgr* core);
  // Removes its node and event.
  ~SModuleZelAuth() override;
  void updateStatus(score::SModuleMgr* core) override;
  // "haveZelPasswd": "1" when Password holds a usable password.
  void addCoreStatus(bool value, plat::StrMap& properties) override;

 private:
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
};

// "MaxEncryption": security types and cipher suites above 128 bits.
class FeatureMaxEncryption : public score::SFeature {
 public:
  explicit FeatureMaxEncryption(score::SFeatureManager* manager);
  void enabledChanged() override;
};

// "ExtendedZelAuth": the classic password verifier also knows the users
// "admin", "viewonly" and "inputonly".
class FeatureExtendedZelAuth : public score::SFeature {
 public:
  explicit FeatureExtendedZelAuth(score::SFeatureManager* manager);
  void enabledChanged() override;
};

}  // namespace smisc
