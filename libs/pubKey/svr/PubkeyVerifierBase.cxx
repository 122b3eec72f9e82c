#include "pubKey/svr/PubkeyVerifierBase.h"

#include <cstring>
#include <string>
#include <utility>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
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
  KeyCache::iterator entry = keyCache.end();
  std::exception_ptr error;
  try {
    entry = getKeys(name.c_str(), keyCache);
  } catch (plat::Exception&) {
    error = std::current_exception();
  }
  return noteKeys(name, entry, error, nameCache);
}

const std::vector<AuthorizedKey>& PubkeyVerifierBase::noteKeys(const std::string& name,
                                                               KeyCache::iterator entry,
                                                               std::exception_ptr error,
                                                               NameCache* nameCache) {
  if (!error) {
    if (nameCache) nameCache->emplace(name, plat::String(entry->first.c_str()));
    return entry->second;
  }
  try {
    std::rethrow_exception(error);
  } catch (plat::Exception& e) {
    vlog.debug("Unable to fetch keys for user \"%s\": %s", name.c_str(), e.message());
  }
  if (nameCache) nameCache->emplace(name, plat::String());
  return emptyKeys();
}

std::unique_ptr<PubkeyVerifierBase::KeysRequest> PubkeyVerifierBase::beginGetKeys(
    const char* user, KeyCache& keyCache, KeysDone done) {
  KeyCache::iterator entry = keyCache.end();
  std::exception_ptr error;
  try {
    entry = getKeys(user, keyCache);
  } catch (plat::Exception&) {
    error = std::current_exception();
  }
  done(entry, error);
  return nullptr;
}

namespace {

// One query's accounts looked up in turn, then answered from the caches.
class QueryRun : public PubkeyVerifier::QueryRequest {
 public:
  QueryRun(PubkeyVerifierBase* verifier, const std::vector<plat::SharedPtr<UserKeyId>>& offered,
           const char* user, KeyCache& keyCache, PubkeyVerifier::QueryDone done)
      : verifier_(verifier),
        offered_(offered),
        hasUser_(user != nullptr),
        user_(user ? user : ""),
        keyCache_(keyCache),
        done_(std::move(done)) {
    for (const plat::SharedPtr<UserKeyId>& id : offered_)
      order_.emplace_back(id->user.isNull() ? "" : id->user.str());
    if (hasUser_) order_.push_back(user_);
  }

  // Starts the next look-up, or answers when none is left; the answer may
  // destroy this.
  void next() {
    while (index_ < order_.size()) {
      const std::string& name = order_[index_];
      if (names_.count(name) || names_.size() >= PubkeyVerifierBase::kMaxQueryAccounts) {
        index_++;
        continue;
      }
      waiting_ = true;
      std::unique_ptr<PubkeyVerifierBase::KeysRequest> request = verifier_->beginGetKeys(
          name.c_str(), keyCache_,
          [this](KeyCache::iterator entry, std::exception_ptr error) { fetched(entry, error); });
      if (waiting_) {
        fetch_ = std::move(request);
        return;
      }
    }
    std::vector<plat::SharedPtr<UserKeyId>> keys =
        verifier_->answerQuery(offered_, hasUser_ ? user_.c_str() : nullptr, names_, keyCache_);
    PubkeyVerifier::QueryDone done = std::move(done_);
    done_ = nullptr;
    done(std::move(keys));
  }

 private:
  void fetched(KeyCache::iterator entry, std::exception_ptr error) {
    verifier_->noteKeys(order_[index_], entry, error, &names_);
    index_++;
    const bool later = fetch_ != nullptr;
    waiting_ = false;
    if (!later) return;  // inside beginGetKeys: next goes on
    // The finished request may go now: it has called back.
    std::unique_ptr<PubkeyVerifierBase::KeysRequest> ended = std::move(fetch_);
    next();
  }

  PubkeyVerifierBase* verifier_;
  std::vector<plat::SharedPtr<UserKeyId>> offered_;
  bool hasUser_;
  std::string user_;
  KeyCache& keyCache_;
  PubkeyVerifier::QueryDone done_;
  std::vector<std::string> order_;
  size_t index_ = 0;
  PubkeyVerifierBase::NameCache names_;
  bool waiting_ = false;
  std::unique_ptr<PubkeyVerifierBase::KeysRequest> fetch_;
};

}  // namespace

std::unique_ptr<PubkeyVerifier::QueryRequest> PubkeyVerifierBase::beginQueryKeys(
    const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache,
    QueryDone done) {
  auto answered = std::make_shared<bool>(false);
  auto run = std::make_unique<QueryRun>(
      this, offered, user, keyCache,
      [answered, done = std::move(done)](std::vector<plat::SharedPtr<UserKeyId>> keys) {
        *answered = true;
        done(std::move(keys));
      });
  run->next();
  if (*answered) return nullptr;
  return run;
}

std::vector<plat::SharedPtr<UserKeyId>> PubkeyVerifierBase::queryKeys(
    const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache) {
  NameCache names;
  return answerQuery(offered, user, names, keyCache);
}

std::vector<plat::SharedPtr<UserKeyId>> PubkeyVerifierBase::answerQuery(
    const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, NameCache& names,
    KeyCache& keyCache) {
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

namespace {

class KeysFind : public PubkeyVerifier::QueryRequest {
 public:
  std::unique_ptr<PubkeyVerifierBase::KeysRequest> fetch;
};

}  // namespace

std::unique_ptr<PubkeyVerifier::QueryRequest> PubkeyVerifierBase::beginFindKeys(
    const char* user, KeyCache& keyCache, std::function<void()> done) {
  auto answered = std::make_shared<bool>(false);
  auto find = std::make_unique<KeysFind>();
  find->fetch =
      beginGetKeys(user ? user : "", keyCache,
                   [answered, done = std::move(done)](KeyCache::iterator, std::exception_ptr) {
                     *answered = true;
                     done();
                   });
  if (*answered) return nullptr;
  return find;
}

void PubkeyVerifierBase::beginSession(kxauth::SConn* conn, const UserPublicKey& presented,
                                      KeyCache& keyCache, PubkeyVerifierCallback* callback) {
  // The method finishes a refused key in its own call only, so the keys
  // are looked up at once here: the method's beginFindKeys, or a query
  // before the attempt, has cached them.
  const std::string user = presented.user.isNull() ? "" : presented.user.str();
  matchPresented(conn, presented, fetchKeys(user.c_str(), nullptr, keyCache), callback);
}

void PubkeyVerifierBase::matchPresented(kxauth::SConn* conn, const UserPublicKey& presented,
                                        const std::vector<AuthorizedKey>& keys,
                                        PubkeyVerifierCallback* callback) {
  std::vector<plat::SharedPtr<UserKeyId>> ids;
  presented.appendKeyIds(ids);
  for (const AuthorizedKey& entry : keys) {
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
