#pragma once

#include "plat/String.h"

namespace io {

// An endpoint text in its one canonical form, "host:port" (IPv6 hosts
// bracketed), with defaultPort where the text has none. Raises
// EndpointInvalid.
plat::String normaliseEndpoint(const char* text, int defaultPort);

}  // namespace io
