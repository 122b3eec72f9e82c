#pragma once

// What the file-transfer mechanisms share: the ShareFiles switch and the
// texts of both directions' audit records. The units that use them call
// registerCommonMessages from their static initialisation; only the first
// call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace plat {
class BoolParameter;
}

namespace ft {

// "ShareFiles": whether connected users may transfer files (default on).
plat::BoolParameter& shareFilesParam();

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> commonMessageTable();

// Returns the number of calls so far, this one included.
int registerCommonMessages();

}  // namespace ft
