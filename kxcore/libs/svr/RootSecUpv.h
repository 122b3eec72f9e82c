#pragma once

#include "kxauth/UserPasswdVerifier.h"
#include "sysauth/UserPasswdCheck.h"
#include "sysauth/unix/UpcWithBlocklist.h"

namespace svr {

// "SystemAuth" inside the root coprocess: the system account's password
// through PAM, behind the session user's blocklist. An accepted pair gives
// a session of the standard permissions whose only use is its name.
class RootSecUpv : public kxauth::UserPasswdVerifier {
 public:
  explicit RootSecUpv(long uid);

  const char* name() override { return "SystemAuth"; }
  bool needsUserName(kxauth::SConn&) override { return true; }
  bool needsPassword(kxauth::SConn&) override { return true; }
  // No user name stands for the session user's account, as it stands for
  // the server's own account where the server checks itself (never for
  // root's). An empty password is refused without asking PAM or counting
  // against the blocklist.
  std::unique_ptr<Request> beginVerify(kxauth::SConn& conn, const char* user, const char* password,
                                       Done done) override;

 private:
  long uid_;  // the session user's
  sysauth::UpcUnix pam_;
  sysauth::UpcWithBlocklist check_;
};

}  // namespace svr
