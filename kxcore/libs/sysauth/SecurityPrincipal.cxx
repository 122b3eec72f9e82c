#include "sysauth/SecurityPrincipal.h"

#include <cstring>

#include "loc/Localize.h"
#include "plat/Exception.h"
#include "sysauth/sysauthMessages.h"

namespace sysauth {

namespace {

const int kRegistered = registerMessages();

}  // namespace

SecurityPrincipal::SecurityPrincipal(const char* id, bool group, const char* displayText)
    : id_(id), displayText_(displayText), group_(group) {
  PLAT_ASSERT(id);
  (void)kRegistered;
  if (!group_ && strcmp(id, "*") == 0)
    displayText_.assign(loc::translate("sysauth_securityprincipal_all_users"));
}

SecurityPrincipal::SecurityPrincipal(const char* id, const kxauth::Permissions& permissions,
                                     bool group, const char* displayText)
    : SecurityPrincipal(id, group, displayText) {
  permissions_ = permissions;
}

void SecurityPrincipal::toString(plat::DString& out) const {
  if (group_) out += "%";
  out += id_.str();
  out += ":";
  out += permissions_.toString();
}

bool SecurityPrincipal::hasCustomPermissions() const {
  for (const char* group : {"f", "d", "v"})
    if (permissions_.equalText(kxauth::Permissions(group))) return false;
  return true;
}

plat::String SecurityPrincipal::displayName() const {
  return plat::String(displayText_.empty() ? id_.str() : displayText_.str());
}

}  // namespace sysauth
