#pragma once

#include "intText/svr/unix/InteractiveTextCheck.h"

namespace intText {

// An interactive check behind the blocklist of uid around begin and
// proceed: a step that fails (or raises) keeps its attempt counted, unless
// it raises kxauth::AuthError (the check could not run); a begin
// above FAILURE and a proceed of CONTINUE or SUCCESS take it back.
class ItcWithBlacklist : public InteractiveTextCheck {
 public:
  // inner: not owned; outlives this.
  ItcWithBlacklist(long uid, InteractiveTextCheck* inner) : uid_(uid), inner_(inner) {}
  int begin(std::string& user, UiElementList& elements, std::string& expression) override;
  int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
              UiElementList& elements, std::string& expression) override;
  void end(int handle) override { inner_->end(handle); }

 private:
  long uid_;
  InteractiveTextCheck* inner_;
};

}  // namespace intText
