#pragma once

#include "plat/String.h"

namespace os {

// The machine's name up to its first '.'; the empty text when gethostname
// fails.
plat::String getHostName();

// The host name when it holds a '.', else its canonical name from the
// resolver, else the short name.
plat::String getFullHostName();

// The non-empty PRETTY_HOSTNAME of /etc/machine-info, else getHostName.
plat::String getPrettyHostName();

}  // namespace os
