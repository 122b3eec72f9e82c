#include "svr/RootSecUpv.h"

#include <memory>
#include <string>

#include "kxauth/SSessionWithPerms.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("SystemAuth");

}  // namespace

RootSecUpv::RootSecUpv(long uid) : check_(uid, &pam_) {}

kxauth::SSession* RootSecUpv::verify(kxauth::SConn&, const char* user, const char* password) {
  if (!user || !*user || !password || !*password) {
    vlog.status("authentication failure");
    return nullptr;
  }
  std::string name(user);
  if (!check_.check(name, password)) {
    vlog.status("authentication failure");
    return nullptr;
  }
  vlog.status("user %s authenticated", name.c_str());
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  session->name = plat::String(name.c_str());
  session->permissions.parse("d");
  session->texts.emplace_back("SystemAuth");
  return session.release();
}

}  // namespace svr
