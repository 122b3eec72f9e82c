#pragma once

// "SingleSignOn": while enabled, the single sign-on security types and
// authentication method 4 over the process's acceptor factory, and per
// core a module that reports single sign-on configured without a usable
// GSSAPI library.

#include <functional>

#include "score/SFeatureSecurity.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace smisc {
class FeatureUserPasswdVerifier;
}

namespace sso {

class AcceptorFactory;

class FeatureSingleSignOn : public score::SFeatureSecurity {
 public:
  // The process's acceptor factory (not owned; lives for the process), made
  // on the first registration; null registers nothing. Default: the
  // Kerberos acceptors (sso::AcceptorFactoryGss::get).
  using MakeAcceptors = std::function<AcceptorFactory*()>;
  // Whether the GSSAPI library can be bound. Default: sso::GssApi.
  using LibraryUsable = std::function<bool()>;

  // key, verifiers: not owned; outlive this.
  FeatureSingleSignOn(score::SFeatureManager* manager, crypto::RsaPrivateKeyGetter* key,
                      smisc::FeatureUserPasswdVerifier* verifiers,
                      MakeAcceptors makeAcceptors = nullptr, LibraryUsable libraryUsable = nullptr);
  ~FeatureSingleSignOn() override;

  // Makes "SingleSignOn" (method 4) available to Authentication while
  // enabled, then the base.
  void enabledChanged() override;
  void registerFactories() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  crypto::RsaPrivateKeyGetter* key_;             // not owned
  smisc::FeatureUserPasswdVerifier* verifiers_;  // not owned
  MakeAcceptors makeAcceptors_;
  LibraryUsable libraryUsable_;
  AcceptorFactory* acceptors_ = nullptr;  // not owned; from makeAcceptors_
};

}  // namespace sso
