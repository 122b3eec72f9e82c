/*
 * Resolves a user name to a local account, gathers that account's registered keys into the
 * caller's cache, and starts a session once the account check has passed. The blocking and the
 * event-loop look-up take the same path: resolve the account, try the cache, ask LDAP when it is
 * available, then let storeKeys add the key file's entries and fill the cache. A plat::Exception
 * from a key source is logged and counts as no keys from that source, whereas an account that
 * cannot be resolved is reported to the caller.
 */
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

// A null homeDir counts as empty. "/home/ann" gives "/home/ann/.zel".
plat::String userProfileDir(const char* homeDir) {
  plat::StrMap vars;
  vars.set("HOME", homeDir ? homeDir : "");
  plat::DString dir;
  plat::expandEnvVars(dir, "$HOME/.zel", &vars, false, false);
  return plat::String(dir.str());
}

PubkeyVerifierUnix::PubkeyVerifierUnix() = default;
PubkeyVerifierUnix::~PubkeyVerifierUnix() = default;

// Holds copies of the look-up's strings, so it stays valid after the look-up object is gone and
// can be captured by a callback that runs later.
struct PubkeyVerifierUnix::Account {
  std::string name;
  std::string homeDir;
  long uid = 0;
  std::string cacheKey;
};

namespace {

PubkeyVerifierUnix::Account resolveAccount(const char* user) {
  std::unique_ptr<sysauth::NameLookupUnix> lookup;
  if (sysauth::basicNameSearchParam().getTypedValue())
    lookup = std::make_unique<sysauth::NameLookupMangled>(user);
  else
    lookup = std::make_unique<sysauth::NameLookupUnix>(user);
  const os::UserInfo& info = lookup->account();
  PubkeyVerifierUnix::Account account;
  // A std::string cannot be built from a null pointer, so missing fields become empty strings.
  account.name = info.name() ? info.name() : "";
  account.homeDir = info.homeDir() ? info.homeDir() : "";
  account.uid = long(info.uid());
  // Keyed by uid and not by the name given, so two spellings that resolve to uid 1000 share the
  // entry "uid:1000".
  account.cacheKey = "uid:" + std::to_string(account.uid);
  return account;
}

// Returns end() on a miss. An entry with an empty key list is a hit, so an account without keys is
// not read again while the cache lives.
KeyCache::iterator cachedKeys(const char* user, const std::string& cacheKey, KeyCache& keyCache) {
  auto cached = keyCache.find(cacheKey);
  if (cached != keyCache.end())
    vlog.debug("Found %d key(s) for user \"%s\" using cache for \"%s\"", int(cached->second.size()),
               user, cacheKey.c_str());
  return cached;
}

void logLdapKeys(const char* user, const LdapKeys& found) {
  vlog.debug("Read %d key(s) for user \"%s\" from LDAP%s%s", int(found.keys.size()), user,
             found.detail.isNull() ? "" : ": ", found.detail.str());
}

// Rethrows to get at the message, so error must not be null. Exceptions that are not
// plat::Exception pass through to the caller.
void logLdapFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (plat::Exception& e) {
    vlog.debug("LDAP-based public key lookup failed: %s", e.message());
  }
}

// Ties the LDAP read to the request that the caller keeps: destroying one destroys the other.
class LdapKeysRequest : public PubkeyVerifierBase::KeysRequest {
 public:
  std::unique_ptr<PubkeysLdapService::ReadRequest> read;
};

}  // namespace

// Two keys from LDAP and three from the file make one entry of five, LDAP's first. emplace does
// not overwrite: if the uid already has an entry, that entry stays and is what gets returned.
KeyCache::iterator PubkeyVerifierUnix::storeKeys(const char* user, const Account& account,
                                                 std::vector<AuthorizedKey> keys,
                                                 KeyCache& keyCache) {
  if (enableKeyFiles.getTypedValue()) {
    plat::String dir = userProfileDir(account.homeDir.c_str());
    std::string path = std::string(dir.str()) + "/authorizedKeys";
    try {
      std::vector<AuthorizedKey> fromFile = readAuthorizedKeys(path.c_str(), account.uid);
      vlog.debug("Read %d key(s) for user \"%s\" from \"%s\"", int(fromFile.size()), user,
                 path.c_str());
      for (AuthorizedKey& k : fromFile)
        keys.push_back(std::move(k));
    } catch (plat::Exception& e) {
      // The keys passed in are still stored, so a failed file read is not repeated for this cache.
      vlog.debug("File-based public key lookup failed: %s", e.message());
    }
  }
  return keyCache.emplace(account.cacheKey, std::move(keys)).first;
}

KeyCache::iterator PubkeyVerifierUnix::getKeys(const char* user, KeyCache& keyCache) {
  // Outside any try block, so a failure to resolve reaches the caller as getKeys promises.
  const Account account = resolveAccount(user);
  auto cached = cachedKeys(user, account.cacheKey, keyCache);
  if (cached != keyCache.end()) return cached;

  std::vector<AuthorizedKey> keys;
  if (PubkeysLdapService::isAvailable()) {
    try {
      if (!ldapStore) ldapStore = std::make_unique<PubkeysLdapService>();
      LdapKeys found = ldapStore->readKeys(account.name.c_str(), account.uid);
      logLdapKeys(user, found);
      for (AuthorizedKey& k : found.keys)
        keys.push_back(std::move(k));
    } catch (plat::Exception&) {
      logLdapFailure(std::current_exception());
    }
  }
  return storeKeys(user, account, std::move(keys), keyCache);
}

// Returns null when done has already run inside this call. Otherwise the request must be kept, and
// this object and keyCache must outlive it, because the callback refers to both.
std::unique_ptr<PubkeyVerifierBase::KeysRequest> PubkeyVerifierUnix::beginGetKeys(
    const char* user, KeyCache& keyCache, KeysDone done) {
  Account account;
  try {
    account = resolveAccount(user);
  } catch (plat::Exception&) {
    done(keyCache.end(), std::current_exception());
    return nullptr;
  }
  auto cached = cachedKeys(user, account.cacheKey, keyCache);
  if (cached != keyCache.end()) {
    done(cached, nullptr);
    return nullptr;
  }
  if (PubkeysLdapService::isAvailable()) {
    try {
      if (!ldapStore) ldapStore = std::make_unique<PubkeysLdapService>();
      auto request = std::make_unique<LdapKeysRequest>();
      // The name is copied because user may not live until the answer. done is copied, not moved,
      // because the last lines still need it if the read cannot be started.
      request->read = ldapStore->beginReadKeys(
          account.name.c_str(), account.uid,
          [this, name = std::string(user), account, &keyCache, done](LdapKeys found,
                                                                     std::exception_ptr error) {
            std::vector<AuthorizedKey> keys;
            if (error) {
              logLdapFailure(error);
            } else {
              logLdapKeys(name.c_str(), found);
              keys = std::move(found.keys);
            }
            // An LDAP failure still ends as a successful look-up, since the key file may supply
            // keys.
            done(storeKeys(name.c_str(), account, std::move(keys), keyCache), nullptr);
          });
      return request;
    } catch (plat::Exception&) {
      logLdapFailure(std::current_exception());
    }
  }
  // Reached when LDAP is unavailable or its read could not be started; the key file is then the
  // one source left.
  done(storeKeys(user, account, {}, keyCache), nullptr);
  return nullptr;
}

namespace {

// Keeps the running account check alive for as long as the caller holds the start.
struct AccountCheckStart : PubkeyVerifierBase::SessionStart {
  std::unique_ptr<sysauth::UserPasswdCheck::Request> check;
};

}  // namespace

std::unique_ptr<PubkeyVerifierBase::SessionStart> PubkeyVerifierUnix::beginNewSession(
    const char* user, const char* method, SessionDone done) {
  auto start = std::make_unique<AccountCheckStart>();
  // Both names are copied, with null as empty, because the check may finish after the caller's
  // pointers are gone.
  start->check = sysauth::beginUserAccountCheck(
      user, [name = std::string(user ? user : ""), method = std::string(method ? method : ""),
             done = std::move(done)](std::exception_ptr error) {
        std::unique_ptr<kxauth::SSessionWithPerms> session;
        if (!error) {
          // A session that cannot be made is passed on as an error, so done receives either a
          // session or an error, and no exception from the constructor escapes into the account
          // check.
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
