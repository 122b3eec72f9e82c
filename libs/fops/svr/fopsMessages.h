#pragma once

// The built-in texts of the file-operations relay and of the viewers'
// file-transfer window it serves. The units that use them call
// registerMessages from their static initialisation; only the first call
// registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace fops {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> fopsCatalogue();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace fops
