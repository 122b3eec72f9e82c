#pragma once

#include <memory>
#include <vector>

#include "plat/String.h"
#include "sysauth/SecurityPrincipal.h"

namespace sysauth {

// The principals of a permission list, users before groups, each kind
// ordered by display name without regard to case; equal names keep the
// order in which they were added.
class SecurityPrincipalList {
 public:
  // Replaces the principals by those of a list text ("a:f,%staff:d,,*:v";
  // empty entries are ignored). A bad entry raises
  // kxauth::Permissions::ParseException and the list keeps the entries
  // parsed before it.
  void fromString(const char* text);
  // Inserts where the order keeps; the index it got.
  int add(std::unique_ptr<SecurityPrincipal> principal);
  // index must lie in 0 .. size()-1.
  SecurityPrincipal& at(int index);
  const SecurityPrincipal& at(int index) const;
  int size() const { return int(principals.size()); }
  // The text forms in list order, joined with ",".
  plat::String toString() const;
  // Drops every principal whose set is not one of the group letters.
  void removeCustom();

 private:
  std::vector<std::unique_ptr<SecurityPrincipal>> principals;
};

}  // namespace sysauth
