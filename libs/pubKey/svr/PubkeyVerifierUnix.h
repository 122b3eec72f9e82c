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
  // A resolved account: where its keys live and its cache key.
  struct Account;

  PubkeyVerifierUnix();
  ~PubkeyVerifierUnix() override;

  KeyCache::iterator getKeys(const char* user, KeyCache& keyCache) override;
  // The directory's search runs off the loop.
  std::unique_ptr<KeysRequest> beginGetKeys(const char* user, KeyCache& keyCache,
                                            KeysDone done) override;
  // The account rules run without blocking the loop.
  std::unique_ptr<SessionStart> beginNewSession(const char* user, const char* method,
                                                SessionDone done) override;

 private:
  // The account's keys from the files after those from the directory,
  // cached under its key.
  KeyCache::iterator storeKeys(const char* user, const Account& account,
                               std::vector<AuthorizedKey> keys, KeyCache& keyCache);

  std::unique_ptr<PubkeysLdapService> ldapStore;  // made at the first LDAP look-up
};

}  // namespace pubKey
