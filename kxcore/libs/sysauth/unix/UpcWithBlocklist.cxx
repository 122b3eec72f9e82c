#include "sysauth/unix/UpcWithBlocklist.h"

#include "sysauth/unix/BlocklistCheck.h"

namespace sysauth {

bool UpcWithBlocklist::check(std::string& user, const char* password) {
  BlocklistCheck attempt(uid_);
  if (!inner_->check(user, password)) return false;
  attempt.succeeded();
  return true;
}

}  // namespace sysauth
