#pragma once

// The built-in texts of the system authentication back-ends. Every source
// file that uses a key registers them from its static initialisation; only
// the first call registers anything.

namespace sysauth {

// Registers the texts on the first call and returns the number of calls so
// far, this one included.
int registerMessages();

}  // namespace sysauth
