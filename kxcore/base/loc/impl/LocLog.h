#pragma once

#include "plat/LogSrc.h"

namespace loc {

// The library's log source, "Localize".
plat::LogSrc& locLog();

}  // namespace loc
