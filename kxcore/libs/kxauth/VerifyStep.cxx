#include "kxauth/VerifyStep.h"

#include "kxauth/SSession.h"
#include "kxauth/UserPasswdVerifier.h"

namespace kxauth {

VerifyStep::VerifyStep() = default;
VerifyStep::~VerifyStep() = default;

void VerifyStep::start(UserPasswdVerifier& verifier, SConn& conn, const char* user,
                       const char* password, std::function<void(bool)> suspend) {
  wait_.begin(std::move(suspend));
  std::unique_ptr<UserPasswdVerifier::Request> request;
  try {
    request = verifier.beginVerify(conn, user, password,
                                   [this](std::unique_ptr<SSession> s, std::exception_ptr e) {
                                     verdict_ = std::move(s);
                                     wait_.answered(e);
                                   });
  } catch (...) {
    wait_.answered(std::current_exception());
  }
  wait_.keep(std::move(request));
}

void VerifyStep::fail(std::exception_ptr error, std::function<void(bool)> suspend) {
  wait_.fail(std::move(suspend), error);
}

void VerifyStep::drop() {
  wait_.drop();
}

bool VerifyStep::take(std::unique_ptr<SSession>& session) {
  if (!wait_.ready()) return false;
  session = std::move(verdict_);
  wait_.finish();
  return true;
}

}  // namespace kxauth
