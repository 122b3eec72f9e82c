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

plat::String SecurityPrincipal::displayName() const {
  return plat::String(displayText_.empty() ? id_.str() : displayText_.str());
}

}  // namespace sysauth
