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
  // Starts a conversation for user. A handle (0 or more) comes with the
  // first prompt in elements (replaced) and expression.
  virtual int begin(std::string& user, UiElementList& elements, std::string& expression) = 0;
  // The answers to the prompt of handle; CONTINUE, SUCCESS or FAILURE.
  virtual int proceed(int handle, const kxexpr::ExpressionSet& answers, std::string& user,
                      UiElementList& elements, std::string& expression) = 0;
  // Ends the conversation of handle, however far it got.
  virtual void end(int handle) = 0;

  // One step's outcome as begin and proceed return it: the result, user
  // (SUCCESS), the prompt and expression (0 or more).
  struct Step {
    int result = FAILURE;
    std::string user;
    UiElementList elements;
    std::string expression;
  };
  // The step, or (step meaningless) what begin or proceed would raise.
  using Done = std::function<void(Step step, std::exception_ptr error)>;
  // A step under way; destroying it drops the answer.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // begin and proceed without blocking the loop: done runs from inside the
  // call or later on the loop while the request lives. The defaults call
  // begin and proceed.
  virtual std::unique_ptr<Request> beginAsync(const std::string& user, Done done) {
    return runNow(done, [&](Step& s) {
      s.user = user;
      s.result = begin(s.user, s.elements, s.expression);
    });
  }
  virtual std::unique_ptr<Request> proceedAsync(int handle, const kxexpr::ExpressionSet& answers,
                                                const std::string& user, Done done) {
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
