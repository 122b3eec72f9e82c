#pragma once

// A password or account check waited for on a loop, for the tests that
// look at one check's answer: true or false with user replaced by the
// name the check reports, or its failure raised, as a caller that waits
// would meet it.

#include <chrono>
#include <exception>
#include <string>

#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauthtest {

// Serves loop until told, 60 s at the most; then raises error, if any.
inline void finishOnLoop(io::FdSelectManager& loop, const bool& told,
                         const std::exception_ptr& error) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!told && std::chrono::steady_clock::now() < end)
    loop.processEvents(5);
  if (!told) throw plat::Exception("the check did not answer within 60 s");
  if (error) std::rethrow_exception(error);
}

inline bool checkOnLoop(io::FdSelectManager& loop, sysauth::UserPasswdCheck& check,
                        std::string& user, const char* password) {
  bool told = false, accepted = false;
  std::string name;
  std::exception_ptr error;
  auto request =
      check.beginCheck(user, password, [&](bool ok, const std::string& n, std::exception_ptr e) {
        told = true;
        accepted = ok;
        name = n;
        error = e;
      });
  finishOnLoop(loop, told, error);
  if (accepted) user = name;
  return accepted;
}

// The same on the calling thread's current loop.
inline bool checkOnLoop(sysauth::UserPasswdCheck& check, std::string& user, const char* password) {
  auto* loop = dynamic_cast<io::FdSelectManager*>(io::FdManager::current());
  if (!loop) throw plat::Exception("no loop to wait on");
  return checkOnLoop(*loop, check, user, password);
}

// sysauth::beginUserAccountCheck waited for on loop; raises its refusal.
inline void accountOnLoop(io::FdSelectManager& loop, const char* user) {
  bool told = false;
  std::exception_ptr error;
  auto request = sysauth::beginUserAccountCheck(user, [&](std::exception_ptr e) {
    told = true;
    error = e;
  });
  finishOnLoop(loop, told, error);
}

}  // namespace sysauthtest
