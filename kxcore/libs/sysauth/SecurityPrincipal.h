#pragma once

#include "plat/String.h"

namespace sysauth {

// One user or group entry of a permission list.
class SecurityPrincipal {
 public:
  // No id, no display text, not a group.
  SecurityPrincipal() = default;
  // id: the user or group name without the group mark; must not be null.
  // A user principal named "*" shows the localised "All users".
  SecurityPrincipal(const char* id, bool group, const char* displayText = nullptr);

  const char* id() const { return id_.get(); }
  bool isGroup() const { return group_; }
  // A copy of the display text when it is not empty, else of the id.
  plat::String displayName() const;

 private:
  plat::String id_;
  plat::String displayText_;  // null when none
  bool group_ = false;
};

}  // namespace sysauth
