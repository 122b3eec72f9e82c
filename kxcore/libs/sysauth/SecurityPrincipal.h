#pragma once

#include "kxauth/Permissions.h"
#include "plat/DString.h"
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
  // The same with the principal's permission set.
  SecurityPrincipal(const char* id, const kxauth::Permissions& permissions, bool group,
                    const char* displayText = nullptr);

  // Sets the principal from its text form ("%staff:d", "alice:v", ":f");
  // without ":" the whole text is the name and the set is empty. A bad
  // permission text raises kxauth::Permissions::ParseException.
  void parse(const char* text);

  const char* id() const { return id_.get(); }
  bool isGroup() const { return group_; }
  // A copy of the display text when it is not empty, else of the id.
  plat::String displayName() const;

  const kxauth::Permissions& permissions() const { return permissions_; }
  kxauth::Permissions& permissions() { return permissions_; }
  // Appends the text form: "%" for a group, the id, ":" and the permission
  // text ("%staff:skp", "user1:d").
  void toString(plat::DString& out) const;
  // The permission text is none of the group letters "f", "d" and "v" (a
  // text granting the same letters as a group still counts as custom).
  bool hasCustomPermissions() const;

 private:
  // A user principal named "*" shows the localised "All users".
  void refreshDisplayText();

  plat::String id_;
  plat::String displayText_;  // null when none
  kxauth::Permissions permissions_;
  bool group_ = false;
};

}  // namespace sysauth
