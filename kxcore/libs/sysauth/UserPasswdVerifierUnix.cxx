#include "sysauth/UserPasswdVerifierUnix.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "os/UserInfo.h"
#include "plat/LogSrc.h"
#include "sysauth/UnixSession.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("UserPasswdVerifierUnix");

}  // namespace

std::unique_ptr<kxauth::UserPasswdVerifier::Request> UserPasswdVerifierUnix::beginVerify(
    kxauth::SConn&, const char* user, const char* password, Done done) {
  std::string name;
  if (user && *user) {
    name = user;
  } else {
    os::UserInfo info;
    info.lookup(false, nullptr, getuid());
    name = info.name();
  }
  if (!password || !*password) {
    vlog.status("Refusing an empty password for %s", name.c_str());
    done(nullptr, nullptr);
    return nullptr;
  }
  return beginVerifyWith(
      check_, name, password,
      [](bool accepted, const std::string& n) -> std::unique_ptr<kxauth::SSession> {
        if (!accepted) return nullptr;
        return std::make_unique<UnixSession>(n.c_str(), "SystemAuth");
      },
      std::move(done));
}

UserPasswdVerifierUnix& UserPasswdVerifierUnix::instance() {
  static UserPasswdVerifierUnix verifier;
  return verifier;
}

}  // namespace sysauth
