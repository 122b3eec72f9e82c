#include "sysauth/UserPasswdVerifierUnix.h"

#include <unistd.h>

#include <string>

#include "os/UserInfo.h"
#include "plat/LogSrc.h"
#include "sysauth/UnixSession.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("UserPasswdVerifierUnix");

}  // namespace

kxauth::SSession* UserPasswdVerifierUnix::verify(kxauth::SConn&, const char* user,
                                                 const char* password) {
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
    return nullptr;
  }
  if (!check_.check(name, password)) return nullptr;
  return new UnixSession(name.c_str(), "SystemAuth");
}

UserPasswdVerifierUnix& UserPasswdVerifierUnix::instance() {
  static UserPasswdVerifierUnix verifier;
  return verifier;
}

}  // namespace sysauth
