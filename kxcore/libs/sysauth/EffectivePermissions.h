#pragma once

// The permission list in force ("USER_OR_GROUP:PERMISSIONS,..."), published
// by the server whenever its setting changes and read at every permission
// look-up, from any thread.

#include "plat/String.h"

namespace sysauth {

void setEffectivePermissions(const char* text);
// A copy of the text last published; empty before the first.
plat::String effectivePermissions();

}  // namespace sysauth
