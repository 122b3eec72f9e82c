#pragma once

// "PubkeyAuth": while enabled, authentication method 3 over the process's
// public-key verifier, offered to Authentication as "Certificate"; per
// core a module that reports an LDAP key store configured without a
// usable LDAP library.

#include <functional>

#include "pubKey/svr/PubkeyVerifierUnix.h"
#include "score/SFeatureSecurity.h"

namespace pubKey {

class SFeaturePubkeyAuth : public score::SFeatureSecurity {
 public:
  // Whether the LDAP library can be bound. Default: pubKey::LdapApi.
  using LibraryUsable = std::function<bool()>;

  // manager: not owned; outlives this.
  explicit SFeaturePubkeyAuth(score::SFeatureManager* manager,
                              LibraryUsable libraryUsable = nullptr);
  ~SFeaturePubkeyAuth() override;

  // Makes "Certificate" (method 3) available to Authentication while
  // enabled, then the base.
  void enabledChanged() override;
  void registerFactories() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  PubkeyVerifierUnix verifier_;
  LibraryUsable libraryUsable_;
};

}  // namespace pubKey
