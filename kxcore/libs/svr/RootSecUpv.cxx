#include "svr/RootSecUpv.h"

#include <memory>
#include <string>

#include "kxauth/SSessionWithPerms.h"
#include "os/UserInfo.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("SystemAuth");

}  // namespace

RootSecUpv::RootSecUpv(long uid) : uid_(uid), check_(uid, &pam_) {}

std::unique_ptr<kxauth::UserPasswdVerifier::Request> RootSecUpv::beginVerify(kxauth::SConn&,
                                                                             const char* user,
                                                                             const char* password,
                                                                             Done done) {
  std::string name = user ? user : "";
  if (name.empty()) name = os::userNameOf(uid_t(uid_), "").str();
  if (name.empty() || !password || !*password) {
    vlog.status("authentication failure");
    done(nullptr, nullptr);
    return nullptr;
  }
  return sysauth::beginVerifyWith(
      check_, name, password,
      [](bool accepted, const std::string& name) -> std::unique_ptr<kxauth::SSession> {
        if (!accepted) {
          vlog.status("authentication failure");
          return nullptr;
        }
        vlog.status("user %s authenticated", name.c_str());
        auto session = std::make_unique<kxauth::SSessionWithPerms>();
        session->name = plat::String(name.c_str());
        session->permissions.parse("d");
        session->texts.emplace_back("SystemAuth");
        return session;
      },
      std::move(done));
}

}  // namespace svr
