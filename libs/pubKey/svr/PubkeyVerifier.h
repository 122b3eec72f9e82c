#pragma once

// What the public-key method asks of the verifier: which offered key
// identifiers are registered for which users, and whether a presented key
// may open a session for its user.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/SharedPtr.h"
#include "pubKey/AuthorizedKey.h"
#include "pubKey/UserKeyId.h"
#include "pubKey/UserPublicKey.h"

namespace kxauth {
class SConn;
class SSessionWithPerms;
}  // namespace kxauth

namespace rfb {
class ConnClose;
}

namespace pubKey {

// The registered keys of each account looked up by one method object, by
// "uid:%ld". Entries are never evicted; an account without keys is cached
// with an empty vector.
using KeyCache = std::map<std::string, std::vector<AuthorizedKey>>;

class PubkeyVerifierCallback {
 public:
  // session: the user's new session, or null when the key was refused;
  // reason: with a null session, a refusal that closes the connection (a
  // revoked certificate), else null. Called at most once per beginSession,
  // from inside it or later from the event loop; not called when the
  // verifier closes the connection itself.
  virtual void verifyComplete(std::unique_ptr<kxauth::SSessionWithPerms> session,
                              const rfb::ConnClose* reason) = 0;

 protected:
  ~PubkeyVerifierCallback() = default;
};

class PubkeyVerifier {
 public:
  virtual ~PubkeyVerifier();

  // The offered records registered for their users (the records themselves,
  // shared), then, with user not null, the advertised keys of user that the
  // viewer did not offer under that name.
  virtual std::vector<plat::SharedPtr<UserKeyId>> queryKeys(
      const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user,
      KeyCache& keyCache) = 0;
  // A query under way; destroying it drops the answer.
  class QueryRequest {
   public:
    virtual ~QueryRequest() = default;
  };
  using QueryDone = std::function<void(std::vector<plat::SharedPtr<UserKeyId>> keys)>;
  // queryKeys without blocking the loop: done runs from inside this call or
  // later on the loop while the request lives; keyCache must outlive it.
  // The default answers at once.
  virtual std::unique_ptr<QueryRequest> beginQueryKeys(
      const std::vector<plat::SharedPtr<UserKeyId>>& offered, const char* user, KeyCache& keyCache,
      QueryDone done);
  // Reads user's registered keys into keyCache without blocking the loop,
  // so that a beginSession for user after it finds them there at once.
  // done runs from inside this call or later on the loop while the request
  // lives; keyCache must outlive it. The default answers at once.
  virtual std::unique_ptr<QueryRequest> beginFindKeys(const char* user, KeyCache& keyCache,
                                                      std::function<void()> done);
  // conn, callback: not owned; callback stays valid until endSession(conn)
  // or its verifyComplete.
  virtual void beginSession(kxauth::SConn* conn, const UserPublicKey& presented, KeyCache& keyCache,
                            PubkeyVerifierCallback* callback) = 0;
  // Drops the attempt of conn that waits for a revocation answer; no
  // callback follows.
  virtual void endSession(kxauth::SConn* conn) = 0;
};

}  // namespace pubKey
