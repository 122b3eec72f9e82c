#pragma once

// Checks of a system account's password and account rules through PAM, in
// one of three forms behind the same interface: over the root coprocess's
// channel (UpcIpc.h), through the PAM program beside the running program
// (UpcPamViaHelper.h), or in the process itself.

#include <string>

#include "plat/Exception.h"

namespace sysauth {

class UserPasswdCheck {
 public:
  // This form of check cannot run here: which part of PAM is missing.
  class NotAvailable : public plat::Exception {
   public:
    explicit NotAvailable(const char* text) noexcept : plat::Exception(text) {}
  };

  virtual ~UserPasswdCheck() = default;
  // user: on success the check may replace it with the name PAM reports.
  // Account checks ignore the password (callers pass "").
  virtual bool check(std::string& user, const char* password) = 0;
};

// The password check in the process itself (service name, account flag).
class UpcPamDirect : public UserPasswdCheck {
 public:
  bool check(std::string& user, const char* password) override;
  std::string service = "zelserver";
  bool accountCheck = true;
};

// The account rules alone, in the process itself.
class UacPamDirect : public UserPasswdCheck {
 public:
  bool check(std::string& user, const char* password) override;
  std::string service = "zelserver";
};

// The front the system-account verifier calls: the form in force, and
// "No SystemAuth back-end compiled" when PAM is missing on every side.
class UpcUnix : public UserPasswdCheck {
 public:
  bool check(std::string& user, const char* password) override;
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

// Returns when the account rules let user in (or cannot run here); raises
// kxauth::AuthDenied otherwise.
void checkUserAccount(const char* user);

}  // namespace sysauth
