#pragma once

#include <memory>

#include "sysauth/unix/BaseCoprocessUpc.h"
#include "sysauth/unix/UpcWithBlocklist.h"

namespace sysauth {

// A password-check request behind the blocklist of the session uid, its
// outcomes written to the log.
class RootCoprocessUpc : public BaseCoprocessUpc {
 public:
  // inner: not owned; outlives this.
  RootCoprocessUpc(io::MsgIpc* channel, const char* request, long uid, UserPasswdCheck* inner);

 protected:
  void reportOutcome(const std::string& user, bool accepted) override;

 private:
  UpcWithBlocklist guarded_;
};

}  // namespace sysauth
