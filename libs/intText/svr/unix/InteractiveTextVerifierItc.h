#pragma once

// The verifier family over a stepwise conversation: asks the viewer for
// the user name, then relays each prompt of the check and each answer set
// back to it. The subclass supplies the check and the session.

#include <map>
#include <memory>
#include <string>

#include "intText/InteractiveTextVerifier.h"
#include "intText/svr/unix/InteractiveTextCheck.h"

namespace intText {

class InteractiveTextVerifierItc : public InteractiveTextVerifier {
 public:
  InteractiveTextVerifierItc();
  ~InteractiveTextVerifierItc() override;

  void begin(kxauth::SConn* conn, InteractiveTextVerifierCallback* callback) override;
  void respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) override;
  void end(kxauth::SConn* conn) override;

 protected:
  // The check for conn's dialogue; *owned: the session deletes it at its end.
  virtual InteractiveTextCheck* makeCheck(kxauth::SConn* conn, bool* owned) = 0;
  // The session of a user the check verified.
  virtual std::unique_ptr<kxauth::SSessionWithPerms> newSession(const char* user) = 0;

 private:
  class Session;
  std::map<kxauth::SConn*, std::unique_ptr<Session>> sessions_;
};

}  // namespace intText
