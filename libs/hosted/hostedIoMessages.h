#pragma once

// The built-in texts that describe cloud connections to the user. The units
// that use them call registerIoMessages from their static initialisation;
// only the first call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace hosted {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> ioMessageTable();

// Returns the number of calls so far, this one included.
int registerIoMessages();

}  // namespace hosted
