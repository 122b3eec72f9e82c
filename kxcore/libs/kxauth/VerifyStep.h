#pragma once

// One check of a user name and password by a verifier, for a protocol step
// that reads no input while the verifier works: start, then take once
// reading resumes.

#include <exception>
#include <functional>
#include <memory>

#include "kxauth/StepWait.h"

namespace kxauth {

class SConn;
class SSession;
class UserPasswdVerifier;

class VerifyStep {
 public:
  VerifyStep();
  // Drops a check under way.
  ~VerifyStep();
  // suspend as for StepWait::begin. A check that cannot start fails the
  // step. verifier, conn: not owned; outlive the step.
  void start(UserPasswdVerifier& verifier, SConn& conn, const char* user, const char* password,
             std::function<void(bool)> suspend);
  // A step refused before it asks: take raises error.
  void fail(std::exception_ptr error, std::function<void(bool)> suspend);
  // Drops a check under way: its answer reaches nobody.
  void drop();
  // False while the answer is outstanding; else the session (null: the
  // credentials were rejected), or the check's failure raised.
  bool take(std::unique_ptr<SSession>& session);

 private:
  StepWait wait_;
  std::unique_ptr<SSession> verdict_;
};

}  // namespace kxauth
