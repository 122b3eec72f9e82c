#pragma once

// A password verifier's answer, waited for on the thread's loop (made for
// the wait when the thread has none).

#include <chrono>
#include <exception>
#include <memory>

#include "io/FdSelectManager.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"
#include "kxauth/UserPasswdVerifier.h"
#include "plat/Exception.h"

namespace kxauthtest {

// The session (the caller's), or null when refused; a failure is raised.
inline kxauth::SSession* verifyNow(kxauth::UserPasswdVerifier& verifier, kxauth::SConn& conn,
                                   const char* user, const char* password) {
  std::unique_ptr<io::FdSelectManager> own;
  if (!io::FdManager::current()) own = std::make_unique<io::FdSelectManager>(false);
  auto* loop = dynamic_cast<io::FdSelectManager*>(io::FdManager::current());
  bool answered = false;
  std::unique_ptr<kxauth::SSession> session;
  std::exception_ptr error;
  auto request = verifier.beginVerify(
      conn, user, password, [&](std::unique_ptr<kxauth::SSession> s, std::exception_ptr e) {
        answered = true;
        session = std::move(s);
        error = e;
      });
  // Generous: a PAM stack may delay its refusal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!answered) {
    if (!loop || std::chrono::steady_clock::now() > deadline)
      throw plat::Exception("the verifier never answered");
    loop->processEvents(100);
  }
  request.reset();
  if (error) std::rethrow_exception(error);
  return session.release();
}

}  // namespace kxauthtest
