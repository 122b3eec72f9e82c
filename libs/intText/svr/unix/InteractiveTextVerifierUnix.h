#pragma once

// "InteractiveSystemAuth": the verifier that asks for the user name and
// relays a PAM conversation run by the root coprocess or the PAM program,
// ending in a session of the system account.

#include "intText/svr/unix/InteractiveTextVerifierItc.h"
#include "plat/SharedPtr.h"

namespace intText {

class InteractiveTextVerifierUnix : public InteractiveTextVerifierItc {
 public:
  // The process-wide verifier, made at static initialisation.
  static plat::SharedPtr<InteractiveTextVerifierUnix> instance();

 protected:
  // The process-wide check of getItcCheck; not owned.
  InteractiveTextCheck* makeCheck(kxauth::SConn* conn, bool* owned) override;
  // A sysauth::UnixSession for user with the method text
  // "InteractiveSystemAuth".
  std::unique_ptr<kxauth::SSessionWithPerms> newSession(const char* user) override;
};

// The check of the form in force, made on first use: through the root
// coprocess when there is a channel to it, else through the PAM program;
// its service name and account flag refreshed from PamApplicationName and
// PamAccountCheck on every call.
InteractiveTextCheck* getItcCheck();

}  // namespace intText
