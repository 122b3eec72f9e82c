#pragma once

// A stepwise conversation that decides about one user: PAM run by the root
// coprocess or by the PAM program. It returns to the caller between steps;
// beyond the handle no conversation state lives in the server.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "intText/UiElement.h"

namespace kxexpr {
class ExpressionSet;
}

namespace intText {

class InteractiveTextCheck {
 public:
  // Results; a begin that returns 0 or more returns a conversation handle.
  enum Result {
    CONTINUE = 0,          // a further prompt is in elements and expression
    SUCCESS = -1,          // user now holds the name the conversation verified
    FAILURE = -2,          // refused, no reason given
    CONN_CLOSE = -3,       // never returned: raised as rfb::ConnClose
    GENERAL_FAILURE = -4,  // never returned: raised as plat::Exception
  };

  virtual ~InteractiveTextCheck() = default;

  // One step's outcome: the result, user (SUCCESS: the name the
  // conversation verified), the prompt and its completion expression (0
  // or more: the conversation's handle, with a further prompt).
  struct Step {
    int result = FAILURE;
    std::string user;
    UiElementList elements;
    std::string expression;
  };
  // The step, or (step meaningless) its failure: an rfb::ConnClose for
  // CONN_CLOSE, a plat::Exception for GENERAL_FAILURE.
  using Done = std::function<void(Step step, std::exception_ptr error)>;
  // A step under way; destroying it drops the answer.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // Starts a conversation for user; proceedAsync gives the answers to the
  // prompt of handle (CONTINUE, SUCCESS or FAILURE). done runs from inside
  // the call or later on the loop while the request lives.
  virtual std::unique_ptr<Request> beginAsync(const std::string& user, Done done) = 0;
  virtual std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                                const std::string& user, Done done) = 0;
  // Ends the conversation of handle, however far it got; returns at once.
  virtual void end(int handle) = 0;
};

// A check that answers at once: begin and proceed decide on the calling
// thread.
class InteractiveTextCheckSync : public InteractiveTextCheck {
 public:
  // A handle (0 or more) comes with the first prompt in elements
  // (replaced) and expression; user then holds the name verified on
  // SUCCESS. May raise.
  virtual int begin(std::string& user, UiElementList& elements, std::string& expression) = 0;
  virtual int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                      UiElementList& elements, std::string& expression) = 0;
  // Call begin and proceed and done before they return; no request is left.
  std::unique_ptr<Request> beginAsync(const std::string& user, Done done) final {
    return runNow(done, [&](Step& s) {
      s.user = user;
      s.result = begin(s.user, s.elements, s.expression);
    });
  }
  std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                        const std::string& user, Done done) final {
    return runNow(done, [&](Step& s) {
      s.user = user;
      s.result = proceed(handle, answers, s.user, s.elements, s.expression);
    });
  }

 private:
  template <typename Run>
  static std::unique_ptr<Request> runNow(const Done& done, Run run) {
    Step step;
    std::exception_ptr error;
    try {
      run(step);
    } catch (...) {
      error = std::current_exception();
    }
    done(std::move(step), error);
    return nullptr;
  }
};

}  // namespace intText
