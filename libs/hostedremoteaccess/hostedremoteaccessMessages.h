#pragma once

// The built-in texts of the cloud-access library, shared with the viewer
// and the UI program, so it holds their texts too. Registered before main
// runs, by the static initialiser of every unit that links the table in;
// only the first call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace hostedremoteaccess {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> messageTable();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace hostedremoteaccess
