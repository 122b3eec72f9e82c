#include "sysauth/SecurityPrincipal.h"

#include <cstring>
#include <string>
#include <string_view>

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
  refreshDisplayText();
}

SecurityPrincipal::SecurityPrincipal(const char* id, const kxauth::Permissions& permissions,
                                     bool group, const char* displayText)
    : SecurityPrincipal(id, group, displayText) {
  permissions_ = permissions;
}

void SecurityPrincipal::refreshDisplayText() {
  if (group_ || strcmp(id_.str(), "*") != 0) return;
  const char* allUsers = loc::translate("sysauth_securityprincipal_all_users");
  if (strcmp(displayText_.str(), allUsers) != 0) displayText_.assign(allUsers);
}

void SecurityPrincipal::parse(const char* text) {
  std::string_view rest(text ? text : "");
  const bool group = !rest.empty() && rest[0] == '%';
  if (group) rest.remove_prefix(1);
  const size_t colon = rest.find(':');
  // Parsed first: a bad text leaves the principal as it was.
  kxauth::Permissions permissions;
  if (colon != std::string_view::npos)
    permissions.parse(std::string(rest.substr(colon + 1)).c_str());
  id_.assign(rest.data(), int(rest.substr(0, colon).size()));
  group_ = group;
  permissions_ = permissions;
  displayText_.take(nullptr);
  refreshDisplayText();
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
