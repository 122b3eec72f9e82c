#include "svr/ZelAuthVerifiers.h"

#include <strings.h>

#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "svr/ZelAuthUtil.h"

namespace svr {

namespace {

plat::LogSrc vlog("UserPasswdVerifierZelAuth");

struct BuiltInUser {
  const char* name;
  const char* role;
  const char* permissions;
  plat::BinaryParameter& (*password)();
};

const BuiltInUser kUsers[] = {
    {"user", "Standard", "d", passwordParam},
    {"admin", "Admin", "f", adminPasswordParam},
    {"viewonly", "ViewOnly", "v", viewOnlyPasswordParam},
    {"inputonly", "InputOnly", "i", inputOnlyPasswordParam},
};

bool sameName(const char* a, const char* b) {
  return strcasecmp(a ? a : "", b ? b : "") == 0;
}

kxauth::SSessionWithPerms* newSession(const char* user, const kxauth::Permissions& perms,
                                      const char* text, const char* role, bool guest) {
  auto* s = new kxauth::SSessionWithPerms();
  s->name = plat::String(user ? user : "");
  s->permissions = perms;
  s->texts.push_back(plat::String(text));
  if (role) s->role = plat::String(role);
  s->guest = guest;
  return s;
}

}  // namespace

UserPasswdVerifierZelAuth& UserPasswdVerifierZelAuth::instance() {
  static UserPasswdVerifierZelAuth v;
  return v;
}

bool UserPasswdVerifierZelAuth::needsUserName(kxauth::SConn&) {
  if (!enabled) return false;
  for (size_t i = 1; i < std::size(kUsers); i++)
    if (ZelAuthUtil::isPasswordSet(secureValue(kUsers[i].password()))) return true;
  return false;
}

kxauth::SSession* UserPasswdVerifierZelAuth::verify(kxauth::SConn&, const char* user,
                                                    const char* password) {
  const BuiltInUser* entry = nullptr;
  if (!user || !*user) {
    entry = &kUsers[0];
  } else if (enabled) {
    for (const BuiltInUser& u : kUsers)
      if (sameName(u.name, user)) {
        entry = &u;
        break;
      }
  }
  if (!entry) {
    vlog.status("Unknown user: %s", user ? user : "");
    return nullptr;
  }
  if (!ZelAuthUtil::checkPassword(password, secureValue(entry->password()), user)) return nullptr;
  return newSession(user, kxauth::Permissions(entry->permissions), name(), entry->role, false);
}

bool UserPasswdVerifierGuestAuth::needsPassword(kxauth::SConn&) {
  return ZelAuthUtil::isPasswordSet(secureValue(guestPasswordParam()));
}

kxauth::SSession* UserPasswdVerifierGuestAuth::verify(kxauth::SConn&, const char* user,
                                                      const char* password) {
  if (!sameName(user, guestUserNameParam().getValueStr().get())) return nullptr;
  const plat::MBuf<unsigned char> stored = secureValue(guestPasswordParam());
  kxauth::Permissions perms;
  if (ZelAuthUtil::isPasswordSet(stored)) {
    if (!ZelAuthUtil::checkPassword(password, stored, user)) return nullptr;
    perms = guestPermissions();
  } else {
    perms = guestPermissions();
    // A guest without a password never skips the desktop user's query.
    perms.set('q', kxauth::Permissions::kUnset);
  }
  return newSession(user, perms, name(), "Guest", true);
}

SSecTypeZelAuthBackend& SSecTypeZelAuthBackend::instance() {
  static SSecTypeZelAuthBackend b;
  return b;
}

plat::String SSecTypeZelAuthBackend::getPassword(bool checking) {
  return ZelAuthUtil::plainPassword(secureValue(passwordParam()), nullptr, checking);
}

kxauth::SSession* SSecTypeZelAuthBackend::createSession() {
  return newSession("", kxauth::Permissions("d"), "ZelAuth", nullptr, false);
}

}  // namespace svr
