#pragma once

// The built-in texts of the agent library: the capture agents' parameter
// descriptions. Every static initialiser that declares such a parameter
// calls registerMessages first; only the first call registers anything.

namespace agent {

// The argument is ignored. Returns the number of calls so far, this one
// included.
int registerMessages(void* unused = nullptr);
// How many (language, key, text) entries the first call registered.
int registeredMessageCount();

}  // namespace agent
