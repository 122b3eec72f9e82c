#include "pubKey/svr/PubkeyVerifierBase.h"

#include <cstring>
#include <utility>

#include "kxauth/AuthError.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/ConnClose.h"

namespace pubKey {

namespace {

plat::LogSrc vlog("PubkeyVerifier");

bool sameId(const plat::MBuf<unsigned char>& a, const plat::MBuf<unsigned char>& b) {
  return !a.empty() && a.length() == b.length() &&
         std::memcmp(a.data(), b.data(), size_t(a.length())) == 0;
}

// The entry's SHA-256 identifier counts when it has one.
bool matches(const AuthorizedKey& entry, const UserKeyId& id) {
  if (!entry.sha256Id.empty()) return sameId(entry.sha256Id, id.sha256Id);
  return sameId(entry.spkiSha1Id, id.spkiSha1Id);
}

bool sameUser(const plat::String& a, const char* b) {
  return std::strcmp(a.str(), b) == 0;
}

void closeWithAuthError(kxauth::SConn* conn) {
  conn->authClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
}

}  // namespace

PubkeyVerifierBase::Session::Session(PubkeyVerifierBase* parent, const UserKeyId& key,
                                     const AuthorizedKey& entry, kxauth::SConn* conn,
                                     PubkeyVerifierCallback* callback)
    : parent(parent), key(key), entry(entry), conn(conn), callback(callback) {}

PubkeyVerifierBase::Session::~Session() = default;

void PubkeyVerifierBase::Session::authorize() {
  vlog.status("Authorized user \"%s\" with key \"%s\"", key.user.str(), keyIdText(key).str());
  std::unique_ptr<SessionStart> started;
  try {
    const std::vector<plat::String>& ams = conn->methodTexts();
    PLAT_ASSERT(!ams.empty());
    started =
        parent->beginNewSession(key.user.str(), ams.front().str(),
                                [this](std::unique_ptr<kxauth::SSessionWithPerms> s,
                                       std::exception_ptr e) { sessionMade(std::move(s), e); });
  } catch (...) {
    sessionMade(nullptr, std::current_exception());
    return;
  }
  if (!made_) start = std::move(started);
}

void PubkeyVerifierBase::Session::sessionMade(std::unique_ptr<kxauth::SSessionWithPerms> session,
                                              std::exception_ptr error) {
  made_ = true;
  plat::SharedPtr<Session> self;  // lives until this call ends
  auto i = parent->sessions.find(conn);
  if (i != parent->sessions.end() && i->second.get() == this) {
    self = i->second;
    parent->sessions.erase(i);
  }
  if (!error) {
    callback->verifyComplete(std::move(session), nullptr);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (rfb::ConnClose& e) {
    conn->authClose(e);
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Auth error: %s", full);
    closeWithAuthError(conn);
  }
}

void PubkeyVerifierBase::Session::revocationResult(const plat::Exception* e) {
  auto i = parent->sessions.find(conn);
  PLAT_ASSERT(i != parent->sessions.end() && i->second.get() == this);
  plat::SharedPtr<Session> self = i->second;  // lives until this call ends
  if (!e) {
    authorize();
    return;
  }
  parent->sessions.erase(i);
  if (auto* refusal = dynamic_cast<const rfb::ConnClose*>(e)) {
    vlog.status("Key \"%s\" for user \"%s\" failed revocation check: %s", keyIdText(key).str(),
                key.user.str(), refusal->message());
    callback->verifyComplete(nullptr, refusal);
    return;
  }
  vlog.error("Failed to check revocation of key \"%s\" for user \"%s\": %s", keyIdText(key).str(),
             key.user.str(), e->message());
  closeWithAuthError(conn);
}

std::unique_ptr<PubkeyVerifierBase::SessionStart> PubkeyVerifierBase::beginNewSession(
    const char* user, const char* method, SessionDone done) {
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  std::exception_ptr error;
  try {
    session = newSession(user, method);
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(session), error);
  return nullptr;
}

PubkeyVerifierBase::PubkeyVerifierBase() = default;
PubkeyVerifierBase::~PubkeyVerifierBase() = default;

const std::vector<AuthorizedKey>& PubkeyVerifierBase::emptyKeys() {
  static const std::vector<AuthorizedKey> empty;
  return empty;
}

const std::vector<AuthorizedKey>& PubkeyVerifierBase::fetchKeys(const char* user,
                                                                NameCache* nameCache,
                                                                KeyCache& keyCache) {
  const std::string name = user ? user : "";
  if (nameCache) {
    auto known = nameCache->find(name);
    if (known != nameCache->end()) {
      if (known->second.isNull()) return emptyKeys();
      auto cached = keyCache.find(known->second.str());
      if (cached != keyCache.end()) return cached->second;
    } else if (nameCache->size() >= kMaxQueryAccounts) {
      vlog.debug("Not looking up keys for user \"%s\": the query names more than %zu accounts",
                 name.c_str(), kMaxQueryAccounts);
      return emptyKeys();
    }
  }
  try {
    KeyCache::iterator entry = getKeys(name.c_str(), keyCache);
    if (nameCache) nameCache->emplace(name, plat::String(entry->first.c_str()));
    return entry->second;
  } catch (plat::Exception& e) {
    vlog.debug("Unable to fetch keys for user \"%s\": %s", name.c_str(), e.message());
    if (nameCache) nameCache->emplace(name, plat::String());
    return emptyKeys();
  }
}

std::vector<plat::SharedPtr<UserKeyId>> PubkeyVerifierBase::queryKeys(
    const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache) {
  NameCache names;
  std::vector<plat::SharedPtr<UserKeyId>> result;
  for (const plat::SharedPtr<UserKeyId>& id : offered) {
    for (const AuthorizedKey& entry : fetchKeys(id->user.str(), &names, keyCache)) {
      if (matches(entry, *id)) {
        result.push_back(id);
        break;
      }
    }
  }
  if (!user) return result;
  for (const AuthorizedKey& entry : fetchKeys(user, &names, keyCache)) {
    if (!entry.advertize) continue;
    const bool bySha = !entry.sha256Id.empty();
    bool listed = false;
    for (const plat::SharedPtr<UserKeyId>& id : result) {
      if (!sameUser(id->user, user)) continue;
      if (bySha ? sameId(entry.sha256Id, id->sha256Id) : sameId(entry.spkiSha1Id, id->spkiSha1Id)) {
        listed = true;
        break;
      }
    }
    if (listed) continue;
    plat::SharedPtr<UserKeyId> id(new UserKeyId);
    id->user.assign(user);
    if (bySha)
      id->sha256Id = plat::MBuf<unsigned char>(entry.sha256Id.data(), entry.sha256Id.length());
    else
      id->spkiSha1Id =
          plat::MBuf<unsigned char>(entry.spkiSha1Id.data(), entry.spkiSha1Id.length());
    result.push_back(id);
  }
  return result;
}

void PubkeyVerifierBase::beginSession(kxauth::SConn* conn, const UserPublicKey& presented,
                                      KeyCache& keyCache, PubkeyVerifierCallback* callback) {
  std::vector<plat::SharedPtr<UserKeyId>> ids;
  presented.appendKeyIds(ids);
  for (const AuthorizedKey& entry : fetchKeys(presented.user.str(), nullptr, keyCache)) {
    for (const plat::SharedPtr<UserKeyId>& id : ids) {
      if (!matches(entry, *id)) continue;
      plat::SharedPtr<Session> session(new Session(this, *id, entry, conn, callback));
      plat::SharedPtr<PubkeyRevocationChecker> checker = entry.revocationChecker;
      bool inserted = sessions.emplace(conn, session).second;
      PLAT_ASSERT(inserted);
      if (checker.get()) {
        checker->check(session.get());
      } else {
        vlog.debug("Bypassing revocation checks for key \"%s\"", keyIdText(*ids.front()).str());
        session->authorize();
      }
      return;
    }
  }
  vlog.status("Key \"%s\" not authorised for user \"%s\"", keyIdText(*ids.front()).str(),
              presented.user.str());
  callback->verifyComplete(nullptr, nullptr);
}

void PubkeyVerifierBase::endSession(kxauth::SConn* conn) {
  sessions.erase(conn);
}

}  // namespace pubKey
