#include "sysauth/unix/RootCoprocessUpc.h"

#include "plat/LogSrc.h"

namespace sysauth {

namespace {
plat::LogSrc vlog("RootCoprocessUpc");
}

RootCoprocessUpc::RootCoprocessUpc(io::MsgIpc* channel, const char* request, long uid,
                                   UserPasswdCheck* inner)
    : BaseCoprocessUpc(channel, request), guarded_(uid, inner) {
  setCheck(&guarded_);
}

void RootCoprocessUpc::reportOutcome(const std::string& user, bool accepted) {
  if (accepted) {
    vlog.status("user %s authenticated", user.c_str());
  } else {
    vlog.status("authentication failure");
  }
}

}  // namespace sysauth
