#pragma once

#include "intText/svr/unix/InteractiveTextCheck.h"

namespace intText {

// An interactive check behind the blocklist of uid around begin and
// proceed: a step that fails (or raises) keeps its attempt counted, unless
// it raises kxauth::AuthError (the check could not run); a begin
// above FAILURE and a proceed of CONTINUE or SUCCESS take it back.
class ItcWithBlacklist : public InteractiveTextCheck {
 public:
  // inner: not owned; outlives this. waitOnLoop: the asynchronous steps
  // are the inner check's own, answered later from the loop; otherwise
  // they run begin and proceed, answering inside the call, for a caller
  // that cannot wait (the security phase run inside the coprocess).
  ItcWithBlacklist(long uid, InteractiveTextCheck* inner, bool waitOnLoop = false)
      : uid_(uid), inner_(inner), waitOnLoop_(waitOnLoop) {}
  int begin(std::string& user, UiElementList& elements, std::string& expression) override;
  int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
              UiElementList& elements, std::string& expression) override;
  void end(int handle) override { inner_->end(handle); }
  // With waitOnLoop, the attempt is held until the answer; a step dropped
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
  bool waitOnLoop_;
};

}  // namespace intText
