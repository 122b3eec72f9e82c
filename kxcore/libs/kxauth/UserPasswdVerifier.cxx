#include "kxauth/UserPasswdVerifier.h"

#include "kxauth/SSession.h"

namespace kxauth {

std::unique_ptr<UserPasswdVerifier::Request> UserPasswdVerifierSync::beginVerify(
    SConn& conn, const char* user, const char* password, Done done) {
  std::unique_ptr<SSession> session;
  std::exception_ptr error;
  try {
    session.reset(verify(conn, user, password));
  } catch (...) {
    error = std::current_exception();
  }
  done(std::move(session), error);
  return nullptr;
}

}  // namespace kxauth
