#pragma once

#include <functional>

#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace kxauth {
class SAuthFactoryMgr;
}

namespace pubKey {

// Raises "LdapErr" on each status update while method 3 is in the flows,
// LdapCertificateUserStore is set and the LDAP library cannot be bound.
class SModulePubkeyAuth : public score::SModule {
 public:
  static constexpr const char* kEvent = "LdapErr";

  // auth: not owned; outlives this.
  SModulePubkeyAuth(score::SModuleMgr* core, kxauth::SAuthFactoryMgr* auth,
                    std::function<bool()> libraryUsable);
  // Clears its event.
  ~SModulePubkeyAuth() override;

  void updateStatus(score::SModuleMgr* core) override;

 private:
  score::StatusDbOwner events_;
  kxauth::SAuthFactoryMgr* auth_;  // not owned
  std::function<bool()> libraryUsable_;
};

}  // namespace pubKey
