#pragma once

// Where the running program is and where its data files are searched.

#include "plat/String.h"
#include "plat/StringList.h"

namespace os {

// "%s%s" when dir ends with '/', else "%s/%s".
plat::String joinPath(const char* dir, const char* name);

// The running program's absolute path with links resolved; computed once,
// owned by the process. Raises "realpath(%s)" when it cannot be resolved.
const char* getExePath();
// The directory of getExePath.
plat::String getExeDir();
// getExeDir joined with the application's path component.
plat::String getExeSubDir();

// The data directories, in search order: the system configuration
// directory when set; then the program's directory D, D/<pc>, D/share/<pc>,
// and share/<pc> under D's parent and grandparent (pc: the path component).
plat::StringList getShareDirs();

// No name: the running program itself. A relative name is first looked for
// beside the running program, then as findExecutable gives it (through PATH
// with searchPath). Nothing found: null, or with mustExist
// plat::SystemException ENOENT "%s does not exist or is not executable".
plat::String findProgram(const char* name, bool mustExist, bool searchPath);

}  // namespace os
