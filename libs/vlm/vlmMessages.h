#pragma once

// The built-in texts of the console enrolment. Registered before main runs
// by the table's own static initialiser; only the first call registers
// anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace vlm {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> messageTable();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace vlm
