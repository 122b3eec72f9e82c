#pragma once

// "InteractiveSystemAuth" inside the root coprocess: the PAM dialogue run
// through the PAM program, behind the session user's blocklist. An
// authenticated user gets a session of the standard permissions whose only
// use is its name.
//
// Each step waits on the coprocess's loop for the program's answer, the
// connection's input suspended meanwhile: the phase's client gets the
// step's reply only once the step has decided, and every other request of
// the coprocess is served in between.

#include <memory>

#include "intText/svr/unix/InteractiveTextVerifierItc.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "intText/svr/unix/ItcWithBlacklist.h"

namespace intText {

class RootSecItv : public InteractiveTextVerifierItc {
 public:
  explicit RootSecItv(long uid);
  ~RootSecItv() override;

 protected:
  // The blocklisted check for conn, with the PAM service and account flag
  // refreshed from PamApplicationName and PamAccountCheck; owned by the
  // dialogue.
  InteractiveTextCheck* makeCheck(kxauth::SConn* conn, bool* owned) override;
  std::unique_ptr<kxauth::SSessionWithPerms> newSession(const char* user) override;

 private:
  class ConnCheck;
  ItcPamViaHelper pam_;
  ItcWithBlacklist check_;
};

}  // namespace intText
