#pragma once

#include "kxauth/Permissions.h"

namespace sysauth {

class NameLookup;

// The permissions the list in force (setEffectivePermissions) gives user:
// the merge of every matching entry's set ("%group", "*" every user, the
// empty name the process's account, else a user). lookup: used and left to
// the caller; null makes one with createNameLookup. A bad permission text
// anywhere in the list raises kxauth::Permissions::ParseException.
kxauth::Permissions getUserPermissions(const char* user, NameLookup* lookup = nullptr);

}  // namespace sysauth
