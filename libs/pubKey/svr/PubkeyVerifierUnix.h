#pragma once

// The public-key verifier of local accounts: keys from the LDAP store and
// from the account's authorized-keys file, sessions of system accounts.

#include <memory>

#include "pubKey/svr/PubkeyVerifierBase.h"

namespace pubKey {

class PubkeysLdapService;

// The account's profile directory: "$HOME/.zel" with HOME the account's
// home directory.
plat::String userProfileDir(const char* homeDir);

class PubkeyVerifierUnix : public PubkeyVerifierBase {
 public:
  PubkeyVerifierUnix();
  ~PubkeyVerifierUnix() override;

  KeyCache::iterator getKeys(const char* user, KeyCache& keyCache) override;
  std::unique_ptr<kxauth::SSessionWithPerms> newSession(const char* user,
                                                        const char* method) override;
  // The account rules run without blocking the loop.
  std::unique_ptr<SessionStart> beginNewSession(const char* user, const char* method,
                                                SessionDone done) override;

 private:
  std::unique_ptr<PubkeysLdapService> ldapStore;  // made at the first LDAP look-up
};

}  // namespace pubKey
