#include "sysauth/UserPermissions.h"

#include <cstring>
#include <memory>

#include "plat/LogSrc.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/NameLookup.h"
#include "sysauth/SecurityPrincipalList.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("getUserPermissions");

}  // namespace

kxauth::Permissions getUserPermissions(const char* user, NameLookup* lookup) {
  // The whole list is parsed before anything is matched, so that a bad
  // text grants nothing.
  SecurityPrincipalList list;
  list.fromString(effectivePermissions().str());
  std::unique_ptr<NameLookup> made;
  if (!lookup) {
    made = createNameLookup(user);
    lookup = made.get();
  }
  kxauth::Permissions result;
  for (int i = 0; i < list.size(); i++) {
    const SecurityPrincipal& p = list.at(i);
    const char* name = p.id();
    bool match;
    if (p.isGroup())
      match = lookup->isMemberOf(name);
    else if (strcmp(name, "*") == 0)
      match = true;
    else if (!*name)
      match = lookup->isProcessUser();
    else
      match = lookup->isUser(name);
    if (!match) continue;
    result.merge(p.permissions());
    vlog.debug("  Matched %s \"%s\" with permissions [%s] => [%s]", p.isGroup() ? "group" : "user",
               name, p.permissions().toString(), result.toString());
  }
  vlog.status("Permissions for %s are [%s]", user ? user : "", result.toString());
  return result;
}

}  // namespace sysauth
