#pragma once

// "InteractiveSystemAuth" inside the root coprocess: the PAM dialogue run
// through the PAM program, behind the session user's blocklist. An
// authenticated user gets a session of the standard permissions whose only
// use is its name.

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
  // The blocklisted check, with the PAM service and account flag refreshed
  // from PamApplicationName and PamAccountCheck; not owned.
  InteractiveTextCheck* makeCheck(kxauth::SConn* conn, bool* owned) override;
  std::unique_ptr<kxauth::SSessionWithPerms> newSession(const char* user) override;

 private:
  ItcPamViaHelper pam_;
  ItcWithBlacklist check_;
};

}  // namespace intText
