#pragma once

// Checks of a system account's password and account rules through PAM, in
// one of three forms behind the same interface: over the root coprocess's
// channel (UpcIpc.h), through the PAM program beside the running program
// (UpcPamViaHelper.h), or in the process itself.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "kxauth/UserPasswdVerifier.h"
#include "plat/Exception.h"

namespace sysauth {

class UserPasswdCheck {
 public:
  // This form of check cannot run here: which part of PAM is missing.
  class NotAvailable : public plat::Exception {
   public:
    explicit NotAvailable(const char* text) noexcept : plat::Exception(text) {}
  };

  // A check under way; destroying it cancels the check: after the
  // destructor its done is never called.
  class Request {
   public:
    virtual ~Request() = default;
  };
  // accepted with user the name PAM reports, or refused; error: what
  // check would have raised (accepted false).
  using Done =
      std::function<void(bool accepted, const std::string& user, std::exception_ptr error)>;

  virtual ~UserPasswdCheck() = default;
  // Starts the check without blocking the calling loop (user and password
  // are copied). done runs once: from inside this call, or later on the
  // calling loop while the request lives; it may destroy the request. On
  // success the answer's user is the name PAM reports. Account checks
  // ignore the password (callers pass "").
  virtual std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                              Done done) = 0;
};

// A check that answers at once: check judges on the calling thread.
class UserPasswdCheckSync : public UserPasswdCheck {
 public:
  // user: on success the check may replace it. May raise.
  virtual bool check(std::string& user, const char* password) = 0;
  // Calls check and done before it returns; no request is left.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) final;
};

// The password check in the process itself (service name, account flag).
class UpcPamDirect : public UserPasswdCheck {
 public:
  // On the calling thread, for a process that may wait (the PAM program).
  bool check(std::string& user, const char* password);
  // PAM runs on a worker thread.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
  std::string service = "zelserver";
  bool accountCheck = true;
};

// The account rules alone, in the process itself.
class UacPamDirect : public UserPasswdCheck {
 public:
  // On the calling thread, for a process that may wait (the PAM program).
  bool check(std::string& user, const char* password);
  // PAM runs on a worker thread.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
  std::string service = "zelserver";
};

// The front the system-account verifier calls: the form in force, and
// "No SystemAuth back-end compiled" when PAM is missing on every side.
class UpcUnix : public UserPasswdCheck {
 public:
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
};

// The PAM service (PamApplicationName) and whether the account rules
// follow the password (PamAccountCheck), as every form of check reads them.
std::string pamServiceName();
bool pamAccountCheckOn();

// The password check of the form in force (the root coprocess when there
// is a channel to it, else the PAM program when it lies beside the running
// program, else in process), refreshed from PamApplicationName and
// PamAccountCheck; never null.
UserPasswdCheck* choosePasswdCheck();
// The account check of the form in force; null when PamAccountCheck is off.
UserPasswdCheck* chooseAccountCheck();

// A password verifier's check through check: makeSession(accepted, name)
// gives the session once check answered (null: refused); a failure of
// the check goes to done as it is.
std::unique_ptr<kxauth::UserPasswdVerifier::Request> beginVerifyWith(
    UserPasswdCheck& check, const std::string& user, const char* password,
    std::function<std::unique_ptr<kxauth::SSession>(bool accepted, const std::string& name)>
        makeSession,
    kxauth::UserPasswdVerifier::Done done);

// The account rules of user, without blocking the calling loop: done gets
// null when they let user in (or cannot run here), else the
// kxauth::AuthDenied (or the check's failure). done runs from inside this
// call or later on the calling loop while the request lives.
std::unique_ptr<UserPasswdCheck::Request> beginUserAccountCheck(
    const char* user, std::function<void(std::exception_ptr error)> done);

}  // namespace sysauth
