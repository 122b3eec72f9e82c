#include "sysauth/UserPermissions.h"

#include <memory>
#include <string>
#include <vector>

#include "plat/LogSrc.h"
#include "sysauth/EffectivePermissions.h"
#include "sysauth/NameLookup.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("getUserPermissions");

struct Entry {
  std::string name;
  bool group;
  kxauth::Permissions permissions;
};

// Every entry is parsed before any is matched, so that a bad text grants
// nothing.
std::vector<Entry> parseList(const std::string& text) {
  std::vector<Entry> out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    Entry e;
    e.group = item[0] == '%';
    if (e.group) item.erase(0, 1);
    const size_t colon = item.find(':');
    e.name = item.substr(0, colon);
    if (colon != std::string::npos) e.permissions.parse(item.c_str() + colon + 1);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

kxauth::Permissions getUserPermissions(const char* user, NameLookup* lookup) {
  const std::vector<Entry> entries = parseList(effectivePermissions().str());
  std::unique_ptr<NameLookup> made;
  if (!lookup) {
    made = createNameLookup(user);
    lookup = made.get();
  }
  kxauth::Permissions result;
  for (const Entry& e : entries) {
    bool match;
    if (e.group)
      match = lookup->isMemberOf(e.name.c_str());
    else if (e.name == "*")
      match = true;
    else if (e.name.empty())
      match = lookup->isProcessUser();
    else
      match = lookup->isUser(e.name.c_str());
    if (!match) continue;
    result.merge(e.permissions);
    vlog.debug("  Matched %s \"%s\" with permissions [%s] => [%s]", e.group ? "group" : "user",
               e.name.c_str(), e.permissions.toString(), result.toString());
  }
  vlog.status("Permissions for %s are [%s]", user ? user : "", result.toString());
  return result;
}

}  // namespace sysauth
