#pragma once

#include "kxauth/UserPasswdVerifier.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

// "SystemAuth": a system account's name and password, checked through PAM;
// an accepted pair gives a UnixSession with the permissions the list in
// force gives the account.
class UserPasswdVerifierUnix : public kxauth::UserPasswdVerifier {
 public:
  const char* name() override { return "SystemAuth"; }
  bool needsUserName(kxauth::SConn&) override { return true; }
  bool needsPassword(kxauth::SConn&) override { return true; }
  // No user name: the account of the process's real user. An empty
  // password is refused without asking PAM (a stack with nullok would
  // otherwise let a password-less account in from the network).
  // PAM answers while the loop serves the others.
  std::unique_ptr<Request> beginVerify(kxauth::SConn& conn, const char* user, const char* password,
                                       Done done) override;

  // The process-wide instance.
  static UserPasswdVerifierUnix& instance();

 private:
  UpcUnix check_;
};

}  // namespace sysauth
