#pragma once

// The built-in texts of the http library, by localisation key, in the
// languages de, es, fr, en and pt; registered once from the static
// initialisation of every source file that uses them.

#include "loc/BuiltInTable.h"

namespace http {

// Registers the table on the first call; the number of keys added by this
// call (0 on every later call).
int registerMessages();

}  // namespace http
