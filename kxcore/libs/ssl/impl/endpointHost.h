#pragma once

#include "plat/String.h"

namespace ssl {

// The host of an endpoint text with or without a port ("host",
// "host::443", "[::1]::443"), brackets removed. A text that parses neither
// way raises the endpoint parser's exception.
plat::String endpointHost(const char* endpoint);

}  // namespace ssl
