#pragma once

// Lookups of program files: executables by name or through PATH, the
// set-uid check of the privileged launcher and the interpreter of an ELF
// file.

#include "plat/String.h"

namespace os {

// The absolute path (links resolved) of an executable regular file, or null.
// A name with '/' is checked as it is; a name without one only with
// pathAllowed, in the directories of PATH, stopping at the first directory
// where the name exists. A PATH piece starting with '~' raises
// "PATH contains invalid '~' character".
plat::String findExecutable(const char* name, bool pathAllowed);

// The file itself (links not followed) is owned by root and has the set-uid
// and owner-execute bits.
bool isSetuidRootFile(const char* path);

// The program interpreter recorded in an ELF file (its PT_INTERP entry), or
// null when it has none. Raises "Not an ELF file", "Unknown ELF class" or
// the file layer's errors.
plat::String getElfInterpreter(const char* path);

}  // namespace os
