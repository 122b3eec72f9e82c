#pragma once

// A stepwise conversation that decides about one user: PAM run by the root
// coprocess or by the PAM program. It returns to the caller between steps;
// beyond the handle no conversation state lives in the server.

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
    CONTINUE = 0,           // a further prompt is in elements and expression
    SUCCESS = -1,           // user now holds the name the conversation verified
    FAILURE = -2,           // refused, no reason given
    CONN_CLOSE = -3,        // never returned: raised as rfb::ConnClose
    GENERAL_FAILURE = -4,   // never returned: raised as plat::Exception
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
};

}  // namespace intText
