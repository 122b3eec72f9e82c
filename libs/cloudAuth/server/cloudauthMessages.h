#pragma once

// The built-in texts of cloud sign-on, with those of the UI program's
// settings and of the viewer's sign-on progress. Registered before main
// runs; only the first call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace cloudAuth {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> messageTable();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace cloudAuth
