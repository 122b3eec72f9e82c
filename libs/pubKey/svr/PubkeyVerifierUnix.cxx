#include "pubKey/svr/PubkeyVerifierUnix.h"

#include <string>

#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/StrMap.h"
#include "plat/textUtils.h"
#include "pubKey/PubkeysLdapService.h"
#include "sysauth/NameLookup.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPasswdCheck.h"

namespace pubKey {

namespace {

plat::LogSrc vlog("PubkeyVerifier");

plat::BoolParameter enableKeyFiles("_EnablePublicKeyFiles",
                                   plat::LocKey("pubKey_param_keyfiles_unix"), false);

}  // namespace

plat::String userProfileDir(const char* homeDir) {
  plat::StrMap vars;
  vars.set("HOME", homeDir ? homeDir : "");
  plat::DString dir;
  plat::expandEnvVars(dir, "$HOME/.zel", &vars, false, false);
  return plat::String(dir.str());
}

PubkeyVerifierUnix::PubkeyVerifierUnix() = default;
PubkeyVerifierUnix::~PubkeyVerifierUnix() = default;

KeyCache::iterator PubkeyVerifierUnix::getKeys(const char* user, KeyCache& keyCache) {
  std::unique_ptr<sysauth::NameLookupUnix> lookup;
  if (sysauth::basicNameSearchParam().getTypedValue())
    lookup = std::make_unique<sysauth::NameLookupMangled>(user);
  else
    lookup = std::make_unique<sysauth::NameLookupUnix>(user);
  const os::UserInfo& account = lookup->account();
  const std::string cacheKey = "uid:" + std::to_string(long(account.uid()));

  auto cached = keyCache.find(cacheKey);
  if (cached != keyCache.end()) {
    vlog.debug("Found %d key(s) for user \"%s\" using cache for \"%s\"", int(cached->second.size()),
               user, cacheKey.c_str());
    return cached;
  }

  std::vector<AuthorizedKey> keys;
  if (PubkeysLdapService::isAvailable()) {
    try {
      if (!ldapStore) ldapStore = std::make_unique<PubkeysLdapService>();
      LdapKeys found = ldapStore->readKeys(account.name(), long(account.uid()));
      vlog.debug("Read %d key(s) for user \"%s\" from LDAP%s%s", int(found.keys.size()), user,
                 found.detail.isNull() ? "" : ": ", found.detail.str());
      for (AuthorizedKey& k : found.keys)
        keys.push_back(std::move(k));
    } catch (plat::Exception& e) {
      vlog.debug("LDAP-based public key lookup failed: %s", e.message());
    }
  }
  if (enableKeyFiles.getTypedValue()) {
    plat::String dir = userProfileDir(account.homeDir());
    std::string path = std::string(dir.str()) + "/authorizedKeys";
    try {
      std::vector<AuthorizedKey> fromFile = readAuthorizedKeys(path.c_str(), long(account.uid()));
      vlog.debug("Read %d key(s) for user \"%s\" from \"%s\"", int(fromFile.size()), user,
                 path.c_str());
      for (AuthorizedKey& k : fromFile)
        keys.push_back(std::move(k));
    } catch (plat::Exception& e) {
      vlog.debug("File-based public key lookup failed: %s", e.message());
    }
  }
  return keyCache.emplace(cacheKey, std::move(keys)).first;
}

std::unique_ptr<kxauth::SSessionWithPerms> PubkeyVerifierUnix::newSession(const char* user,
                                                                          const char* method) {
  sysauth::checkUserAccount(user);
  return std::make_unique<sysauth::UnixSession>(user, method);
}

namespace {

struct AccountCheckStart : PubkeyVerifierBase::SessionStart {
  std::unique_ptr<sysauth::UserPasswdCheck::Request> check;
};

}  // namespace

std::unique_ptr<PubkeyVerifierBase::SessionStart> PubkeyVerifierUnix::beginNewSession(
    const char* user, const char* method, SessionDone done) {
  auto start = std::make_unique<AccountCheckStart>();
  start->check = sysauth::beginUserAccountCheck(
      user, [name = std::string(user ? user : ""), method = std::string(method ? method : ""),
             done = std::move(done)](std::exception_ptr error) {
        std::unique_ptr<kxauth::SSessionWithPerms> session;
        if (!error) {
          try {
            session = std::make_unique<sysauth::UnixSession>(name.c_str(), method.c_str());
          } catch (...) {
            error = std::current_exception();
          }
        }
        done(std::move(session), error);
      });
  return start;
}

}  // namespace pubKey
