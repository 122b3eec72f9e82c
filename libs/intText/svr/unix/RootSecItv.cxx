#include "intText/svr/unix/RootSecItv.h"

#include <string>

#include "kxauth/SSessionWithPerms.h"
#include "plat/LogSrc.h"
#include "sysauth/UserPasswdCheck.h"

namespace intText {

namespace {

plat::LogSrc vlog("InteractiveSystemAuth");

}  // namespace

RootSecItv::RootSecItv(long uid) : check_(uid, &pam_) {}

RootSecItv::~RootSecItv() = default;

InteractiveTextCheck* RootSecItv::makeCheck(kxauth::SConn*, bool* owned) {
  *owned = false;
  const std::string service = sysauth::pamServiceName();
  if (pam_.service() != service) pam_.setService(service.c_str());
  pam_.setAccountCheck(sysauth::pamAccountCheckOn());
  return &check_;
}

std::unique_ptr<kxauth::SSessionWithPerms> RootSecItv::newSession(const char* user) {
  vlog.status("user %s authenticated", user ? user : "");
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = plat::String(user ? user : "");
  session->permissions.parse("d");
  session->texts.emplace_back("InteractiveSystemAuth");
  return session;
}

}  // namespace intText
