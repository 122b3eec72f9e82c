#pragma once

// The built-in texts of session recording control. The units that use
// them call registerMessages from their static initialisation; only the
// first call registers anything.

namespace screenrecorder {

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace screenrecorder
