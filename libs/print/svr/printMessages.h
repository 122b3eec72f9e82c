#pragma once

// The built-in texts of printing. The units that use them call
// registerMessages from their static initialisation; only the first call
// registers anything.

namespace print {

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace print
