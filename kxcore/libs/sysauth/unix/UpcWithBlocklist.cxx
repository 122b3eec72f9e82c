#include "sysauth/unix/UpcWithBlocklist.h"

#include "kxauth/AuthError.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace sysauth {

bool UpcWithBlocklist::check(std::string& user, const char* password) {
  BlocklistCheck attempt(uid_);
  bool ok;
  try {
    ok = inner_->check(user, password);
  } catch (const kxauth::AuthError&) {
    attempt.succeeded();  // the check could not run: no attempt was made
    throw;
  }
  if (!ok) return false;
  attempt.succeeded();
  return true;
}

}  // namespace sysauth
