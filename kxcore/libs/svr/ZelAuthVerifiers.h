#pragma once

#include "kxauth/UserPasswdVerifier.h"
#include "rfbsec/SSecTypeZelAuth.h"

// The objects that turn a check against the server's own passwords into a
// session.

namespace svr {

// "ZelAuth": the user "user" (Password) and, while enabled, the built-in
// users "admin", "viewonly" and "inputonly" with their fixed rights.
class UserPasswdVerifierZelAuth : public kxauth::UserPasswdVerifierSync {
 public:
  const char* name() override { return "ZelAuth"; }
  // enabled and one of the three extra passwords is set.
  bool needsUserName(kxauth::SConn& conn) override;
  bool needsPassword(kxauth::SConn&) override { return true; }
  kxauth::SSession* verify(kxauth::SConn& conn, const char* user, const char* password) override;

  // The process-wide instance.
  static UserPasswdVerifierZelAuth& instance();

  // The extra users are known; follows the extended-password feature.
  bool enabled = true;
};

// "GuestAuth": the guest user name, an optional guest password and the
// guests' rights.
class UserPasswdVerifierGuestAuth : public kxauth::UserPasswdVerifierSync {
 public:
  const char* name() override { return "GuestAuth"; }
  bool needsUserName(kxauth::SConn&) override { return true; }
  // GuestPassword is set.
  bool needsPassword(kxauth::SConn& conn) override;
  kxauth::SSession* verify(kxauth::SConn& conn, const char* user, const char* password) override;
};

// The password and sessions of the classic password security type.
class SSecTypeZelAuthBackend : public rfbsec::SSecTypeZelAuth::Backend {
 public:
  plat::String getPassword(bool checking) override;
  kxauth::SSession* createSession() override;

  // The process-wide instance.
  static SSecTypeZelAuthBackend& instance();
};

}  // namespace svr
