#pragma once

// The built-in texts of the file-transfer managers. The units that use them
// call registerManagerMessages from their static initialisation; only the
// first call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace ft {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> managerMessageTable();

// Returns the number of calls so far, this one included.
int registerManagerMessages();

}  // namespace ft
