#pragma once

// The built-in texts of the announcement library. The units that use them
// call registerMessages from their static initialisation; only the first
// call registers anything.

namespace zeroconf {

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace zeroconf
