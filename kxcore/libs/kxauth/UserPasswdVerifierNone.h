#pragma once

#include "kxauth/UserPasswdVerifier.h"

namespace kxauth {

// "None": lets in a viewer that gives neither a user name nor a password,
// with an anonymous session.
class UserPasswdVerifierNone : public UserPasswdVerifierSync {
 public:
  const char* name() override { return "None"; }
  bool needsUserName(SConn&) override { return false; }
  bool needsPassword(SConn&) override { return false; }
  SSession* verify(SConn& conn, const char* user, const char* password) override;

  // The process-wide instance.
  static UserPasswdVerifierNone& instance();
};

}  // namespace kxauth
