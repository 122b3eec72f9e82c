#pragma once

#include "plat/String.h"

namespace os {

// The machine's primary IPv4 address as the program "get_primary_ip4"
// (installed with the product in a data directory) prints it. Raises
// plat::Exception "Working get_primary_ip4 not found", or one of its own
// kind "(running %s) %s" when running the program fails.
plat::String getPrimaryAddress();

}  // namespace os
