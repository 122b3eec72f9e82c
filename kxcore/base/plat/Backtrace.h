#pragma once

#include "plat/StringList.h"

namespace os {

// The calling thread's stack, one "%2d %s" text (frame number from 1, symbol
// text) per frame, the collector's own frame left out. Never raises.
plat::StringList getBacktrace();

}  // namespace os
