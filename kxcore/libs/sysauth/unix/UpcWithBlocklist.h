#pragma once

#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

// A password check behind the blocklist of uid: a refusal or a failure
// keeps its attempt counted, a success takes it back, and so does a
// kxauth::AuthError (the check could not run).
class UpcWithBlocklist : public UserPasswdCheck {
 public:
  // inner: not owned; outlives this.
  UpcWithBlocklist(long uid, UserPasswdCheck* inner) : uid_(uid), inner_(inner) {}
  // The attempt is counted before the inner check starts; a check
  // cancelled before its answer stays counted.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;

 private:
  long uid_;
  UserPasswdCheck* inner_;
};

}  // namespace sysauth
