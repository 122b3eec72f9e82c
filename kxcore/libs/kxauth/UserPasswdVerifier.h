#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace kxauth {

class SConn;
class SSession;

// Judges a user name and password and, when it accepts them, makes the
// viewer's session (whose texts hold the verifier's name). A check that can
// take long (PAM, a helper's answer) runs while the loop serves the others.
class UserPasswdVerifier {
 public:
  // A check under way. Destroying it cancels the check: after the
  // destructor its done is never called.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // session: the new session, or null when the credentials were rejected
  // (error null) or the check failed (error: an rfb::ConnClose to close
  // with, or another plat::Exception).
  using Done = std::function<void(std::unique_ptr<SSession> session, std::exception_ptr error)>;

  virtual ~UserPasswdVerifier() = default;
  // The name the flows use for this verifier; null for none.
  virtual const char* name() = 0;
  virtual bool needsUserName(SConn& conn) = 0;
  // False: the verifier lets viewers in without a secret.
  virtual bool needsPassword(SConn& conn) = 0;
  // Starts the check of user and password (copied as needed). done runs
  // once: from inside this call, or later on the calling loop while the
  // request lives; it may destroy the request. A check that cannot start
  // raises instead. conn: not owned; outlives the request.
  virtual std::unique_ptr<Request> beginVerify(SConn& conn, const char* user, const char* password,
                                               Done done) = 0;
};

// A verifier that answers at once: verify judges on the calling thread.
class UserPasswdVerifierSync : public UserPasswdVerifier {
 public:
  // A new session (owned by the caller), or null when the credentials are
  // rejected. May raise exceptions.
  virtual SSession* verify(SConn& conn, const char* user, const char* password) = 0;
  // Calls verify and done before it returns; no request is left.
  std::unique_ptr<Request> beginVerify(SConn& conn, const char* user, const char* password,
                                       Done done) override;
};

}  // namespace kxauth
