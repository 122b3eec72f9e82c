#pragma once

#include "kxauth/Permissions.h"
#include "plat/DString.h"
#include "plat/String.h"

namespace cloudAuth {

// One identity-provider group and the permissions it receives. Entry text:
// "id:name:permissions"; the name runs from the first to the last ":" and
// writes "," as "%2C" and "%" as "%25".
class CloudAuthGroup {
 public:
  // An empty record, to be filled by parse.
  CloudAuthGroup() = default;
  // plat::Exception when the identifier, else the name, is null or empty.
  // The identifier is stored lower-cased, the name as given.
  CloudAuthGroup(const char* groupId, const char* displayName,
                 const kxauth::Permissions& permissions);

  // Fills the record from one entry; false (logged) when it is malformed,
  // leaving the record partly filled for the caller to drop.
  bool parse(const char* entry);
  // Appends the entry text.
  void format(plat::DString& out) const;

  const char* groupId() const { return groupId_.get(); }
  const char* displayName() const { return displayName_.get(); }
  const kxauth::Permissions& permissions() const { return permissions_; }

 private:
  plat::String groupId_;
  plat::String displayName_;
  kxauth::Permissions permissions_;
};

}  // namespace cloudAuth
