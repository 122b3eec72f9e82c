#pragma once

// Where the Velmara console is and which CA file vouches for it.

#include "plat/ConfigParameter.h"

namespace vlm {

// The console's host, optionally with a port and an "https://" prefix.
extern plat::StringParameter vlmHost;
// The CA file; environment variables are expanded where it is used.
extern plat::StringParameter vlmCerts;

}  // namespace vlm
