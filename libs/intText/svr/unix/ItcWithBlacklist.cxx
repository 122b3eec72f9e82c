#include "intText/svr/unix/ItcWithBlacklist.h"

#include "sysauth/unix/BlocklistCheck.h"

namespace intText {

int ItcWithBlacklist::begin(std::string& user, UiElementList& elements, std::string& expression) {
  sysauth::BlocklistCheck attempt(uid_);
  int result = inner_->begin(user, elements, expression);
  if (result > FAILURE) attempt.succeeded();
  return result;
}

int ItcWithBlacklist::proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                              UiElementList& elements, std::string& expression) {
  sysauth::BlocklistCheck attempt(uid_);
  int result = inner_->proceed(handle, answers, user, elements, expression);
  if (result == CONTINUE || result == SUCCESS) attempt.succeeded();
  return result;
}

}  // namespace intText
