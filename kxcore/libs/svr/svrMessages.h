#pragma once

// The built-in texts of the server library. Every static initialiser of the
// library that declares parameters or uses the texts calls registerMessages
// first; only the first call registers anything.

namespace svr {

// The argument is ignored. Returns the number of calls so far, this one
// included.
int registerMessages(void* unused = nullptr);
// How many (language, key, text) entries the first call registered.
int registeredMessageCount();

}  // namespace svr
