#pragma once

namespace kxauth {

class SConn;
class SSession;

// Judges a user name and password and, when it accepts them, makes the
// viewer's session (whose texts hold the verifier's name).
class UserPasswdVerifier {
 public:
  virtual ~UserPasswdVerifier() = default;
  // The name the flows use for this verifier; null for none.
  virtual const char* name() = 0;
  virtual bool needsUserName(SConn& conn) = 0;
  // False: the verifier lets viewers in without a secret.
  virtual bool needsPassword(SConn& conn) = 0;
  // A new session (owned by the caller), or null when the credentials are
  // rejected. May raise exceptions.
  virtual SSession* verify(SConn& conn, const char* user, const char* password) = 0;
};

}  // namespace kxauth
