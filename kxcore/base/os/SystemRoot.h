#pragma once

// The root under which the system's information files (/etc, /proc, /sys)
// and the temporary directory are found. It is "" (the real root) unless a
// test points it at a fixture tree; descriptors of the process itself
// (/proc/self) and devices are always the real ones.

#include "plat/String.h"

namespace os {

// root: an absolute directory without a trailing '/', or null or "" for the
// real root. Main thread, before the paths are used.
void setSystemRoot(const char* root);
const char* getSystemRoot();

// absPath under the system root.
plat::String systemPath(const char* absPath);

}  // namespace os
