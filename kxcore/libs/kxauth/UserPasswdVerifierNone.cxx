#include "kxauth/UserPasswdVerifierNone.h"

#include "kxauth/SSessionWithPerms.h"
#include "plat/String.h"

namespace kxauth {

SSession* UserPasswdVerifierNone::verify(SConn&, const char* user, const char* password) {
  if (!plat::strIsEmpty(user) || !plat::strIsEmpty(password)) return nullptr;
  return SSessionAnonFactory::instance().create("None");
}

UserPasswdVerifierNone& UserPasswdVerifierNone::instance() {
  static UserPasswdVerifierNone verifier;
  return verifier;
}

}  // namespace kxauth
