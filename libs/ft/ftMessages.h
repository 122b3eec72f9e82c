#pragma once

// The built-in texts of file transfer. The units that use them call
// registerMessages from their static initialisation; only the first call
// registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace ft {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> messageTable();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace ft
