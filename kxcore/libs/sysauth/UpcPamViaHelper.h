#pragma once

// The password and account checks through the PAM program beside the
// running program: one run of the program per check, over a socket pair,
// answering the request of the channel form (UpcIpc).

#include <string>

#include "plat/String.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

// The name of the PAM program, looked for beside the running program only.
extern const char* const kPamHelperName;

// The PAM program beside the running one, links resolved; as root it and
// every folder above it must be root's and writable by nobody else. The
// file error when it is missing or fails that check.
plat::String pamHelperPath();

// "zelpamhelper <fd> -mode=Upc".
class UpcPamViaHelper : public UserPasswdCheck {
 public:
  // The run's answer comes over its channel on the event loop; cancelling
  // closes the channel, which ends the run. The program missing, or as root
  // below a folder others may write, raises the file error; no answer in
  // 30000 ms ends the check with the time-out; an exit without an answer
  // with the end-of-stream error. Otherwise as UpcIpc::beginCheck.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
  std::string service = "zelserver";
  bool accountCheck = true;
};

// "zelpamhelper <fd> -mode=Uac".
class UacPamViaHelper : public UserPasswdCheck {
 public:
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
  std::string service = "zelserver";
};

}  // namespace sysauth
