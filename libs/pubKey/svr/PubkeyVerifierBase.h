#pragma once

// The logic of the public-key verifier: matching offered and presented keys
// against a user's registered keys, the revocation check of a matching key,
// and the session that follows. A subclass supplies the key sources and the
// account's session.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "pubKey/AuthorizedKey.h"
#include "pubKey/PubkeyRevocationChecker.h"
#include "pubKey/UserKeyId.h"
#include "pubKey/svr/PubkeyVerifier.h"

namespace pubKey {

class PubkeyVerifierBase : public PubkeyVerifier {
 public:
  // A session being made for an account; destroying it drops the answer.
  class SessionStart {
   public:
    virtual ~SessionStart() = default;
  };
  // The new session, or what refused or failed it (an rfb::ConnClose when
  // the account may not log in).
  using SessionDone =
      std::function<void(std::unique_ptr<kxauth::SSessionWithPerms> session, std::exception_ptr)>;

  // One attempt of one connection whose key matched a registered entry.
  class Session : public PubkeyRevocationCheckerCallback {
   public:
    Session(PubkeyVerifierBase* parent, const UserKeyId& key, const AuthorizedKey& entry,
            kxauth::SConn* conn, PubkeyVerifierCallback* callback);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void revocationResult(const plat::Exception* e) override;
    // Makes the user's session and hands it to the callback; a failure
    // closes the connection instead. The session must be listed in the
    // parent's sessions: it stays there until the session is made.
    void authorize();

    PubkeyVerifierBase* parent;        // not owned
    UserKeyId key;                     // the presented key's matching record
    AuthorizedKey entry;               // shares the revocation checker
    kxauth::SConn* conn;               // not owned
    PubkeyVerifierCallback* callback;  // not owned
    std::unique_ptr<SessionStart> start;

   private:
    void sessionMade(std::unique_ptr<kxauth::SSessionWithPerms> session, std::exception_ptr error);
    bool made_ = false;
  };

  // user -> its cache key, or null when its look-up failed.
  using NameCache = std::map<std::string, plat::String>;

  // The accounts one key query may look up (each may cost a directory
  // search): the query needs no signature, so a viewer could otherwise make
  // the server search once for every name it cares to send.
  static constexpr size_t kMaxQueryAccounts = 8;

  PubkeyVerifierBase();
  ~PubkeyVerifierBase() override;
  PubkeyVerifierBase(const PubkeyVerifierBase&) = delete;
  PubkeyVerifierBase& operator=(const PubkeyVerifierBase&) = delete;

  std::vector<plat::SharedPtr<UserKeyId>> queryKeys(
      const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user,
      KeyCache& keyCache) override;
  // The accounts are looked up one after another, each without blocking
  // the loop where the subclass can.
  std::unique_ptr<QueryRequest> beginQueryKeys(
      const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache,
      QueryDone done) override;
  // Through beginGetKeys: a failed look-up caches nothing, and is met
  // again, as fast, by the session's own look-up.
  std::unique_ptr<QueryRequest> beginFindKeys(const char* user, KeyCache& keyCache,
                                              std::function<void()> done) override;
  void beginSession(kxauth::SConn* conn, const UserPublicKey& presented, KeyCache& keyCache,
                    PubkeyVerifierCallback* callback) override;
  void endSession(kxauth::SConn* conn) override;

  // The registered keys of user; the shared empty vector when they cannot be
  // read, or when nameCache already holds kMaxQueryAccounts other names.
  // nameCache may be null.
  const std::vector<AuthorizedKey>& fetchKeys(const char* user, NameCache* nameCache,
                                              KeyCache& keyCache);

  // The key-cache entry of user's account, read from the sources on a miss.
  // Raises plat::Exception when the account cannot be resolved.
  virtual KeyCache::iterator getKeys(const char* user, KeyCache& keyCache) = 0;
  // A look-up under way; destroying it drops the answer.
  class KeysRequest {
   public:
    virtual ~KeysRequest() = default;
  };
  // The entry, or (entry meaningless) what getKeys would raise.
  using KeysDone = std::function<void(KeyCache::iterator entry, std::exception_ptr error)>;
  // getKeys without blocking the loop: done runs from inside this call or
  // later on the loop while the request lives. The default calls getKeys.
  virtual std::unique_ptr<KeysRequest> beginGetKeys(const char* user, KeyCache& keyCache,
                                                    KeysDone done);
  // What fetchKeys records for a finished look-up of user: the entry's
  // keys, or the shared empty vector after a failure.
  const std::vector<AuthorizedKey>& noteKeys(const std::string& user, KeyCache::iterator entry,
                                             std::exception_ptr error, NameCache* nameCache);
  // The answer of queryKeys with the names nameCache already holds.
  std::vector<plat::SharedPtr<UserKeyId>> answerQuery(
      const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user,
      NameCache& nameCache, KeyCache& keyCache);

  // The account's new session for method, or the refusal (an
  // rfb::ConnClose when the account may not log in), without blocking the
  // loop (account rules that ask PAM): done runs from inside this call, or
  // later on the loop while the start lives.
  virtual std::unique_ptr<SessionStart> beginNewSession(const char* user, const char* method,
                                                        SessionDone done) = 0;

  // The answer for users whose keys could not be read; never changed.
  static const std::vector<AuthorizedKey>& emptyKeys();

  // Connections whose revocation check runs or whose session is being made.
  std::map<kxauth::SConn*, plat::SharedPtr<Session>> sessions;

 private:
  // The registered keys found for an attempt: its session, or the refusal.
  void matchPresented(kxauth::SConn* conn, const UserPublicKey& presented,
                      const std::vector<AuthorizedKey>& keys, PubkeyVerifierCallback* callback);
};

}  // namespace pubKey
