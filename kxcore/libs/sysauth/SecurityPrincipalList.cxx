#include "sysauth/SecurityPrincipalList.h"

#include <strings.h>

#include <algorithm>
#include <string>

#include "plat/DString.h"
#include "plat/Exception.h"

namespace sysauth {

void SecurityPrincipalList::fromString(const char* text) {
  principals.clear();
  const std::string list(text ? text : "");
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    auto principal = std::make_unique<SecurityPrincipal>();
    principal->parse(entry.c_str());
    add(std::move(principal));
  }
}

int SecurityPrincipalList::add(std::unique_ptr<SecurityPrincipal> principal) {
  PLAT_ASSERT(principal);
  const plat::String name = principal->displayName();
  int index = 0;
  for (const auto& p : principals) {
    if (p->isGroup() && !principal->isGroup()) break;
    if (p->isGroup() == principal->isGroup() && strcasecmp(p->displayName().str(), name.str()) > 0)
      break;
    index++;
  }
  principals.insert(principals.begin() + index, std::move(principal));
  return index;
}

SecurityPrincipal& SecurityPrincipalList::at(int index) {
  PLAT_ASSERT(index >= 0 && index < (int)principals.size());
  return *principals[index];
}

const SecurityPrincipal& SecurityPrincipalList::at(int index) const {
  PLAT_ASSERT(index >= 0 && index < (int)principals.size());
  return *principals[index];
}

plat::String SecurityPrincipalList::toString() const {
  plat::DString out;
  for (size_t i = 0; i < principals.size(); i++) {
    if (i > 0) out += ",";
    principals[i]->toString(out);
  }
  return plat::String(out.str());
}

void SecurityPrincipalList::removeCustom() {
  std::erase_if(principals, [](const auto& p) { return p->hasCustomPermissions(); });
}

}  // namespace sysauth
