#include "intText/svr/unix/ItcWithBlacklist.h"

#include "kxauth/AuthError.h"
#include "sysauth/unix/BlocklistCheck.h"

namespace intText {

int ItcWithBlacklist::begin(std::string& user, UiElementList& elements, std::string& expression) {
  sysauth::BlocklistCheck attempt(uid_);
  int result;
  try {
    result = inner_->begin(user, elements, expression);
  } catch (const kxauth::AuthError&) {
    attempt.succeeded();  // the check could not run: no attempt was made
    throw;
  }
  if (result > FAILURE) attempt.succeeded();
  return result;
}

int ItcWithBlacklist::proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                              UiElementList& elements, std::string& expression) {
  sysauth::BlocklistCheck attempt(uid_);
  int result;
  try {
    result = inner_->proceed(handle, answers, user, elements, expression);
  } catch (const kxauth::AuthError&) {
    attempt.succeeded();
    throw;
  }
  if (result == CONTINUE || result == SUCCESS) attempt.succeeded();
  return result;
}

}  // namespace intText
