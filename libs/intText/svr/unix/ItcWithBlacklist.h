#pragma once

#include "intText/svr/unix/InteractiveTextCheck.h"

namespace intText {

// An interactive check behind the blocklist of uid around each step: a
// step that fails (or raises) keeps its attempt counted, unless it raises
// kxauth::AuthError (the check could not run); a begin above FAILURE and
// a proceed of CONTINUE or SUCCESS take it back.
class ItcWithBlacklist : public InteractiveTextCheck {
 public:
  // inner: not owned; outlives this.
  ItcWithBlacklist(long uid, InteractiveTextCheck* inner) : uid_(uid), inner_(inner) {}
  void end(int handle) override { inner_->end(handle); }
  // The attempt is held until the inner step answers; a step dropped
  // before it answers keeps its attempt counted.
  std::unique_ptr<Request> beginAsync(const std::string& user, Done done) override;
  std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                        const std::string& user, Done done) override;

 private:
  class Guarded;
  template <typename Start>
  std::unique_ptr<Request> guard(Done done, bool begin, Start start);

  long uid_;
  InteractiveTextCheck* inner_;
};

}  // namespace intText
