#pragma once

// The built-in texts of the configuration-file, agent-parameter, host
// identifier and proxy features. Their units call registerConfigMessages
// from their static initialisation; only the first call registers anything.

namespace smisc {

// Returns the number of calls so far, this one included.
int registerConfigMessages();

}  // namespace smisc
